"""The component's frame, run for real: its pins in the HAL, opening the pendant,
start-up failures, and the report cycle's counter, step sizes and start-up copy."""

import signal
import time

import pytest

from reports import Pad, f32, report


def axes(pattern):
    return [pattern % n for n in range(4)]


# name -> (type, direction) as halcmd shows them.
PINS = {}
for names, kind, direction in [
    (axes("lumtra.axis.%d.pos-relative") + ["lumtra.%s.value" % o for o in (
        "feed-override", "spindle-override", "rapid-override", "max-velocity")]
     + ["lumtra.jog.max-velocity"] + ["stepsize-%d" % n for n in range(1, 10)]
     + axes("axis_%d_max_velocity"), "float", "IN"),
    (["lumtra.jog-scale", "lumtra.jog.velocity", "lumtra.jog.increment"]
     + axes("lumtra.ini.%d.max.vel"), "float", "OUT"),
    (["lumtra.%s-counts" % c for c in ("jog", "feedrate", "spindle", "rapid", "max")],
     "s32", "OUT"),
    (["lumtra.program.is-%s" % s for s in ("idle", "paused", "running")]
     + ["lumtra.spindle.is-on", "lumtra.is-moving", "lumtra.estop.is-activated",
        "lumtra.machine.ison"], "bit", "IN"),
    (axes("lumtra.axis.%d.jog-enable") + ["lumtra.%s.count.enable" % o for o in (
        "feed-override", "spindle-override", "rapid-override", "max-velocity")]
     + axes("lumtra.jog.%d.plus") + axes("lumtra.jog.%d.minus")
     + ["lumtra.zero-%s" % a for a in "xyza"] + ["lumtra.go-to-zero"]
     + ["lumtra.program.%s" % c for c in ("pause", "resume", "run", "stop")]
     + ["lumtra.spindle.start", "lumtra.spindle.stop", "lumtra.feed-direct"]
     + axes("lumtra.jog.%d.increment.minus") + axes("lumtra.jog.%d.increment.plus")
     + ["lumtra.estop.activate", "lumtra.estop.reset", "lumtra.machine.on",
        "lumtra.machine.off", "lumtra.is-connected", "lumtra.estop.button"], "bit", "OUT"),
]:
    for name in names:
        PINS[name] = (kind, direction)
PINS["lumtra.heartbeat"] = ("u32", "OUT")

OPEN_STEPS = ("DISCONNECT", "SETCONFIGURATION", "CLAIMINTERFACE", "RELEASEINTERFACE", "CONNECT")


def shown_pins(hal):
    """name -> (owner, type, direction) from halcmd's pin listing."""
    pins = {}
    for row in hal.halcmd("-s", "show", "pin").splitlines():
        fields = row.split()
        if fields:
            owner, kind, direction, _value, name = fields[:5]
            pins[name] = (owner, kind, direction)
    return pins


def open_steps(pendant):
    return [entry for entry in pendant.log if entry[0] in OPEN_STEPS]


def test_the_pin_set(hal, lumtra):
    assert len(PINS) == 84
    shown = shown_pins(hal)
    ours = {name: (kind, direction) for name, (owner, kind, direction) in shown.items()
            if owner == "lumtra"}
    assert ours == PINS
    assert sorted(n for n in ours if not n.startswith("lumtra.")) == sorted(
        ["stepsize-%d" % n for n in range(1, 10)] + axes("axis_%d_max_velocity"))
    # halcmd and the hal module agree, and no pin went to another owner.
    assert {n: t for n, t in hal.pins().items() if n in PINS} == {
        n: (k, d.lower()) for n, (k, d) in PINS.items()}
    assert set(shown) == set(PINS)


# The kernel's driver, detached at the open, gets the interface back at the end.
@pytest.mark.parametrize("expected, at_end, driver", [
    pytest.param([("SETCONFIGURATION", 1), ("CLAIMINTERFACE", 0)], [("RELEASEINTERFACE", 0)],
                 None, id="no-driver"),
    pytest.param([("DISCONNECT", 0), ("SETCONFIGURATION", 1), ("CLAIMINTERFACE", 0)],
                 [("RELEASEINTERFACE", 0), ("CONNECT", 0)], "usbhid",
                 id="usbhid-bound", marks=pytest.mark.pendant(driver_bound=True)),
])
def test_open_sequence_and_orderly_end(pendant, hal, lumtra, expected, at_end, driver):
    assert pendant.wait_in_pending(5), lumtra.describe()
    assert open_steps(pendant) == expected
    assert pendant.plug.driver == "usbfs"
    assert hal.get("lumtra.is-connected") == 1
    Pad(pendant, msw=1, asw=1).send()
    assert hal.get("lumtra.is-connected") == 1
    assert lumtra.stop() == 0
    assert open_steps(pendant) == expected + at_end
    assert pendant.plug.driver == driver
    assert lumtra.stderr == ""
    assert not hal.exists("lumtra")


@pytest.mark.pendant(driver_bound=True)
def test_the_end_leaves_the_hal_before_the_driver_takes_the_pendant_back(pendant, hal,
                                                                          lumtra):
    assert pendant.wait_in_pending(5), lumtra.describe()
    hal.halcmd("net", "end-connected", "lumtra.is-connected")
    pendant.slow_probe(1.0)
    start = time.monotonic()
    lumtra.send_signal(signal.SIGTERM)
    assert hal.wait_until(lambda: not hal.exists("lumtra"), 3, interval=0.001)
    gone = time.monotonic() - start
    assert lumtra.wait(5) == 0, lumtra.describe()
    ended = time.monotonic() - start
    # halcmd unload waits for the component, not for the driver's probe.
    assert gone < 0.5 and ended >= 1.0, (gone, ended)
    assert hal.get("end-connected") == 0
    assert open_steps(pendant)[-2:] == [("RELEASEINTERFACE", 0), ("CONNECT", 0)]
    assert pendant.plug.driver == "usbhid"
    print("a 1 s probe: component gone after %.3f s, lumtra ended after %.3f s"
          % (gone, ended))


@pytest.mark.pendant(driver_bound=True)
def test_an_unplugged_pendant_gets_no_driver_back(pendant, hal, lumtra):
    assert pendant.wait_in_pending(5), lumtra.describe()
    pendant.unplug()
    assert hal.wait_value("lumtra.is-connected", 0, timeout=3)
    pendant.replug()
    assert pendant.wait_in_pending(5), lumtra.describe()
    assert lumtra.stop() == 0
    # Only the pendant plugged in again was given back its driver, once, at the end.
    assert [e for e in pendant.log if e[0] in ("CONNECT", "DISCONNECT")] == [
        ("DISCONNECT", 0), ("DISCONNECT", 0), ("CONNECT", 0)]
    assert pendant.plug.driver == "usbhid"


def test_counter_counts_every_report_and_the_spare_bytes_stay_zero(pendant, hal, lumtra):
    # Wide values and every page on the way: nothing a page writes may spill past the line.
    hal.set("lumtra.machine.ison", 1)
    for pin, value in [("lumtra.axis.0.pos-relative", -1.0e15),
                       ("lumtra.axis.1.pos-relative", 1e300),
                       ("lumtra.feed-override.value", 1e12),
                       ("lumtra.max-velocity.value", -1e30),
                       ("stepsize-2", 123456789.0), ("axis_0_max_velocity", 1e200)]:
        hal.set(pin, value)
    count = 320
    for i in range(count):
        pendant.put_input(report(wheel=i * 7, press=i % 3, asw=i % 8, msw=(i // 8) % 7,
                                 en=i % 5 == 0, dclick=i % 11 == 0, half=i % 4 < 2,
                                 velocity=i * 211))
    assert pendant.wait_for(lambda: len(pendant.outputs) >= count, 30), len(pendant.outputs)
    outputs = pendant.outputs[:count]
    assert {len(out) for out in outputs} == {20}
    assert [out[17] for out in outputs] == [i % 256 for i in range(count)]
    assert [bytes(out[16:17] + out[18:20]) for out in outputs] == [bytes(3)] * count


def test_step_sizes_are_read_in_every_report(pendant, hal, lumtra):
    hal.set("lumtra.machine.ison", 1)
    for n, size in [(1, 0.0001), (2, 0.001), (3, 0.01)]:
        hal.set("stepsize-%d" % n, size)
    pad = Pad(pendant, msw=1, asw=1, en=True)          # the step-size page
    assert pad.send()[:16] == b"StepSize  0.0010"     # step size 2 is chosen at start
    assert pad.send(press=1)[:16] == b"StepSize  0.0100"  # one press up: step size 3
    hal.set("stepsize-3", 0.25)
    assert pad.send(press=0)[:16] == b"StepSize  0.2500"

    pad.set(en=False)                                  # jogging by hand wheel
    pad.turn(1)
    assert hal.get("lumtra.jog-scale") == 0.25
    hal.set("stepsize-3", 0.1)
    pad.turn(1)
    assert hal.get("lumtra.jog-scale") == f32(0.1) != 0.1
    assert hal.get("lumtra.jog-counts") == 2


def test_start_up_copy_runs_in_report_1999_only(pendant, hal, lumtra):
    full = [10.0, 20.5, 30.25, 40.125]
    for axis, value in enumerate(full):
        hal.set("axis_%d_max_velocity" % axis, value)
    pad = Pad(pendant)            # no mode at all: only the frame acts
    pad.hold(1998)
    assert [hal.get("lumtra.ini.%d.max.vel" % a) for a in range(4)] == [0.0] * 4
    assert hal.get("lumtra.machine.ison") == 0
    assert pad.send()[17] == 1998 % 256
    assert [hal.get("lumtra.ini.%d.max.vel" % a) for a in range(4)] == full
    assert hal.get("lumtra.machine.ison") == 1

    # Once only: later changes are not copied, and the machine's state is its own again.
    hal.set("axis_0_max_velocity", 99.0)
    hal.set("lumtra.machine.ison", 0)
    pad.hold(3)
    assert hal.get("lumtra.ini.0.max.vel") == 10.0
    assert hal.get("lumtra.machine.ison") == 0
