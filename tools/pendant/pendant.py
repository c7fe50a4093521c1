"""An emulated pendant (USB 04d8:fce2) for tests of the real binary with the real libusb.

The pendant lives in a umockdev testbed in the test's own process. Its usbdevfs
node answers every ioctl that libusb issues (enumeration, open, detach, set
configuration, claim, URBs, cancellation, clear halt, release), so a child process
started with ``Pendant.env()`` sees the pendant as if it were plugged in.

Requirements of the calling process
-----------------------------------
* it runs under ``umockdev-wrapper`` (the preload library must be in it already);
* it is /usr/bin/python3 (Debian's ``gi`` and UMockdev typelib);
* it creates at most one ``Pendant``: umockdev allows one testbed per process.

The device
----------
Configuration 1, interface 0 of class HID with interrupt IN 0x81 (8 bytes) and
interrupt OUT 0x01 (20 bytes). With ``driver_bound=True`` interface 0 starts bound
to ``usbhid``: GETDRIVER reports it and SETCONFIGURATION/CLAIMINTERFACE fail with
EBUSY until it is detached (USBDEVFS_IOCTL with USBDEVFS_DISCONNECT), as the kernel
does. Claiming binds the interface to ``usbfs``; closing the file releases it.

The node is a FIFO, not a plain file: it is writable (POLLOUT, what libusb waits
for) only while a finished URB waits to be reaped, so an idle client sleeps in
poll() instead of spinning on REAPURBNDELAY.

Test API
--------
Reports
  ``send(report, timeout=2.0) -> bytes | None``
      waits for a pending IN URB, completes it with ``report``, then returns the
      next OUT report (20 bytes), or None if none comes within ``timeout`` or the
      client that took the report closed its file first. Outputs not yet taken
      are dropped first, so the answer is to this report.
  ``wait_in_pending(timeout) -> bool``   an IN URB is pending.
  ``wait_released(timeout) -> bool``   no client whose file is closed still holds
      the interface. Checked at every ioctl and on every look: a closed client (its
      process ended, however, or it closed the node) loses its claim and its URBs
      the moment the far end of its umockdev socket is gone, as the kernel frees
      them when the file goes; a live holder keeps them, so a second client's claim
      fails with EBUSY.
  ``put_input(report)``   completes the pending IN URB with ``report``, or the
      next one submitted if none is pending (inputs queue up).
  ``take_output(timeout) -> bytes | None``   the oldest OUT report not yet taken.
Faults (each applies to the next matching URB, pending or future)
  ``short_next(n)``       the next input report is cut to ``n`` bytes.
  ``fail_next_in(err)``   the next IN URB completes with status ``-err``.
  ``stall_next_in()`` / ``stall_next_out()``   same with -EPIPE.
  ``spoil_inputs(err=None, short=None)``   from now on every IN URB completes at once
      with status ``-err``, or with the first three bytes of the report ``short``,
      until ``spoil_inputs()`` with neither: a pendant that is there but never
      delivers a whole report, answered as fast as the client asks.
  ``hold_out()`` / ``release_out()``   OUT URBs stay in flight until released (or
      cancelled); a held report counts as received (``outputs``) only once released.
  ``fail_ioctl(name, err, count=None)``   the ioctl ``name`` (a key of
      ``IOCTL_NAMES``' values, e.g. "CLAIMINTERFACE") fails with ``err``,
      ``count`` times or always; ``clear_ioctl_failures(except_for=())`` ends
      all of them but those named.
  ``hold_ioctl(name)``   the next ioctl ``name`` stops inside the handler, before it
      is answered, until ``release_ioctl()``; ``held`` is its name meanwhile (None
      otherwise). Other ioctls wait behind it, as umockdev answers one at a time: a
      client killed meanwhile dies in the middle of its call.
  ``slow_probe(seconds)``   giving the interface back to its driver (USBDEVFS_CONNECT)
      takes ``seconds`` before it returns, as usbhid's probe on a real bus.
  ``deny_access()``   the node gets mode 000, so open() fails with EACCES for a
      process without CAP_DAC_OVERRIDE (see ``access_denied``).
  ``allow_access()``   the node gets its mode back, as when udev applies a rule late;
      a process started while access was denied stays without CAP_DAC_OVERRIDE.
  ``unplug()``   in-flight URBs finish with -ESHUTDOWN, every later ioctl fails with
      ENODEV, the device leaves sysfs and a "remove" uevent goes out.
  ``replug()``   the pendant comes back under the next device number.
Observation
  ``log``       list of (name, value) for every ioctl but the URB traffic, e.g.
      ("SETCONFIGURATION", 1), ("CLAIMINTERFACE", 0), ("DISCONNECT", 0),
      ("DISCARDURB", 0x81), ("CLEAR_HALT", 0x81), ("RELEASEINTERFACE", 0); an
      ioctl failed by ``fail_ioctl`` is logged as (name, "EBUSY") and so on.
  ``counts``    dict ioctl name -> number seen (URB traffic included).
  ``in_submitted`` / ``out_submitted``   URBs submitted per endpoint.
  ``outputs``   every OUT report the pendant took, in order.
  ``errors``    exceptions raised inside the ioctl handler (should stay empty).
  ``wait_for(pred, timeout) -> bool``   waits until ``pred()`` holds, checked
      after every ioctl: the handler thread updates the state above.
  ``devnode``   path of the current node, e.g. /dev/bus/usb/001/002.
Environment
  ``env(extra=None) -> dict``   environment for a child process: os.environ with
      UMOCKDEV_DIR and the preload, plus the variables in ``extra`` (and
      ASAN_OPTIONS=verify_asan_link_order=0, so that sanitizer builds run too).
  ``close()``   removes the device.

The files: usbfs.py (ioctl numbers, layouts, descriptors, sysfs records),
device.py (the ioctl handler of one plug-in), this one (the test's side).
"""

import errno
import os
import stat
import threading
import time

import gi

gi.require_version("UMockdev", "1.0")
from gi.repository import UMockdev  # noqa: E402

from device import Plug  # noqa: E402
from usbfs import FIRST_DEVNUM, HUB_DESCRIPTORS, HUB_SYSPATH, usb_record  # noqa: E402


class Pendant:
    """The emulated pendant; see the module docstring for the API."""

    def __init__(self, driver_bound=False):
        self.driver_bound = driver_bound
        self.probe_seconds = 0.0
        self.cond = threading.Condition()
        self.log = []
        self.counts = {}
        self.outputs = []
        self.unread = []
        self.errors = []
        self.in_submitted = 0
        self.out_submitted = 0
        self.holding_out = False
        self.access_denied = False
        self._inputs = []
        self._faults = {}
        self._spoiled = None        # (status, payload) of every IN URB, or None
        self._ioctl_failures = {}
        self._hold = None           # name of the ioctl to stop in the handler
        self.held = None            # name of the ioctl stopped there now
        self.testbed = UMockdev.Testbed.new()
        self.root = self.testbed.get_root_dir()
        # Without this every ioctl on a real node (a tty, say) fails with ENOTTY.
        default = os.path.join(self.root, "ioctl", "_default")
        if os.path.exists(default):
            os.unlink(default)
        self.testbed.add_from_string(usb_record(
            HUB_SYSPATH, 1, 0x1D6B, 0x0002, HUB_DESCRIPTORS, {"devpath": 0, "speed": 480}))
        self._devnum = FIRST_DEVNUM
        self._old_plugs = []
        self.plug = Plug(self, self._devnum)

    # --- environment ------------------------------------------------------

    def env(self, extra=None):
        env = dict(os.environ)
        env.update(extra or {})
        env["UMOCKDEV_DIR"] = self.root
        # Another preload (a sanitizer runtime, say) must not push umockdev's out.
        ours = os.environ.get("LD_PRELOAD", "")
        if ours and ours not in env.get("LD_PRELOAD", ""):
            env["LD_PRELOAD"] = ours + ":" + env.get("LD_PRELOAD", "")
        # An AddressSanitizer build refuses to start behind a preload unless told.
        asan = env.get("ASAN_OPTIONS", "")
        if "verify_asan_link_order" not in asan:
            env["ASAN_OPTIONS"] = asan + (":" if asan else "") + "verify_asan_link_order=0"
        return env

    @property
    def devnode(self):
        return self.plug.devnode

    def close(self):
        with self.cond:
            if self.plug is not None and not self.plug.gone:
                self.plug.remove()
            for plug in set(self._old_plugs + [self.plug]):
                plug.close()
            self._old_plugs, self.plug = [], None

    # --- reports ----------------------------------------------------------

    def wait_for(self, predicate, timeout):
        with self.cond:
            return self.cond.wait_for(predicate, timeout)

    def wait_in_pending(self, timeout=2.0):
        def pending():
            if self.plug is None:
                return False
            self.plug.prune()
            return bool(self.plug.pending_in)

        return self._poll(pending, timeout)

    def wait_released(self, timeout=2.0):
        """Waits until no client whose file is closed still holds the interface."""
        def released():
            if self.plug is None:
                return True
            self.plug.prune()
            return not self.plug.claims

        return self._poll(released, timeout)

    def _poll(self, predicate, timeout):
        """Like wait_for, but also rechecks every 50 ms: a client's death wakes nobody."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while not predicate():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(min(left, 0.05))
            return True

    def put_input(self, report):
        with self.cond:
            self._inputs.append(bytes(report))
            self.feed_inputs(self.plug)
            self.cond.notify_all()

    def take_output(self, timeout=2.0):
        with self.cond:
            if not self.cond.wait_for(lambda: self.unread, timeout):
                return None
            return self.unread.pop(0)

    def send(self, report, timeout=2.0):
        deadline = time.monotonic() + timeout
        if not self.wait_in_pending(timeout):
            return None
        with self.cond:
            self.unread.clear()
            plug = self.plug
            taker = plug.pending_in[0].owner if plug is not None and plug.pending_in else None
            self._inputs.append(bytes(report))
            self.feed_inputs(plug)
            self.cond.notify_all()

        # A client that dies before it answers never will: the pendant's next report
        # goes out now, as a real pendant's does, to whoever has the node next.
        def answered():
            return bool(self.unread) or (taker is not None and plug._closed(taker))

        if not self._poll(answered, max(0.0, deadline - time.monotonic())) or not self.unread:
            return None
        with self.cond:
            return self.unread.pop(0)

    def feed_inputs(self, plug):
        """Completes pending IN URBs from queued inputs and faults (lock held)."""
        while plug is not None and plug.pending_in:
            error = self.take_fault("in_error")
            if error:
                payload, status = b"", -error
            elif self._spoiled is not None:
                status, payload = self._spoiled
            elif self._inputs:
                payload, status = self._inputs.pop(0), 0
                cut = self.take_fault("short")
                if cut is not None and cut is not False:
                    payload = payload[:cut]
            else:
                return
            urb = plug.pending_in.pop(0)
            urb.finish(status, payload)
            plug._finish(urb)

    # --- faults -----------------------------------------------------------

    def _set_fault(self, name, value):
        with self.cond:
            self._faults[name] = value
            self.feed_inputs(self.plug)
            self.cond.notify_all()

    def take_fault(self, name):
        return self._faults.pop(name, None)

    def spoil_inputs(self, err=None, short=None):
        with self.cond:
            if err is not None:
                self._spoiled = (-abs(int(err)), b"")
            elif short is not None:
                self._spoiled = (0, bytes(short)[:3])
            else:
                self._spoiled = None
            self.feed_inputs(self.plug)
            self.cond.notify_all()

    def short_next(self, n):
        self._set_fault("short", int(n))

    def fail_next_in(self, err=errno.EPROTO):
        self._set_fault("in_error", abs(int(err)))

    def stall_next_in(self):
        self.fail_next_in(errno.EPIPE)

    def stall_next_out(self):
        self._set_fault("stall_out", errno.EPIPE)

    def hold_out(self):
        with self.cond:
            self.holding_out = True

    def release_out(self):
        with self.cond:
            self.holding_out = False
            plug = self.plug
            if plug is not None:
                held, plug.in_flight_out = plug.in_flight_out, []
                for urb in held:
                    plug.deliver_out(urb)
            self.cond.notify_all()

    def fail_ioctl(self, name, err, count=None):
        with self.cond:
            self._ioctl_failures[name] = [abs(int(err)), count]

    def clear_ioctl_failures(self, except_for=()):
        with self.cond:
            for name in list(self._ioctl_failures):
                if name not in except_for:
                    del self._ioctl_failures[name]

    def take_failure(self, name):
        entry = self._ioctl_failures.get(name)
        if entry is None:
            return 0
        err, count = entry
        if count is not None:
            entry[1] -= 1
            if entry[1] <= 0:
                del self._ioctl_failures[name]
        return err

    def hold_ioctl(self, name):
        with self.cond:
            self._hold = name

    def release_ioctl(self):
        with self.cond:
            self._hold = None
            self.cond.notify_all()

    def hold_here(self, name):
        """Stops the handler of ioctl name while it is to be held (lock held)."""
        if name != self._hold:
            return
        self.held = name
        self.cond.notify_all()
        self.cond.wait_for(lambda: self._hold != name)
        self.held = None

    def slow_probe(self, seconds):
        with self.cond:
            self.probe_seconds = float(seconds)

    def deny_access(self):
        self._granted_mode = stat.S_IMODE(os.stat(self.plug.fifo_path).st_mode)
        os.chmod(self.plug.fifo_path, 0)
        self.access_denied = True

    def allow_access(self):
        os.chmod(self.plug.fifo_path, self._granted_mode)

    # --- plugging ---------------------------------------------------------

    def unplug(self):
        with self.cond:
            if self.plug is None or self.plug.gone:
                return
            self.plug.remove()
            self._old_plugs.append(self.plug)
            self.cond.notify_all()

    def replug(self):
        with self.cond:
            if self.plug is not None and not self.plug.gone:
                return
            self._devnum += 1
            self._inputs.clear()
            self.plug = Plug(self, self._devnum)
            self.cond.notify_all()

    @property
    def plugged(self):
        return self.plug is not None and not self.plug.gone

