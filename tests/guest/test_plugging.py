"""Plugging the pendant in and out on the kernel's USB stack: hotplug through udevd and
libusb, usbhid's binding taken and given back, the device node the rule makes, unplug
with a jog held, replugs, and halcmd unload."""

import os
import time

from gadget import device_node, interface_driver, node_for_plugdev, pin_time
from processes import wait_until
from reports import report
from usbmon import inputs

JOG_X_PLUS = report(press=1, asw=1, msw=2, velocity=1234)   # continuous jog, X, held
CONNECTED = "lumtra.is-connected"


def test_starts_without_the_pendant_and_opens_it_when_plugged_in(gadget, hal, start_lumtra):
    lumtra = start_lumtra()
    assert lumtra.wait_output("no pendant 04d8:fce2 plugged in; waiting for it", 10)
    assert hal.get(CONNECTED) == 0
    mark = gadget.mark()
    gadget.plug()
    assert hal.wait_value(CONNECTED, 1, timeout=15), lumtra.describe()
    assert gadget.wait_event(lambda e: e.kind == "out", since=mark), "no output report"
    assert lumtra.wait_output("lumtra: pendant connected", 5)
    # udevd applied the project's rule before libusb told lumtra of the arrival: a plain
    # user opened the node through group plugdev.
    assert node_for_plugdev()
    assert os.getuid() != os.stat(device_node()).st_uid
    # usbfs is the kernel's name for a program's claim on the interface.
    assert interface_driver() == "usbfs", interface_driver()


def test_usbhid_bound_before_the_open_is_detached_and_given_back_at_the_end(
        plugged, hal, start_lumtra, usbmon):
    assert interface_driver() == "usbhid"
    enumerated = len(inputs(usbmon.urbs(plugged.plugged_at)))
    mark = plugged.mark()
    lumtra = start_lumtra()
    assert hal.wait_value(CONNECTED, 1, timeout=15), lumtra.describe()
    assert interface_driver() == "usbfs"
    assert plugged.wait_event(lambda e: e.kind == "out", since=mark), "no output report"
    assert lumtra.stop() == 0, lumtra.describe()
    # Left as found: with LinuxCNC stopped the pendant is a plain HID device again.
    assert wait_until(lambda: interface_driver() == "usbhid", 5), interface_driver()
    print("input reports the host took while usbhid had the pendant: %d" % enumerated)


def test_halcmd_unload_ends_lumtra_and_releases_the_interface(plugged, hal, start_lumtra,
                                                              program):
    lumtra = start_lumtra()
    assert hal.wait_value(CONNECTED, 1, timeout=15), lumtra.describe()
    hal.halcmd("unload", "lumtra")
    assert lumtra.wait(15) == 0, lumtra.describe()
    assert not hal.exists("lumtra")
    assert wait_until(lambda: interface_driver() == "usbhid", 5), interface_driver()
    # Another program can claim the interface: nothing of lumtra's holds it.
    other = program("bare_loop", 3, 5000)
    assert other.wait(20) == 0, other.describe()


def test_unplug_with_a_held_jog_drops_it_and_shows_the_pendant_lost(plugged, hal,
                                                                     start_lumtra, usbmon):
    lumtra = start_lumtra()
    plugged.report(JOG_X_PLUS)
    assert hal.wait_value("lumtra.jog.0.plus", 1, timeout=15), lumtra.describe()
    mark = usbmon.mark()
    unplugged = time.monotonic()
    plugged.unplug()
    dropped = pin_time(hal, "lumtra.jog.0.plus", 0, timeout=5)
    assert dropped is not None, "jog still on after the unplug"
    assert hal.wait_value(CONNECTED, 0, timeout=5)
    assert lumtra.wait_output("lumtra: pendant disconnected, waiting for it", 5)
    assert lumtra.alive()
    ended = usbmon.wait(mark, lambda urbs: any(u.event == "C" and u.status for u in urbs))
    ends = sorted({(u.direction, u.status) for u in ended if u.event == "C" and u.status})
    print("unplug to jog pin 0: %.1f ms; transfers ended with %s" % (
        (dropped - unplugged) * 1000, ends))


def test_ten_replugs_each_reconnect_and_exchange_reports(plugged, hal, start_lumtra):
    lumtra = start_lumtra()
    assert hal.wait_value(CONNECTED, 1, timeout=15), lumtra.describe()
    for n in range(10):
        plugged.unplug()
        assert hal.wait_value(CONNECTED, 0, timeout=5), "replug %d: %s" % (n, lumtra.describe())
        mark = plugged.mark()
        plugged.plug()
        assert hal.wait_value(CONNECTED, 1, timeout=15), "replug %d: %s" % (n, lumtra.describe())
        assert plugged.wait_event(lambda e: e.kind == "out", since=mark), "replug %d" % n
        assert interface_driver() == "usbfs"
    assert lumtra.stderr.count("lumtra: pendant connected") == 10, lumtra.stderr
    assert lumtra.alive()
