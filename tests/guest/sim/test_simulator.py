"""End to end on the kernel's USB stack: the gadget plugged into a running LinuxCNC
simulator, its jog button moving X through the real lumtra and examples/lumtra.hal, and
the pendant's display showing where X stopped; and the gadget unplugged from the machine
that is on, which the operator is told of on LinuxCNC's operator channel."""

import json
import re
import time

from gadget import pin_time
from reports import line, report

VELOCITY = 1000          # twice the axis's maximum velocity in halui's units per minute
POSITION = "axis.x.pos-cmd"
PENDANT_OK = "lumtra-guard.pendant-ok"
LOST = "lumtra: the pendant's e-stop does not act: the pendant is disconnected or silent"
BACK = "lumtra: the pendant's e-stop acts again: the pendant works again"
TELL_LIMIT = 0.5         # seconds from pendant-ok at 0 to the operator's message
MOTION_ENABLE = "lumtra-guard.motion-enable-out"
ESTOP_LIMIT = 0.010      # seconds from the host taking the report with ES to motion-enable-out 0
PRESSES = 3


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


def operator_messages(simulator, since):
    """What headless-ui was shown on the operator channel from ``since`` on (monotonic
    times: the guest's one clock), as (time, text)."""
    try:
        lines = simulator["messages"].read_text().split("\n")[:-1]   # the last may be half written
    except FileNotFoundError:
        return []
    shown = [json.loads(text) for text in lines]
    return [(m["t"], m["text"]) for m in shown if m["t"] >= since]


def await_message(simulator, since, timeout, text=""):
    """The first message from ``since`` on that starts with ``text``, or None."""
    deadline = time.monotonic() + timeout
    while True:
        shown = [m for m in operator_messages(simulator, since) if m[1].startswith(text)]
        if shown or time.monotonic() > deadline:
            return shown[0] if shown else None
        time.sleep(0.01)


def test_the_pendant_unplugged_from_the_machine_that_is_on_is_told_once_and_once_when_back(
        simulator, gadget, hal):
    # The machine on, the pendant connected and idle: no button, no wheel.
    assert hal.get("halui.machine.is-on") == 1, "headless-ui did not switch the machine on"
    gadget.report(report(asw=1, msw=2, velocity=VELOCITY))
    plugged = time.monotonic()
    gadget.plug()
    assert pin_time(hal, PENDANT_OK, 1, timeout=30), simulator["log"].read_text()
    # The gadget came in unplugged, a loss told with the machine on: its arrival is told
    # as the pendant working again.
    assert await_message(simulator, plugged, 5, BACK), operator_messages(simulator, 0)
    time.sleep(0.5)

    unplugged = time.monotonic()
    gadget.unplug()
    down = pin_time(hal, PENDANT_OK, 0, timeout=5)
    assert down, "pendant-ok stayed 1 with the pendant unplugged"
    told = await_message(simulator, unplugged, down - time.monotonic() + 2 * TELL_LIMIT)
    assert told, "the operator was not told: %r" % operator_messages(simulator, plugged)
    print("unplugged: pendant-ok 0 after %.3f s, the message %.3f s after that: %r"
          % (down - unplugged, told[0] - down, told[1]))
    assert told[1].startswith(LOST), told
    assert told[0] - down <= TELL_LIMIT, "told %.3f s after pendant-ok went to 0" % (told[0] - down)

    replugged = time.monotonic()
    gadget.plug()
    up = pin_time(hal, PENDANT_OK, 1, timeout=30)
    assert up, "pendant-ok stayed 0 with the pendant plugged in again"
    back = await_message(simulator, told[0] + 1e-6, up - time.monotonic() + 2 * TELL_LIMIT)
    assert back, "the operator was not told that the pendant works again"
    print("plugged in again: pendant-ok 1 after %.3f s, the message %.3f s after that: %r"
          % (up - replugged, back[0] - up, back[1]))
    assert back[1].startswith(BACK), back
    # One message per change, never a stream.
    time.sleep(0.5)
    assert [text for _, text in operator_messages(simulator, unplugged)] == [told[1], back[1]]


def test_the_gadgets_e_stop_report_turns_motion_enable_off_within_10_ms(simulator, gadget, hal):
    # Last in this file: it leaves the machine reset, not on.
    idle = report(asw=1, msw=2, velocity=VELOCITY)
    gadget.report(idle)
    gadget.plug()
    assert pin_time(hal, PENDANT_OK, 1, timeout=30), simulator["log"].read_text()
    figures = []
    for _ in range(PRESSES):
        assert hal.wait_value(MOTION_ENABLE, 1, timeout=5)
        mark = gadget.mark()
        gadget.report(report(asw=1, msw=2, es=True, velocity=VELOCITY))
        off = pin_time(hal, MOTION_ENABLE, 0, timeout=5)
        taken = gadget.wait_event(lambda e: e.kind == "in" and e.data[2] & 0x20, since=mark)
        assert off and taken, "motion-enable-out %r, the report with ES %r" % (off, taken)
        figures.append(off - taken.time)
        assert hal.wait_value("motion.motion-enabled", 0, timeout=1), "motion enabled with the guard's output at 0"
        gadget.report(idle)
        assert hal.wait_value("lumtra-guard.estop-held", 0, timeout=5), "the guard holds after the release"
    print("the report with ES to motion-enable-out 0: %s ms" % ", ".join("%.2f" % (1000 * f) for f in figures))
    assert max(figures) <= ESTOP_LIMIT, figures
