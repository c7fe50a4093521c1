"""Plugging the pendant in and out on the kernel's USB stack: hotplug through udevd and
libusb, usbhid's binding taken and given back, the device node the rule makes, unplug
with a jog held, replugs, halcmd unload, and a pendant refused at the start (its rule
applied late, another program holding it)."""

import os
import signal
import subprocess
import time

import pytest

from gadget import device_node, interface_driver, node_for_plugdev, pin_time, udev_rule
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
    start = time.monotonic()
    lumtra.send_signal(signal.SIGTERM)
    assert wait_until(lambda: not hal.exists("lumtra"), 15, interval=0.0005)
    gone = time.monotonic() - start
    assert lumtra.wait(15) == 0, lumtra.describe()
    # Left as found: with LinuxCNC stopped the pendant is a plain HID device again.
    assert wait_until(lambda: interface_driver() == "usbhid", 5, interval=0.0005), \
        interface_driver()
    rebound = time.monotonic() - start
    print("SIGTERM to the component gone %.3f s, usbhid bound again %.3f s" % (gone, rebound))
    print("input reports the host took while usbhid had the pendant: %d" % enumerated)
    # The component leaves the HAL before the driver is given back: halcmd and
    # LinuxCNC wait for the one, not for usbhid's probe.
    assert gone < 0.5, gone


def test_halcmd_unload_ends_lumtra_and_releases_the_interface(plugged, hal, start_lumtra,
                                                              program):
    lumtra = start_lumtra()
    assert hal.wait_value(CONNECTED, 1, timeout=15), lumtra.describe()
    start = time.monotonic()
    subprocess.run(["halcmd", "-s", "show", "comp", "lumtra"], check=True,
                   stdout=subprocess.DEVNULL)
    halcmd_alone = time.monotonic() - start
    start = time.monotonic()
    unload = subprocess.Popen(["halcmd", "unload", "lumtra"])
    assert wait_until(lambda: not hal.exists("lumtra"), 15, interval=0.0005)
    gone = time.monotonic() - start
    assert unload.wait(15) == 0
    took = time.monotonic() - start
    assert lumtra.wait(15) == 0, lumtra.describe()
    ended = time.monotonic() - start
    print("halcmd unload lumtra: component gone %.3f s, halcmd done %.3f s, lumtra ended "
          "%.3f s after its start; halcmd show alone %.3f s" % (gone, took, ended, halcmd_alone))
    # halcmd waits for the component, not for usbhid's probe of the interface given back.
    # Under TCG halcmd's own start is most of the time (a third of a second on an idle
    # host, more on a busy one): the end is what the unload adds to a plain halcmd.
    assert took - halcmd_alone < 0.5, (took, halcmd_alone)
    assert wait_until(lambda: interface_driver() == "usbhid", 5, interval=0.0005), \
        interface_driver()
    rebound = time.monotonic() - start
    print("usbhid bound again %.3f s after the unload's start" % rebound)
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


REFUSED = "; trying again\n"


@pytest.fixture
def rule_late(gadget):
    """The project's rule is not in udev's rules until the test applies it."""
    udev_rule("hide")
    yield
    udev_rule("apply")


def test_a_pendant_whose_rule_is_applied_late_connects_within_a_second_of_it(
        rule_late, gadget, hal, start_lumtra):
    gadget.plug()
    assert wait_until(lambda: interface_driver() == "usbhid", 10), interface_driver()
    assert wait_until(device_node, 10)
    time.sleep(1)                   # udevd is done with the plug, without the rule
    assert not node_for_plugdev()
    lumtra = start_lumtra()
    access = "LIBUSB_ERROR_ACCESS (no permission: run lumtra --check)" + REFUSED
    assert lumtra.wait_output(access, 15), lumtra.describe()
    time.sleep(3)
    assert lumtra.alive() and hal.get(CONNECTED) == 0
    assert lumtra.stderr.count(REFUSED) == 1, lumtra.stderr

    mark = gadget.mark()
    applying = udev_rule("apply", wait=False)
    # The moment the rule is applied is the moment the node changes hands.
    assert wait_until(node_for_plugdev, 30, interval=0.001)
    applied = time.monotonic()
    connected = pin_time(hal, CONNECTED, 1, timeout=10)
    applying()
    assert connected is not None, lumtra.describe()
    assert gadget.wait_event(lambda e: e.kind == "out", since=mark), "no output report"
    assert lumtra.wait_output("lumtra: pendant connected", 5)
    assert lumtra.stderr.count(REFUSED) == 1, lumtra.stderr
    assert connected - applied < 1.5, connected - applied   # tried once a second
    print("rule applied (the node in plugdev) to lumtra.is-connected: %.3f s"
          % (connected - applied))


def test_a_pendant_held_by_another_program_connects_within_a_second_of_its_end(
        plugged, hal, start_lumtra, program):
    mark = plugged.mark()
    holder = program("bare_loop", 0, 0)
    assert plugged.wait_event(lambda e: e.kind == "out", since=mark), holder.describe()
    lumtra = start_lumtra()
    busy = "LIBUSB_ERROR_BUSY (in use by another program: run lumtra --check)" + REFUSED
    assert lumtra.wait_output(busy, 15), lumtra.describe()
    time.sleep(3)
    assert lumtra.alive() and hal.get(CONNECTED) == 0
    assert lumtra.stderr.count(REFUSED) == 1, lumtra.stderr

    holder.stop()
    ended = time.monotonic()
    connected = pin_time(hal, CONNECTED, 1, timeout=10)
    assert connected is not None, lumtra.describe()
    mark = plugged.mark()
    assert plugged.wait_event(lambda e: e.kind == "out", since=mark), "no output report"
    assert lumtra.wait_output("lumtra: pendant connected", 5)
    assert connected - ended < 1.5, connected - ended
    print("holder ended to lumtra.is-connected: %.3f s" % (connected - ended))
