"""What the pendant and its bus look like from user space: usbfs ioctls and sysfs.

Numbers and layouts are those of <linux/usbdevice_fs.h> on 64-bit Linux.
"""

import struct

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

# ZERO_PACKET, BULK_CONTINUATION, NO_PACKET_SIZE_LIM, BULK_SCATTER_GATHER,
# REAP_AFTER_DISCONNECT: what a current xHCI port offers, minus mmap.
CAPABILITIES = 0x1F
URB_TYPE_INTERRUPT = 1
MAX_URB_LENGTH = 16384
URB_STRUCT = struct.Struct("<BBxxiIxxxxQiiiiiIQ")  # struct usbdevfs_urb on 64-bit Linux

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


def _record(syspath, devnode, props, attrs, descriptors, node):
    """A umockdev record: text attributes end in a newline, as sysfs's do. Without
    ``node`` umockdev makes no device node: the caller has made its own."""
    lines = ["P: " + syspath] + (["N: " + devnode[len("/dev/"):]] if node else []) + [
             "E: SUBSYSTEM=usb", "E: DEVNAME=" + devnode, "E: DEVTYPE=usb_device"]
    lines += ["E: %s=%s" % kv for kv in props.items()]
    lines += ["A: %s=%s\\n" % kv for kv in attrs.items()]
    lines.append("H: descriptors=" + descriptors.hex())
    return "\n".join(lines) + "\n"


def usb_record(syspath, devnum, vendor, product, descriptors, extra=None, node=True):
    devnode = "/dev/bus/usb/%03d/%03d" % (BUSNUM, devnum)
    props = {"BUSNUM": "%03d" % BUSNUM, "DEVNUM": "%03d" % devnum,
             "PRODUCT": "%x/%x/100" % (vendor, product)}
    attrs = {"idVendor": "%04x" % vendor, "idProduct": "%04x" % product,
             "bcdDevice": "0100", "busnum": BUSNUM, "devnum": devnum,
             "bConfigurationValue": 1, "bNumConfigurations": 1, "bNumInterfaces": " 1",
             "dev": "189:%d" % (devnum - 1)}
    attrs.update(extra or {})
    return _record(syspath, devnode, props, attrs, descriptors, node)


def u32(data, offset=0):
    return struct.unpack_from("<I", bytes(data), offset)[0]

