"""The pendant's side of usbfs: one umockdev ioctl handler per plug-in.

Runs in umockdev's worker thread; every call takes the Pendant's lock, so the
test's thread sees a consistent state.

A client is the file of one open() of the node. umockdev carries each one's ioctls
over a Unix socket of its own, whose far end closes when the client closes the node
or its process ends; that end is what tells here that the file is gone (see
``Plug.prune``), since umockdev's own word on it (IoctlClient.get_connected) can
come late or never.
"""

import errno
import fcntl
import os
import select
import socket
import struct
import time

import gi

gi.require_version("UMockdev", "1.0")
from gi.repository import GLib, UMockdev  # noqa: E402

from usbfs import (  # noqa: E402
    BUSNUM, CAPABILITIES, CONFIG_DESCRIPTOR, CONNECT, DEVICE_DESCRIPTOR, DISCONNECT, EP_IN,
    EP_OUT, IOCTL_NAMES, MAX_URB_LENGTH, PRODUCT, SYSPATH, URB_STRUCT, URB_TYPE_INTERRUPT,
    VENDOR, u32, usb_record,
)


class _Urb:
    """One submitted URB, with the client memory it lives in."""

    def __init__(self, owner, addr, data):
        (self.type, self.endpoint, _status, _flags, _buffer, self.length,
         _actual, _start, _packets, _errors, _signr, _context) = URB_STRUCT.unpack(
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


class Plug:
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
        self.sock_path = pendant.root + "/ioctl" + self.devnode   # umockdev listens there
        self.ends = {}            # client -> (fd, inode) of our end of its socket
        self.seen_ends = set()    # inodes of every such end taken so far
        self.closed = set()       # clients whose file is closed: forgotten for good
        # The node answers before the "add" uevent announces it, as udev announces a
        # device only once its node is there: a client woken by the event opens it at once.
        self._make_fifo()
        self.handler = UMockdev.IoctlBase()
        self.handler.connect("client-connected", self._on_connected)
        self.handler.connect("handle-ioctl", self._on_ioctl)
        pendant.testbed.attach_ioctl(self.devnode, self.handler)
        self._add_to_sysfs()

    # --- sysfs and node -------------------------------------------------

    def _add_to_sysfs(self):
        # Adding the device sends its "add" uevent.
        self.p.testbed.add_from_string(usb_record(
            SYSPATH, self.devnum, VENDOR, PRODUCT, DEVICE_DESCRIPTOR + CONFIG_DESCRIPTOR,
            {"devpath": 1, "speed": 12}, node=False))

    def _make_fifo(self):
        path = self.p.root + self.devnode
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.lexists(path):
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

    # --- clients ----------------------------------------------------------

    def _on_connected(self, _handler, client):
        """Finds our end of the socket umockdev has just accepted for client.

        umockdev accepts one connection at a time and says so before it accepts the
        next, so the one end of this node's socket not taken yet is this client's.
        """
        with self.p.cond:
            new = [end for end in self._socket_ends() if end[1] not in self.seen_ends]
            if len(new) != 1:
                self.p.errors.append(RuntimeError(
                    "%d new ends of %s's socket for one client" % (len(new), self.devnode)))
                return
            self.ends[client] = new[0]
            self.seen_ends.add(new[0][1])

    def _socket_ends(self):
        """(fd, inode) of each accepted connection on this node's socket, in this process."""
        found = []
        for name in os.listdir("/proc/self/fd"):
            try:
                fd = int(name)
                if not os.readlink("/proc/self/fd/" + name).startswith("socket:"):
                    continue
                copy = socket.socket(fileno=os.dup(fd))
            except OSError:
                continue                     # closed meanwhile, or not ours to read
            with copy:
                try:
                    if (copy.family == socket.AF_UNIX and copy.getsockname() == self.sock_path
                            and not copy.getsockopt(socket.SOL_SOCKET, socket.SO_ACCEPTCONN)):
                        found.append((fd, os.fstat(copy.fileno()).st_ino))
                except OSError:
                    pass
        return found

    def _closed(self, client):
        """The client's file is closed: its process ended or it closed the node.

        The far end of its socket goes with that file, and our end reads the hang-up
        at once. umockdev's connected turns false only once its own thread has read
        that end, which it never does for a client that died in the middle of a call
        that reads or writes the client's memory: it waits for that call's end.
        """
        if client in self.closed or not client.get_connected():
            return True
        end = self.ends.get(client)
        if end is None:
            return False
        fd, inode = end
        try:
            if os.fstat(fd).st_ino != inode:
                return True                  # umockdev closed it: the number is another's
        except OSError:
            return True
        watch = select.poll()
        watch.register(fd, select.POLLRDHUP)
        return bool(watch.poll(0))

    # --- dispatch -------------------------------------------------------

    def _on_ioctl(self, _handler, client):
        request = client.get_request()
        name = IOCTL_NAMES.get(request, "0x%08x" % request)
        with self.p.cond:
            self.prune()
            try:
                self.p.hold_here(name)
                self._dispatch(client, name)
            except GLib.Error as exc:
                # A client that died in the middle of its ioctl has nobody to answer.
                if not self._closed(client):
                    self._fail(client, exc)
                self.prune()
            except Exception as exc:  # a broken handler must not hang the client
                self._fail(client, exc)
            self.p.cond.notify_all()
        return True

    def _fail(self, client, exc):
        self.p.errors.append(exc)
        try:
            client.complete(-1, errno.EIO)
        except GLib.Error:
            pass

    def _dispatch(self, client, name):
        self.p.counts[name] = self.p.counts.get(name, 0) + 1
        method = getattr(self, "_do_" + name, None)
        if method is None:
            self.p.log.append((name, None))
            return client.complete(-1, errno.ENOTTY)
        if self.gone and name not in ("REAPURB", "REAPURBNDELAY"):
            return client.complete(-1, errno.ENODEV)
        injected = self.p.take_failure(name)
        if injected:
            self.p.log.append((name, errno.errorcode.get(injected, injected)))
            return client.complete(-1, injected)
        method(client)

    def prune(self):
        """Forgets clients whose file is closed (lock held).

        Closing releases the interfaces and kills the URBs of that file, as usbfs
        does at once when a process ends, however it ends.
        """
        gone = set()
        for client in set(self.claims.values()) | {u.owner for u in self.urbs()} | set(
                self.blocked_reaps) | set(self.ends):
            if client not in self.closed and self._closed(client):
                gone.add(client)
        for ifno, holder in list(self.claims.items()):
            if holder in gone:
                del self.claims[ifno]
                self.driver = None
        alive = lambda urbs: [u for u in urbs if u.owner not in gone]
        self.pending_in = alive(self.pending_in)
        self.in_flight_out = alive(self.in_flight_out)
        self.done = alive(self.done)
        self.blocked_reaps = [c for c in self.blocked_reaps if c not in gone]
        for client in gone:
            self.ends.pop(client, None)
        self.closed |= gone
        self._sync_fifo()

    def urbs(self):
        return self.pending_in + self.in_flight_out + self.done

    @staticmethod
    def _arg_u32(client):
        return u32(client.get_arg().resolve(0, 4).retrieve())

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
        ifno = u32(data.retrieve())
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
            # As the kernel's device_attach: 1 when a driver took the interface, else 0.
            # On a real bus the driver's probe talks to the device first, which can
            # take most of a second: the caller waits for all of it.
            if self.p.probe_seconds:
                time.sleep(self.p.probe_seconds)
            if ifno == 0 and self.driver is None and self.p.driver_bound:
                self.driver = "usbhid"
                return self._ok(client, 1)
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
        urb = _Urb(client, addr, arg.resolve(0, URB_STRUCT.size))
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
            self.p.feed_inputs(self)
        else:
            self.p.out_submitted += 1
            self._accept_out(urb)

    def _accept_out(self, urb):
        urb.payload = bytes(urb.buf.retrieve()) if urb.buf else b""
        if self.p.take_fault("stall_out"):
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


