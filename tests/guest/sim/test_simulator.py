"""End to end on the kernel's USB stack: the gadget plugged into a running LinuxCNC
simulator, its jog button moving X through the real lumtra and examples/lumtra.hal, and
the pendant's display showing where X stopped."""

import re
import time

from reports import line, report

VELOCITY = 1000          # twice the axis's maximum velocity in halui's units per minute
POSITION = "axis.x.pos-cmd"


def test_the_pendant_plugged_into_a_running_simulator_jogs_x_and_shows_where_it_stopped(
        simulator, gadget, hal):
    print("simulator up in %.1f s" % simulator["started"])
    # LinuxCNC started without the pendant; lumtra waits for it.
    assert hal.get("lumtra.is-connected") == 0
    gadget.report(report(wheel=0, asw=1, msw=2, velocity=VELOCITY))
    gadget.plug()
    assert hal.wait_value("lumtra.is-connected", 1, timeout=20), simulator["log"].read_text()
    gadget.report(report(wheel=1, asw=1, msw=2, velocity=VELOCITY))   # the jog's direction
    time.sleep(0.2)
    start = hal.get(POSITION)
    gadget.report(report(wheel=1, press=1, asw=1, msw=2, velocity=VELOCITY))
    assert hal.wait_value("lumtra.jog.0.plus", 1, timeout=5)
    assert hal.wait_value(POSITION, lambda v: v - start > 0.05, timeout=10), "X did not move"
    gadget.report(report(wheel=1, press=0, asw=1, msw=2, velocity=VELOCITY))
    assert hal.wait_value("motion.current-vel", 0.0, timeout=5), "X did not stop"
    stopped = hal.get(POSITION)
    time.sleep(0.5)
    assert hal.get(POSITION) == stopped
    mark = gadget.mark()
    out = gadget.wait_event(lambda e: e.kind == "out", since=mark)
    assert out, "no output report"
    # The axis letter blinks with the pendant's half-second clock.
    shown = re.fullmatch(r"[X ] +Vel *([+-]\d+\.\d{4})", line(out.data))
    assert shown, line(out.data)
    assert abs(float(shown.group(1)) - stopped) < 0.0001, (line(out.data), stopped)
    print("X jogged from %.4f to %.4f, shown as %r" % (start, stopped, line(out.data)))
