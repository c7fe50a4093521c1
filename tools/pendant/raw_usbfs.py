"""A usbfs client without libusb, for what libusb itself never does.

libusb reaps with REAPURBNDELAY after poll(); a program may as well block in
REAPURB, discard a URB and reap it, or discard one that is gone. This runs that
scenario on the node given as argument and prints one line per step:

  reaped STATUS ACTUAL HEX     blocking REAPURB of an IN URB that the test completes
  discard 0                    DISCARDURB of a pending IN URB
  reaped STATUS ACTUAL HEX     its reap (STATUS -2: ENOENT, killed)
  discard ERRNO                DISCARDURB of that URB again (22: EINVAL)
"""

import ctypes
import os
import sys

from usbfs import CLAIMINTERFACE, DISCARDURB, EP_IN, IN_SIZE, REAPURB, RELEASEINTERFACE
from usbfs import SUBMITURB, URB_TYPE_INTERRUPT


_libc = ctypes.CDLL(None, use_errno=True)
_libc.ioctl.argtypes = [ctypes.c_int, ctypes.c_ulong, ctypes.c_void_p]


def ioctl(fd, request, pointer):
    """ioctl with a pointer argument (fcntl.ioctl only takes a C int or a buffer)."""
    if _libc.ioctl(fd, request, pointer) < 0:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err))


class Urb(ctypes.Structure):
    _fields_ = [("type", ctypes.c_ubyte), ("endpoint", ctypes.c_ubyte),
                ("status", ctypes.c_int), ("flags", ctypes.c_uint),
                ("buffer", ctypes.c_void_p), ("buffer_length", ctypes.c_int),
                ("actual_length", ctypes.c_int), ("start_frame", ctypes.c_int),
                ("number_of_packets", ctypes.c_int), ("error_count", ctypes.c_int),
                ("signr", ctypes.c_uint), ("usercontext", ctypes.c_void_p)]


def submit_in(fd, buf):
    urb = Urb(type=URB_TYPE_INTERRUPT, endpoint=EP_IN, buffer=ctypes.addressof(buf),
              buffer_length=len(buf))
    ioctl(fd, SUBMITURB, ctypes.addressof(urb))
    return urb


def reap(fd, urb, buf):
    where = ctypes.c_void_p()
    ioctl(fd, REAPURB, ctypes.addressof(where))
    assert where.value == ctypes.addressof(urb), "reaped another URB"
    print("reaped", urb.status, urb.actual_length, buf.raw[: urb.actual_length].hex(), flush=True)


def discard(fd, urb):
    try:
        ioctl(fd, DISCARDURB, ctypes.addressof(urb))
        print("discard 0", flush=True)
    except OSError as exc:
        print("discard", exc.errno, flush=True)


def main(node):
    fd = os.open(node, os.O_RDWR)
    interface = ctypes.c_uint(0)
    ioctl(fd, CLAIMINTERFACE, ctypes.addressof(interface))
    buf = ctypes.create_string_buffer(IN_SIZE)
    urb = submit_in(fd, buf)
    reap(fd, urb, buf)
    urb = submit_in(fd, buf)
    discard(fd, urb)
    reap(fd, urb, buf)
    discard(fd, urb)
    ioctl(fd, RELEASEINTERFACE, ctypes.addressof(interface))
    os.close(fd)


if __name__ == "__main__":
    main(sys.argv[1])
