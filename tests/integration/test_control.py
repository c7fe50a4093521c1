"""The pendant's controls reaching the machine through the real component: hand-wheel
jogging, the maximum-velocity restore, velocity jogging, overrides and percentages."""

import pytest

from reports import Pad, f32, line

AXES = [(1, 0), (2, 1), (3, 2), (7, 3)]   # axis selector position, axis
DIRECTION_PINS = ["lumtra.jog.%d.%s" % (axis, way) for axis in range(4)
                  for way in ("plus", "minus")]


def values(hal, pattern, count=4):
    return [hal.get(pattern % n) for n in range(count)]


def set_max_velocities(hal, full):
    for axis, value in enumerate(full):
        hal.set("axis_%d_max_velocity" % axis, value)


def lit_direction_pins(hal):
    return [pin for pin in DIRECTION_PINS if hal.get(pin)]


def test_hand_wheel_jogs_the_selected_axis_at_reduced_speed(pendant, hal, lumtra):
    full = [40.0, 30.0, 20.0, 10.0]
    set_max_velocities(hal, full)
    hal.set("stepsize-2", 0.001)
    pad = Pad(pendant, msw=1, asw=1, wheel=10)
    pad.send()
    lowered = [0.0] * 4
    counts = 0
    for asw, axis in AXES:
        pad.turn(3, asw=asw)
        counts += 3
        lowered[axis] = full[axis] * 0.5
        assert values(hal, "lumtra.axis.%d.jog-enable") == [int(a == axis) for a in range(4)]
        assert hal.get("lumtra.jog-counts") == counts
        assert hal.get("lumtra.jog-scale") == f32(0.001)
        # Each jogged axis stays slowed down: only the restore gives the speed back.
        assert values(hal, "lumtra.ini.%d.max.vel") == lowered
    pad.turn(-5)
    assert hal.get("lumtra.jog-counts") == counts - 5
    pad.send(msw=2)
    assert values(hal, "lumtra.axis.%d.jog-enable") == [0] * 4


def test_first_report_after_opening_only_takes_the_wheel_position(pendant, hal, lumtra):
    set_max_velocities(hal, [40.0] * 4)
    pad = Pad(pendant, msw=1, asw=1)
    pad.send(wheel=200)
    assert hal.get("lumtra.axis.0.jog-enable") == 1
    assert hal.get("lumtra.jog-counts") == 0
    assert hal.get("lumtra.ini.0.max.vel") == 0.0
    pad.turn(1)
    assert hal.get("lumtra.jog-counts") == 1

    pendant.unplug()
    assert hal.wait_value("lumtra.is-connected", 0, timeout=3), lumtra.describe()
    pendant.replug()
    assert hal.wait_value("lumtra.is-connected", 1, timeout=5), lumtra.describe()
    pad.send(wheel=90)                 # turned while the pendant was away
    assert hal.get("lumtra.jog-counts") == 1
    pad.turn(2)
    assert hal.get("lumtra.jog-counts") == 3


def test_restore_gives_full_speed_back_200_reports_after_the_last_detent(pendant, hal,
                                                                          lumtra):
    full = [10.0, 20.0, 30.0, 40.0]
    set_max_velocities(hal, full)
    pad = Pad(pendant, msw=1, asw=1)
    pad.send()
    pad.turn(1)
    pad.turn(2, asw=2)                 # the last detent
    assert values(hal, "lumtra.ini.%d.max.vel") == [5.0, 10.0, 0.0, 0.0]
    hal.set("lumtra.is-moving", 1)
    pad.hold(198)
    pad.send()                         # 199 reports after it: still waiting
    assert values(hal, "lumtra.ini.%d.max.vel") == [5.0, 10.0, 0.0, 0.0]
    pad.turn(4)                        # the 200th: restored, and these detents are lost
    assert values(hal, "lumtra.ini.%d.max.vel") == full
    assert hal.get("lumtra.jog-counts") == 3
    pad.send()
    assert hal.get("lumtra.jog-counts") == 3
    pad.turn(1)                        # jogging again slows the axis again
    assert hal.get("lumtra.jog-counts") == 4
    assert values(hal, "lumtra.ini.%d.max.vel") == [10.0, 10.0, 30.0, 40.0]


@pytest.mark.parametrize("controls, asw, axis, velocity, expected", [
    (dict(msw=2), 1, 0, 1234, 2 * 25.0),
    (dict(msw=2, en=True), 2, 1, 1234, 2 * 30.0 / 3.0),   # slow rate 3 at start
    (dict(msw=3), 3, 2, 0, f32(50.0 / 100) * 25.0 * 60.0),
    (dict(msw=2), 7, 3, 65535, 131 * 2.0),
], ids=["continuous", "slow", "percentage", "continuous-axis-a"])
def test_velocity_jogging_follows_the_press_flag(pendant, hal, lumtra, controls, asw, axis,
                                                  velocity, expected):
    set_max_velocities(hal, [25.0, 30.0, 25.0, 2.0])
    plus, minus = "lumtra.jog.%d.plus" % axis, "lumtra.jog.%d.minus" % axis
    pad = Pad(pendant, asw=asw, velocity=velocity, **controls)
    pad.send()
    assert lit_direction_pins(hal) == []
    pad.send(press=1)
    assert lit_direction_pins(hal) == [plus]
    assert hal.get("lumtra.jog.velocity") == expected
    pad.turn(-1)                       # the wheel turned back while pressed
    assert lit_direction_pins(hal) == [minus]
    pad.send(press=0)
    assert lit_direction_pins(hal) == []
    assert hal.get("lumtra.jog.velocity") == expected
    pad.send(press=1)
    assert lit_direction_pins(hal) == [minus]
    pad.send(msw=1, en=False)          # hand-wheel jogging, still pressed
    assert lit_direction_pins(hal) == []


ENABLES = ["lumtra.%s.count.enable" % o for o in (
    "feed-override", "spindle-override", "rapid-override", "max-velocity")]
COUNTS = ["lumtra.%s-counts" % c for c in ("feedrate", "spindle", "rapid", "max")]


def test_override_counts_follow_their_modes(pendant, hal, lumtra):
    pad = Pad(pendant, msw=4)
    pad.send()
    assert [hal.get(p) for p in ENABLES] == [1, 0, 0, 0]
    steps = [  # controls, detents, the override counted, all counts after
        (dict(), 5, 0, [5, 0, 0, 0]),
        (dict(en=True), 2, 1, [5, 2, 0, 0]),         # EN switches in the same report
        (dict(msw=6, asw=3, en=False), -3, 2, [5, 2, -3, 0]),
        (dict(asw=7), 4, 3, [5, 2, -3, 4]),
        (dict(msw=4, asw=0), 1, 0, [6, 2, -3, 4]),   # feed goes on from where it was
    ]
    for controls, detents, counted, counts in steps:
        pad.turn(detents, **controls)
        assert [hal.get(p) for p in ENABLES] == [int(n == counted) for n in range(4)], controls
        assert [hal.get(p) for p in COUNTS] == counts, controls
    pad.send(msw=5)
    assert [hal.get(p) for p in ENABLES] == [0] * 4
    assert hal.get("lumtra.feed-direct") == 0


def test_percentages_set_on_the_pendant_drive_the_jogging(pendant, hal, lumtra):
    hal.set("lumtra.machine.ison", 1)
    set_max_velocities(hal, [25.0] * 4)
    pad = Pad(pendant, msw=3, en=True, asw=1)        # setting the percentage-jog speed
    pad.send()
    assert line(pad.turn(10)) == "   52.5% 787.5/M"  # ten detents: 50 % * 1.05
    pad.send(en=False, press=1)                      # percentage jogging
    assert hal.get("lumtra.jog.velocity") == f32(52.5 / 100) * 25.0 * 60.0
    assert hal.get("lumtra.jog.0.plus") == 1

    pad.send(press=0, msw=1, en=True, dclick=True)   # setting the hand-wheel speed limit
    assert line(pad.turn(-10)) == "   47.5% 712.5/M"
    pad.turn(1, en=False, dclick=False)              # hand-wheel jogging
    assert hal.get("lumtra.ini.0.max.vel") == 47.5 * 25.0 / 100
