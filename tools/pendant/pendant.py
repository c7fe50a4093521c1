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
      next OUT report (20 bytes), or None if none comes within ``timeout``.
      Outputs not yet taken are dropped first, so the answer is to this report.
  ``wait_in_pending(timeout) -> bool``   an IN URB is pending.
  ``put_input(report)``   completes the pending IN URB with ``report``, or the
      next one submitted if none is pending (inputs queue up).
  ``take_output(timeout) -> bytes | None``   the oldest OUT report not yet taken.
Faults (each applies to the next matching URB, pending or future)
  ``short_next(n)``       the next input report is cut to ``n`` bytes.
  ``fail_next_in(err)``   the next IN URB completes with status ``-err``.
  ``stall_next_in()`` / ``stall_next_out()``   same with -EPIPE.
  ``hold_out()`` / ``release_out()``   OUT URBs stay in flight until released (or
      cancelled); a held report counts as received (``outputs``) only once released.
  ``fail_ioctl(name, err, count=None)``   the ioctl ``name`` (a key of
      ``IOCTL_NAMES``' values, e.g. "CLAIMINTERFACE") fails with ``err``,
      ``count`` times or always; ``clear_ioctl_failures()``.
  ``deny_access()``   the node gets mode 000, so open() fails with EACCES for a
      process without CAP_DAC_OVERRIDE (see ``access_denied``).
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
  ``outputs``   every OUT report seen, in order.
  ``errors``    exceptions raised inside the ioctl handler (should stay empty).
  ``wait_for(pred, timeout) -> bool``   waits until ``pred()`` holds; the
      handler thread updates the state above, so poll it through this.
  ``devnode``   path of the current node, e.g. /dev/bus/usb/001/002.
Environment
  ``env(extra=None) -> dict``   environment for a child process: os.environ with
      UMOCKDEV_DIR and the preload, plus the variables in ``extra`` (and
      ASAN_OPTIONS=verify_asan_link_order=0, so that sanitizer builds run too).
  ``close()``   removes the device.
"""

import errno
import fcntl
import os
import struct
import threading
import time

import gi

gi.require_version("UMockdev", "1.0")
from gi.repository import GLib, UMockdev  # noqa: E402

VENDOR, PRODUCT = 0x04D8, 0xFCE2
EP_IN, EP_OUT = 0x81, 0x01
IN_SIZE, OUT_SIZE = 8, 20
BUSNUM = 1
FIRST_DEVNUM = 2
HUB_SYSPATH = "/devices/pci0000:00/0000:00:14.0/usb1"
SYSPATH = HUB_SYSPATH + "/1-1"


def _ioc(direction, nr, size):
    return (direction << 30) | (size << 16) | (ord("U") << 8) | nr


_NONE, _W, _R = 0, 1, 2
CONTROL = _ioc(_R | _W, 0, 24)
RESETEP = _ioc(_R, 3, 4)
SETINTERFACE = _ioc(_R, 4, 8)
SETCONFIGURATION = _ioc(_R, 5, 4)
GETDRIVER = _ioc(_W, 8, 260)
SUBMITURB = _ioc(_R, 10, 56)
DISCARDURB = _ioc(_NONE, 11, 0)
REAPURB = _ioc(_W, 12, 8)
REAPURBNDELAY = _ioc(_W, 13, 8)
CLAIMINTERFACE = _ioc(_R, 15, 4)
RELEASEINTERFACE = _ioc(_R, 16, 4)
CONNECTINFO = _ioc(_W, 17, 8)
IOCTL = _ioc(_R | _W, 18, 16)
RESET = _ioc(_NONE, 20, 0)
CLEAR_HALT = _ioc(_R, 21, 4)
DISCONNECT = _ioc(_NONE, 22, 0)
CONNECT = _ioc(_NONE, 23, 0)
GET_CAPABILITIES = _ioc(_R, 26, 4)
DISCONNECT_CLAIM = _ioc(_R, 27, 264)
GET_SPEED = _ioc(_NONE, 31, 0)

IOCTL_NAMES = {
    CONTROL: "CONTROL", RESETEP: "RESETEP", SETINTERFACE: "SETINTERFACE",
    SETCONFIGURATION: "SETCONFIGURATION", GETDRIVER: "GETDRIVER",
    SUBMITURB: "SUBMITURB", DISCARDURB: "DISCARDURB", REAPURB: "REAPURB",
    REAPURBNDELAY: "REAPURBNDELAY", CLAIMINTERFACE: "CLAIMINTERFACE",
    RELEASEINTERFACE: "RELEASEINTERFACE", CONNECTINFO: "CONNECTINFO", IOCTL: "IOCTL",
    RESET: "RESET", CLEAR_HALT: "CLEAR_HALT", GET_CAPABILITIES: "GET_CAPABILITIES",
    DISCONNECT_CLAIM: "DISCONNECT_CLAIM", GET_SPEED: "GET_SPEED",
}
# Per-report traffic: counted, kept out of the log.
_URB_TRAFFIC = {"SUBMITURB", "REAPURB", "REAPURBNDELAY"}

# ZERO_PACKET, BULK_CONTINUATION, NO_PACKET_SIZE_LIM, BULK_SCATTER_GATHER,
# REAP_AFTER_DISCONNECT: what a current xHCI port offers, minus mmap.
CAPABILITIES = 0x1F
URB_TYPE_INTERRUPT = 1
MAX_URB_LENGTH = 16384
_URB = struct.Struct("<BBxxiIxxxxQiiiiiIQ")  # struct usbdevfs_urb on 64-bit Linux

DEVICE_DESCRIPTOR = bytes([
    18, 1, 0x00, 0x02, 0, 0, 0, 8, 0xD8, 0x04, 0xE2, 0xFC, 0x00, 0x01, 1, 2, 0, 1])
_REPORT_DESCRIPTOR_LEN = 34
CONFIG_DESCRIPTOR = bytes([
    9, 2, 41, 0, 1, 1, 0, 0x80, 50,                      # configuration 1
    9, 4, 0, 0, 2, 3, 0, 0, 0,                           # interface 0, HID
    9, 0x21, 0x11, 0x01, 0, 1, 0x22, _REPORT_DESCRIPTOR_LEN, 0,
    7, 5, EP_IN, 3, IN_SIZE, 0, 1,                       # interrupt IN
    7, 5, EP_OUT, 3, OUT_SIZE, 0, 1,                     # interrupt OUT
])


# The root hub stays when the pendant goes, as on a real machine: /dev/bus/usb must
# exist for libusb_init to succeed, and the pendant's parent must be a device.
HUB_DESCRIPTORS = bytes([
    18, 1, 0x00, 0x02, 9, 0, 1, 64, 0x6B, 0x1D, 0x02, 0x00, 0x06, 0x06, 3, 2, 1, 1,
    9, 2, 25, 0, 1, 1, 0, 0xE0, 0,
    9, 4, 0, 0, 1, 9, 0, 0, 0,
    7, 5, 0x81, 3, 4, 0, 12,
])


def _record(syspath, devnode, props, attrs, descriptors):
    """A umockdev record: text attributes end in a newline, as sysfs's do."""
    lines = ["P: " + syspath, "N: " + devnode[len("/dev/"):],
             "E: SUBSYSTEM=usb", "E: DEVNAME=" + devnode, "E: DEVTYPE=usb_device"]
    lines += ["E: %s=%s" % kv for kv in props.items()]
    lines += ["A: %s=%s\\n" % kv for kv in attrs.items()]
    lines.append("H: descriptors=" + descriptors.hex())
    return "\n".join(lines) + "\n"


def _usb_record(syspath, devnum, vendor, product, descriptors, extra=None):
    devnode = "/dev/bus/usb/%03d/%03d" % (BUSNUM, devnum)
    props = {"BUSNUM": "%03d" % BUSNUM, "DEVNUM": "%03d" % devnum,
             "PRODUCT": "%x/%x/100" % (vendor, product)}
    attrs = {"idVendor": "%04x" % vendor, "idProduct": "%04x" % product,
             "bcdDevice": "0100", "busnum": BUSNUM, "devnum": devnum,
             "bConfigurationValue": 1, "bNumConfigurations": 1, "bNumInterfaces": " 1",
             "dev": "189:%d" % (devnum - 1)}
    attrs.update(extra or {})
    return _record(syspath, devnode, props, attrs, descriptors)


def _u32(data, offset=0):
    return struct.unpack_from("<I", bytes(data), offset)[0]


class _Urb:
    """One submitted URB, with the client memory it lives in."""

    def __init__(self, owner, addr, data):
        (self.type, self.endpoint, _status, _flags, _buffer, self.length,
         _actual, _start, _packets, _errors, _signr, _context) = _URB.unpack(
             bytes(data.retrieve()))
        self.owner = owner      # the IoctlClient (one open file) that submitted it
        self.addr = addr        # its address in the client: DISCARDURB's key
        self.data = data        # IoctlData of the struct itself
        self.buf = None         # IoctlData of its buffer
        self.payload = b""      # what an IN URB brings back
        self.status = 0
        self.actual = 0

    @property
    def is_in(self):
        return bool(self.endpoint & 0x80)

    def finish(self, status, payload=b""):
        self.status = status
        if self.is_in:
            self.payload = bytes(payload[: self.length])
            self.actual = len(self.payload)
        else:
            self.actual = self.length if status == 0 else 0


class _Plug:
    """One appearance of the pendant on the bus: its node, handler and URBs."""

    def __init__(self, pendant, devnum):
        self.p = pendant
        self.devnum = devnum
        self.devnode = "/dev/bus/usb/%03d/%03d" % (BUSNUM, devnum)
        self.gone = False
        self.config = 1
        self.driver = "usbhid" if pendant.driver_bound else None
        self.claims = {}          # interface -> client holding it
        self.pending_in = []      # IN URBs waiting for input
        self.in_flight_out = []   # OUT URBs held by hold_out()
        self.done = []            # finished URBs, reaped in this order
        self.blocked_reaps = []   # REAPURB callers waiting for a finished URB
        self._add_to_sysfs()
        self._make_fifo()
        self.handler = UMockdev.IoctlBase()
        self.handler.connect("handle-ioctl", self._on_ioctl)
        pendant.testbed.attach_ioctl(self.devnode, self.handler)

    # --- sysfs and node -------------------------------------------------

    def _add_to_sysfs(self):
        # Adding the device sends its "add" uevent.
        self.p.testbed.add_from_string(_usb_record(
            SYSPATH, self.devnum, VENDOR, PRODUCT, DEVICE_DESCRIPTOR + CONFIG_DESCRIPTOR,
            {"devpath": 1, "speed": 12}))

    def _make_fifo(self):
        path = self.p.root + self.devnode
        os.unlink(path)
        os.mkfifo(path, 0o664)
        self.fifo_path = path
        self.fifo = os.open(path, os.O_RDWR | os.O_NONBLOCK)
        # One page: a single byte in it makes the pipe full, so "not writable".
        fcntl.fcntl(self.fifo, 1031, 4096)  # F_SETPIPE_SZ
        self.writable = True
        self._set_writable(False)

    def _set_writable(self, want):
        """Writable exactly while a finished URB waits: that is what poll() reports."""
        if want == self.writable:
            return
        if want:
            os.read(self.fifo, 4096)
        else:
            os.write(self.fifo, b"\0")
        self.writable = want

    def _sync_fifo(self):
        self._set_writable(bool(self.done))

    def remove(self):
        """The device leaves the bus: in-flight URBs end, the node and sysfs go."""
        self.gone = True
        for urb in self.pending_in + self.in_flight_out:
            urb.finish(-errno.ESHUTDOWN)
            self.done.append(urb)
        self.pending_in, self.in_flight_out = [], []
        self._wake_reapers()
        self._sync_fifo()
        self.p.testbed.uevent("/sys" + SYSPATH, "remove")
        self.p.testbed.remove_device("/sys" + SYSPATH)

    def close(self):
        os.close(self.fifo)

    # --- dispatch -------------------------------------------------------

    def _on_ioctl(self, _handler, client):
        request = client.get_request()
        name = IOCTL_NAMES.get(request, "0x%08x" % request)
        with self.p.cond:
            self.prune()
            try:
                self._dispatch(client, name)
            except GLib.Error:
                if client.get_connected():
                    raise
                # The client died in the middle of its ioctl: nobody to answer.
            except Exception as exc:  # a broken handler must not hang the client
                self.p.errors.append(exc)
                client.complete(-1, errno.EIO)
            self.p.cond.notify_all()
        return True

    def _dispatch(self, client, name):
        self.p.counts[name] = self.p.counts.get(name, 0) + 1
        method = getattr(self, "_do_" + name, None)
        if method is None:
            self.p.log.append((name, None))
            return client.complete(-1, errno.ENOTTY)
        if self.gone and name not in ("REAPURB", "REAPURBNDELAY"):
            return client.complete(-1, errno.ENODEV)
        injected = self.p._take_failure(name)
        if injected:
            self.p.log.append((name, errno.errorcode.get(injected, injected)))
            return client.complete(-1, injected)
        method(client)

    def prune(self):
        """Forgets clients that closed the node (lock held).

        Closing releases the interfaces and kills the URBs of that file, as usbfs
        does. umockdev 0.17 never emits client-vanished, so it is checked here.
        """
        for ifno, holder in list(self.claims.items()):
            if not holder.get_connected():
                del self.claims[ifno]
                self.driver = None
        alive = lambda urbs: [u for u in urbs if u.owner.get_connected()]
        self.pending_in = alive(self.pending_in)
        self.in_flight_out = alive(self.in_flight_out)
        self.done = alive(self.done)
        self.blocked_reaps = [c for c in self.blocked_reaps if c.get_connected()]
        self._sync_fifo()

    @staticmethod
    def _arg_u32(client):
        return _u32(client.get_arg().resolve(0, 4).retrieve())

    @staticmethod
    def _ok(client, result=0):
        client.complete(result, 0)

    # --- device and interface ioctls --------------------------------------

    def _do_GET_CAPABILITIES(self, client):
        self.p.log.append(("GET_CAPABILITIES", None))
        data = client.get_arg().resolve(0, 4)
        data.update(0, list(struct.pack("<I", CAPABILITIES)))
        self._ok(client)

    def _do_GET_SPEED(self, client):
        self.p.log.append(("GET_SPEED", None))
        self._ok(client, 2)  # USB_SPEED_FULL

    def _do_GETDRIVER(self, client):
        data = client.get_arg().resolve(0, 260)
        ifno = _u32(data.retrieve())
        self.p.log.append(("GETDRIVER", ifno))
        if ifno != 0 or self.driver is None:
            return client.complete(-1, errno.ENODATA)
        data.update(4, list(self.driver.encode() + b"\0"))
        self._ok(client)

    def _do_IOCTL(self, client):
        data = client.get_arg().resolve(0, 16)
        ifno, code = struct.unpack_from("<iI", bytes(data.retrieve()))
        if code == DISCONNECT:
            self.p.log.append(("DISCONNECT", ifno))
            if ifno != 0 or self.driver in (None, "usbfs"):
                return client.complete(-1, errno.ENODATA)
            self.driver = None
            return self._ok(client)
        if code == CONNECT:
            self.p.log.append(("CONNECT", ifno))
            if ifno == 0 and self.driver is None and self.p.driver_bound:
                self.driver = "usbhid"
            return self._ok(client)
        self.p.log.append(("IOCTL", code))
        client.complete(-1, errno.ENOTTY)

    def _do_SETCONFIGURATION(self, client):
        value = self._arg_u32(client)
        self.p.log.append(("SETCONFIGURATION", value))
        if self.driver is not None:
            return client.complete(-1, errno.EBUSY)  # an interface is claimed
        if value not in (0, 1):
            return client.complete(-1, errno.EINVAL)
        self.config = value
        self.p.testbed.set_attribute("/sys" + SYSPATH, "bConfigurationValue",
                                     "%s\n" % (value or ""))
        self._ok(client)

    def _do_CLAIMINTERFACE(self, client):
        ifno = self._arg_u32(client)
        self.p.log.append(("CLAIMINTERFACE", ifno))
        if ifno != 0 or self.config != 1:
            return client.complete(-1, errno.ENOENT)
        if self.claims.get(0) == client:
            return self._ok(client)
        if self.driver is not None:
            return client.complete(-1, errno.EBUSY)
        self.claims[0] = client
        self.driver = "usbfs"
        self._ok(client)

    def _do_RELEASEINTERFACE(self, client):
        ifno = self._arg_u32(client)
        self.p.log.append(("RELEASEINTERFACE", ifno))
        if self.claims.get(ifno) != client:
            return client.complete(-1, errno.EINVAL)
        del self.claims[ifno]
        self.driver = None
        self._ok(client)

    def _do_SETINTERFACE(self, client):
        ifno, alt = struct.unpack("<II", bytes(client.get_arg().resolve(0, 8).retrieve()))
        self.p.log.append(("SETINTERFACE", (ifno, alt)))
        if ifno != 0 or alt != 0:
            return client.complete(-1, errno.EINVAL)
        self._ok(client)

    def _do_CLEAR_HALT(self, client):
        self.p.log.append(("CLEAR_HALT", self._arg_u32(client)))
        self._ok(client)

    def _do_RESETEP(self, client):
        self.p.log.append(("RESETEP", self._arg_u32(client)))
        self._ok(client)

    def _do_RESET(self, client):
        self.p.log.append(("RESET", None))
        self._ok(client)

    def _do_CONNECTINFO(self, client):
        self.p.log.append(("CONNECTINFO", None))
        client.get_arg().resolve(0, 8).update(0, list(struct.pack("<IB3x", self.devnum, 0)))
        self._ok(client)

    def _do_CONTROL(self, client):
        data = client.get_arg().resolve(0, 24)
        req_type, req, value, _index, length = struct.unpack_from("<BBHHH", bytes(data.retrieve()))
        self.p.log.append(("CONTROL", (req_type, req, value)))
        answer = self._control_answer(req_type, req, value)
        if answer is None:
            return client.complete(-1, errno.EPIPE)
        answer = answer[:length]
        if answer:
            data.resolve(16, len(answer)).update(0, list(answer))
        self._ok(client, len(answer))

    def _control_answer(self, req_type, req, value):
        if req_type == 0x80 and req == 8:           # GET_CONFIGURATION
            return bytes([self.config])
        if req_type == 0x80 and req == 6:           # GET_DESCRIPTOR
            return {1: DEVICE_DESCRIPTOR, 2: CONFIG_DESCRIPTOR}.get(value >> 8)
        return None

    # --- URBs -------------------------------------------------------------

    def _do_SUBMITURB(self, client):
        arg = client.get_arg()
        addr = struct.unpack("<Q", bytes(arg.retrieve()))[0]
        urb = _Urb(client, addr, arg.resolve(0, _URB.size))
        if urb.type != URB_TYPE_INTERRUPT or urb.endpoint not in (EP_IN, EP_OUT):
            return client.complete(-1, errno.EINVAL)
        if not 0 <= urb.length <= MAX_URB_LENGTH:
            return client.complete(-1, errno.EINVAL)
        if self.claims.get(0) != client:
            return client.complete(-1, errno.EINVAL)  # usbfs demands a claimed interface
        urb.buf = urb.data.resolve(16, urb.length) if urb.length else None
        self._ok(client)
        if urb.is_in:
            self.p.in_submitted += 1
            self.pending_in.append(urb)
            self.p._feed_inputs(self)
        else:
            self.p.out_submitted += 1
            self._accept_out(urb)

    def _accept_out(self, urb):
        urb.payload = bytes(urb.buf.retrieve()) if urb.buf else b""
        if self.p._take_fault("stall_out"):
            urb.finish(-errno.EPIPE)
            return self._finish(urb)
        if self.p.holding_out:
            self.in_flight_out.append(urb)
            return
        self.deliver_out(urb)

    def deliver_out(self, urb):
        """The pendant takes the report: only now does it count as received."""
        self.p.outputs.append(urb.payload)
        self.p.unread.append(urb.payload)
        urb.finish(0)
        self._finish(urb)

    def _finish(self, urb):
        self.done.append(urb)
        self._wake_reapers()
        self._sync_fifo()

    def _do_DISCARDURB(self, client):
        addr = struct.unpack("<Q", bytes(client.get_arg().retrieve()))[0]
        for queue in (self.pending_in, self.in_flight_out):
            for urb in queue:
                if urb.addr == addr and urb.owner == client:
                    self.p.log.append(("DISCARDURB", urb.endpoint))
                    queue.remove(urb)
                    urb.finish(-errno.ENOENT)
                    self._ok(client)
                    return self._finish(urb)
        self.p.log.append(("DISCARDURB", None))
        client.complete(-1, errno.EINVAL)   # already finished: the caller reaps it

    def _do_REAPURBNDELAY(self, client):
        if not self._reap_into(client):
            client.complete(-1, errno.ENODEV if self.gone else errno.EAGAIN)

    def _do_REAPURB(self, client):
        if not self._reap_into(client):
            if self.gone:
                return client.complete(-1, errno.ENODEV)
            self.blocked_reaps.append(client)

    def _wake_reapers(self):
        while self.blocked_reaps and (self.done or self.gone):
            client = self.blocked_reaps.pop(0)
            if not self._reap_into(client):
                client.complete(-1, errno.ENODEV)

    def _reap_into(self, client):
        """Hands the oldest finished URB of this client back, as usbfs does."""
        for urb in self.done:
            if urb.owner == client:
                break
        else:
            return False
        self.done.remove(urb)
        if urb.is_in and urb.payload:
            urb.buf.update(0, list(urb.payload))
        urb.data.update(4, list(struct.pack("<i", urb.status)))
        urb.data.update(28, list(struct.pack("<i", urb.actual)))
        # The argument points at a void * that gets the URB's address. Hanging the URB
        # (and its buffer) under it makes this call write them back as well.
        client.get_arg().resolve(0, 8).set_ptr(0, urb.data)
        self._ok(client)
        self._sync_fifo()
        return True


class Pendant:
    """The emulated pendant; see the module docstring for the API."""

    def __init__(self, driver_bound=False):
        self.driver_bound = driver_bound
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
        self._ioctl_failures = {}
        self.testbed = UMockdev.Testbed.new()
        self.root = self.testbed.get_root_dir()
        # Without this every ioctl on a real node (a tty, say) fails with ENOTTY.
        default = os.path.join(self.root, "ioctl", "_default")
        if os.path.exists(default):
            os.unlink(default)
        self.testbed.add_from_string(_usb_record(
            HUB_SYSPATH, 1, 0x1D6B, 0x0002, HUB_DESCRIPTORS, {"devpath": 0, "speed": 480}))
        self._devnum = FIRST_DEVNUM
        self._old_plugs = []
        self.plug = _Plug(self, self._devnum)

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
            self._feed_inputs(self.plug)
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
        self.put_input(report)
        return self.take_output(max(0.0, deadline - time.monotonic()))

    def _feed_inputs(self, plug):
        """Completes pending IN URBs from queued inputs and faults (lock held)."""
        while plug is not None and plug.pending_in:
            error = self._take_fault("in_error")
            if error:
                payload, status = b"", -error
            elif self._inputs:
                payload, status = self._inputs.pop(0), 0
                cut = self._take_fault("short")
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
            self._feed_inputs(self.plug)
            self.cond.notify_all()

    def _take_fault(self, name):
        return self._faults.pop(name, None)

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

    def clear_ioctl_failures(self):
        with self.cond:
            self._ioctl_failures.clear()

    def _take_failure(self, name):
        entry = self._ioctl_failures.get(name)
        if entry is None:
            return 0
        err, count = entry
        if count is not None:
            entry[1] -= 1
            if entry[1] <= 0:
                del self._ioctl_failures[name]
        return err

    def deny_access(self):
        os.chmod(self.plug.fifo_path, 0)
        self.access_denied = True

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
            self.plug = _Plug(self, self._devnum)
            self.cond.notify_all()

    @property
    def plugged(self):
        return self.plug is not None and not self.plug.gone
