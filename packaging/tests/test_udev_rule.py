"""packaging/udev/60-lumtra.rules, run by the real udev rule engine
(udevadm test) against devices that umockdev makes up, with the rule
installed in a private mount namespace only.

Run as root: /usr/bin/python3 -m pytest packaging/tests
"""

import grp
import os
import shutil
import subprocess

import pytest

RULE = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))), "udev", "60-lumtra.rules")
SYSPATH = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1"

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="needs root for a mount namespace"),
    pytest.mark.skipif(not (shutil.which("udevadm") and shutil.which("umockdev-run")),
                       reason="needs udevadm and umockdev-run"),
]


def device(vendor, product, devtype):
    return "\n".join([
        "P: " + SYSPATH[len("/sys"):],
        "N: bus/usb/001/002",
        "E: DEVNAME=/dev/bus/usb/001/002",
        "E: DEVTYPE=" + devtype,
        "E: SUBSYSTEM=usb",
        "E: PRODUCT=%x/%x/0" % (int(vendor, 16), int(product, 16)),
        "E: MAJOR=189",
        "E: MINOR=1",
        "A: idVendor=" + vendor,
        "A: idProduct=" + product,
        "",
    ])


def rule_lines(tmp_path, description):
    """What udevadm test reports for the device, from our rule file alone."""
    rules = tmp_path / "rules.d"
    rules.mkdir()
    shutil.copy(RULE, rules)
    dev = tmp_path / "device.umockdev"
    dev.write_text(description)
    script = ('mount --bind "$0" /etc/udev/rules.d && '
              'exec umockdev-run -d "$1" -- udevadm test --action=add "$2"')
    r = subprocess.run(["unshare", "--mount", "sh", "-c", script, str(rules), str(dev), SYSPATH],
                       capture_output=True, text=True, timeout=60)
    out = r.stdout + r.stderr
    assert "60-lumtra.rules" in out, out  # the rule file was read at all
    ours = [l.split("60-lumtra.rules:", 1)[1].split(None, 1)[1] for l in out.splitlines()
            if "/etc/udev/rules.d/60-lumtra.rules:" in l]
    # systemd 257 (Debian 13) indents the properties it lists; 252 does not.
    tags = [l.split("=", 1)[1] for l in out.splitlines() if l.strip().startswith("CURRENT_TAGS=")]
    return ours, tags


def test_the_pendant_gets_plugdev_0660_and_uaccess(tmp_path):
    ours, tags = rule_lines(tmp_path, device("04d8", "fce2", "usb_device"))
    plugdev = str(grp.getgrnam("plugdev").gr_gid)
    assert sorted(ours) == sorted(["GROUP " + plugdev, "MODE 0660"])
    assert tags and ":uaccess:" in tags[-1]


@pytest.mark.parametrize("vendor,product,devtype", [
    ("04d8", "fce3", "usb_device"),      # another product of the same vendor
    ("04d9", "fce2", "usb_device"),      # the same product id of another vendor
    ("04d8", "fce2", "usb_interface"),   # the pendant's interface, not the device node
])
def test_other_devices_are_left_alone(tmp_path, vendor, product, devtype):
    ours, tags = rule_lines(tmp_path, device(vendor, product, devtype))
    assert ours == []
    assert not any(":uaccess:" in t for t in tags)
