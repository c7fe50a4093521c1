"""Figures measured in the guest, on the kernel's USB stack (scripts/guest runs this
after the scenario tests, as the same plain user in plugdev).

  plug to first output report   from the gadget's attach to the first output report it
                                receives: lumtra waiting for the pendant, beside the
                                floor, plug_floor (a bare libusb program waiting for the
                                same hotplug event, opening the device the same way and
                                answering one report), so that lumtra's own share shows;
                                split at the kernel's SET_CONFIGURATION (enumerated) and
                                the program's (the open, seen at the gadget)
  jog release to pin 0          from the completion of the IN transfer that brought the
                                report with the jog button let go (usbmon, the host's
                                side) to lumtra.jog.0.plus reading 0 in the HAL's memory,
                                the gadget reporting every 10 ms (usbmon's text reader
                                drops events at the bus's full rate)

Every time is CLOCK_MONOTONIC of the one guest. Prints the figures; asserts nothing
about speed.
"""

import os
import statistics
import tempfile
import time

from guest_setup import BUILD, hal_session  # it puts the helpers on the path
from gadget import Gadget, pin_time
from halview import HalView
from processes import Child, wait_until
from reports import report
from usbmon import Usbmon

PLUGS = 30
BLOCKS = 6
SETTLE_S = 0.5
RELEASES = 30
HELD = report(press=1, asw=1, msw=2, velocity=1234)
RELEASED = report(press=0, asw=1, msw=2, velocity=1234)


def first(events, kind, after=0.0, data=None):
    for e in events:
        if e.kind == kind and e.time > after and (data is None or e.data == data):
            return e
    return None


def plug_to_output(gadget, connected):
    """One plug, then an unplug: the times after the attach, in ms, of the kernel's
    SET_CONFIGURATION (enumerated), the program's own (it opened and claimed the
    pendant) and the first output report."""
    mark = gadget.mark()
    gadget.plug()
    out = gadget.wait_event(lambda e: e.kind == "out", since=mark, timeout=20)
    assert out, "no output report after the plug"
    events = gadget.events(mark)
    plugged = first(events, "plug").time
    configs = [e.time for e in events if e.kind == "config" and e.time < out.time]
    assert len(configs) == 2, events[:20]
    assert connected(), "not connected after the first output"
    gadget.unplug()
    # The kernel and udevd finish with the device that left before the next one comes.
    time.sleep(SETTLE_S)
    return [(t - plugged) * 1000 for t in (configs[0], configs[1], out.time)]


def lumtra_plugs(gadget, hal, logdir, plugs):
    lumtra = Child([str(BUILD / "lumtra")], dict(os.environ), logdir, "lumtra-plugs")
    try:
        assert hal.wait_until(lambda: hal.ready("lumtra"), 30), lumtra.describe()
        assert lumtra.wait_output("waiting for it", 10)
        times = []
        for _ in range(plugs):
            times.append(plug_to_output(gadget, lambda: hal.wait_value(
                "lumtra.is-connected", 1, timeout=5)))
            assert hal.wait_value("lumtra.is-connected", 0, timeout=5), lumtra.describe()
        return times
    finally:
        lumtra.stop()
        assert wait_until(lambda: not hal.exists("lumtra"), 10)


def floor_plugs(gadget, logdir, plugs):
    times = []
    for n in range(plugs):
        floor = Child([str(BUILD / "tools" / "plug_floor"), "20"], dict(os.environ), logdir,
                      "floor-%d" % n)
        assert floor.wait_output("waiting", 10, stream="stdout"), floor.describe()
        times.append(plug_to_output(gadget, lambda: floor.wait(10) == 0))
        floor.stop()
    return times


def releases(gadget, hal, usbmon, logdir, period_ms):
    """Jog release to pin 0, in ms, RELEASES times, with the gadget's pace."""
    lumtra = Child([str(BUILD / "lumtra")], dict(os.environ), logdir, "lumtra-jog")
    try:
        assert hal.wait_until(lambda: hal.ready("lumtra"), 30), lumtra.describe()
        gadget.period(period_ms)
        gadget.plug()
        assert hal.wait_value("lumtra.is-connected", 1, timeout=20), lumtra.describe()
        times = []
        for _ in range(RELEASES):
            gadget.report(HELD)
            assert hal.wait_value("lumtra.jog.0.plus", 1, timeout=5)
            time.sleep(0.05)
            mark = usbmon.mark()
            gadget.report(RELEASED)
            dropped = pin_time(hal, "lumtra.jog.0.plus", 0, timeout=5)
            assert dropped, "the jog stayed on"
            taken = usbmon.released(mark, RELEASED)
            assert taken, "usbmon saw no release"
            times.append((dropped - taken.time) * 1000)
        return times
    finally:
        lumtra.stop()
        gadget.unplug()
        gadget.period(0)
        gadget.report(bytes(8))


def summary(values):
    return "median %7.1f   min %7.1f   max %7.1f" % (
        statistics.median(values), min(values), max(values))


def main():
    with hal_session():
        gadget = Gadget()
        hal = HalView("gbench")
        usbmon = Usbmon()
        logdir = tempfile.mkdtemp()
        try:
            gadget.unplug()
            # In turns, so that whatever drifts in the guest meets both alike.
            lumtra, floor = [], []
            for _ in range(BLOCKS):
                lumtra += lumtra_plugs(gadget, hal, logdir, PLUGS // BLOCKS)
                floor += floor_plugs(gadget, logdir, PLUGS // BLOCKS)
            paced = releases(gadget, hal, usbmon, logdir, 10)
        finally:
            hal.close()
            gadget.close()
    print("guest: %s, %d CPUs under qemu TCG; ms, CLOCK_MONOTONIC" % (os.uname().release,
                                                                    os.cpu_count()))
    print("%d plugs each, in turns of %d" % (PLUGS, PLUGS // BLOCKS))
    rows = [("plug to enumerated (the kernel's SET_CONFIGURATION)", 0, None),
            ("enumerated to the program's SET_CONFIGURATION", 1, 0),
            ("the program's SET_CONFIGURATION to first output", 2, 1),
            ("plug to first output report", 2, None)]
    for name, end, start in rows:
        for who, times in (("lumtra", lumtra), ("floor", floor)):
            values = [t[end] - (t[start] if start is not None else 0) for t in times]
            print("%-52s %-6s %s" % (name, who, summary(values)))
    print("jog release at the host to pin 0, a report every 10 ms  %s" % summary(paced))


if __name__ == "__main__":
    main()
