"""Figures measured in the guest, on the kernel's USB stack (scripts/guest runs this
after the scenario tests, as the same plain user in plugdev).

  plug to first output report   from the gadget's attach to the first output report it
                                receives: lumtra waiting for the pendant, beside the
                                floor, plug_floor (a bare libusb program waiting for the
                                same hotplug event, opening the device the same way and
                                answering one report), so that lumtra's own share shows
  jog release to pin 0          from the completion of the IN transfer that brought the
                                report with the jog button let go (usbmon, the host's
                                side) to lumtra.jog.0.plus reading 0 in the HAL's memory

Every time is CLOCK_MONOTONIC of the one guest. Prints the figures; asserts nothing
about speed.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools" / "pendant"))
sys.path.insert(0, str(REPO / "tools" / "guest"))
sys.path.insert(0, str(REPO / "tests" / "integration"))

from gadget import Gadget, pin_time, wait_for  # noqa: E402
from halview import HalView  # noqa: E402
from processes import Child  # noqa: E402
from reports import report  # noqa: E402
from usbmon import Usbmon  # noqa: E402

BUILD = Path(os.environ.get("LUMTRA_BUILD", REPO / "build"))
REALTIME = "/usr/lib/linuxcnc/realtime"
PLUGS = 15
RELEASES = 30
HELD = report(press=1, asw=1, msw=2, velocity=1234)
RELEASED = report(press=0, asw=1, msw=2, velocity=1234)


def first(events, kind, after=0.0, data=None):
    for e in events:
        if e.kind == kind and e.time > after and (data is None or e.data == data):
            return e
    return None


def plug_to_output(gadget, connected):
    """One plug: (enumerated, first output) in ms after the attach; unplugs again."""
    mark = gadget.mark()
    gadget.plug()
    out = gadget.wait_event(lambda e: e.kind == "out", since=mark, timeout=20)
    assert out, "no output report after the plug"
    events = gadget.events(mark)
    plugged = first(events, "plug").time
    enumerated = first(events, "config").time
    assert connected(), "not connected after the first output"
    gadget.unplug()
    return (enumerated - plugged) * 1000, (out.time - plugged) * 1000


def lumtra_plugs(gadget, hal, logdir):
    lumtra = Child([str(BUILD / "lumtra")], dict(os.environ), logdir, "lumtra-plugs")
    try:
        assert hal.wait_until(lambda: hal.ready("lumtra"), 30), lumtra.describe()
        assert lumtra.wait_output("waiting for it", 10)
        times = []
        for _ in range(PLUGS):
            times.append(plug_to_output(gadget, lambda: hal.wait_value(
                "lumtra.is-connected", 1, timeout=5)))
            assert hal.wait_value("lumtra.is-connected", 0, timeout=5), lumtra.describe()
        return times
    finally:
        lumtra.stop()


def floor_plugs(gadget, logdir):
    times = []
    for n in range(PLUGS):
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
    subprocess.run([REALTIME, "start"], check=True, timeout=60)
    gadget = Gadget()
    hal = HalView("gbench")
    usbmon = Usbmon()
    logdir = tempfile.mkdtemp()
    try:
        gadget.unplug()
        lumtra = lumtra_plugs(gadget, hal, logdir)
        assert wait_for(lambda: not hal.exists("lumtra"), 10)
        floor = floor_plugs(gadget, logdir)
        paced = releases(gadget, hal, usbmon, logdir, 10)
        assert wait_for(lambda: not hal.exists("lumtra"), 10)
        flat_out = releases(gadget, hal, usbmon, logdir, 0)
    finally:
        hal.close()
        gadget.close()
        subprocess.run([REALTIME, "stop"], timeout=60)
    print("guest: %s, %d CPUs under qemu TCG; ms, CLOCK_MONOTONIC" % (os.uname().release,
                                                                    os.cpu_count()))
    print("%d plugs each" % PLUGS)
    print("plug to enumerated (the kernel's SET_CONFIGURATION)  %s" % summary(
        [e for e, _ in lumtra + floor]))
    print("plug to first output report, lumtra                  %s" % summary(
        [o for _, o in lumtra]))
    print("plug to first output report, floor (plug_floor)      %s" % summary(
        [o for _, o in floor]))
    print("enumerated to first output report, lumtra            %s" % summary(
        [o - e for e, o in lumtra]))
    print("enumerated to first output report, floor             %s" % summary(
        [o - e for e, o in floor]))
    print("jog release at the host to pin 0, a report every 10 ms  %s" % summary(paced))
    print("jog release at the host to pin 0, every poll answered   %s" % summary(flat_out))


if __name__ == "__main__":
    main()
