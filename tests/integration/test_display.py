"""What the pendant's display shows, read from the output reports of the real component."""

from reports import Pad, line


def test_jog_page_alternates_with_the_blink_clock(pendant, hal, lumtra):
    hal.set("lumtra.machine.ison", 1)
    hal.set("stepsize-2", 0.001)
    hal.set("axis_0_max_velocity", 25.0)
    hal.set("lumtra.axis.0.pos-relative", 12.3456)
    pad = Pad(pendant, msw=1, asw=1)
    # Every change of the clock bit is one phase; eight phases make the whole cycle:
    # the step size for four, the speed limit in percent for two, per minute for two.
    phases = [
        (0, " 750.0/M+12.3456"),
        (1, "X  .0010+12.3456"),
        (0, "   .0010+12.3456"),
        (1, "X  .0010+12.3456"),
        (0, "   .0010+12.3456"),
        (1, "X  50.0%+12.3456"),
        (0, "   50.0%+12.3456"),
        (1, "X750.0/M+12.3456"),
        (0, " 750.0/M+12.3456"),
        (0, " 750.0/M+12.3456"),   # no change of the bit, no new phase
        (1, "X  .0010+12.3456"),
    ]
    shown = [line(pad.send(half=bool(half))) for half, _ in phases]
    assert shown == [text for _, text in phases]


def test_pages_follow_the_machine_state(pendant, hal, lumtra):
    hal.set("lumtra.feed-override.value", 1.0)
    hal.set("lumtra.spindle-override.value", 0.5)
    pad = Pad(pendant, msw=4)
    steps = [  # pins set before the report, controls, the line shown
        ({}, dict(half=True), "Machine PowerOFF"),
        ({}, dict(half=False), "Machine Power   "),
        ({}, dict(msw=6, asw=1), "Machine ON?     "),
        ({}, dict(half=True), "Machine ON      "),
        ({"lumtra.machine.ison": 1}, dict(), "Machine OFF     "),
        ({}, dict(msw=4, asw=0), "Feed OR   100.0%"),
        ({"lumtra.feed-override.value": 1.234}, dict(), "Feed OR   123.4%"),
        ({}, dict(en=True), "SpinleOR   50.0%"),
        ({}, dict(ol=True, en=False), "Offline         "),
        ({"lumtra.estop.is-activated": 1}, dict(), " E-STOP  E-STOP "),
        ({}, dict(half=False), " " * 16),
        ({"lumtra.estop.is-activated": 0}, dict(ol=False), "Feed OR   123.4%"),
    ]
    for pins, controls, text in steps:
        for pin, value in pins.items():
            hal.set(pin, value)
        assert line(pad.send(**controls)) == text, (pins, controls)
