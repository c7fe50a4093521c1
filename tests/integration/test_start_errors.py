"""Every way the start can fail, made to happen for real, each compared with the man
page's list of error lines: one line of ours, status 1, nothing left in the HAL, and
a start that works once the cause is gone."""

import errno
import os
import re
import signal
from pathlib import Path

import pytest

import hal as hallib
from reports import Pad, release

MAN = Path(__file__).resolve().parents[2] / "doc" / "lumtra.1"
BUILD = Path(os.environ.get("LUMTRA_BUILD", Path(__file__).resolve().parents[2] / "build"))
FAULTS = BUILD / "tools" / "libusb_faults.so"


def man_error_lines():
    """The error lines of EXIT STATUS, continuation lines joined, as printed text with
    the page's placeholders (\\fIPID\\fP) kept as <PID>."""
    text = MAN.read_text().split("\n.SH EXIT STATUS\n", 1)[1].split("\n.SH ", 1)[0]
    block = text.split("\n.nf\n", 1)[1].split("\n.fi\n", 1)[0]
    lines = []
    for raw in block.splitlines():
        raw = raw.replace("\\-", "-")
        raw = re.sub(r"\\fI(.*?)\\fP", r"<\1>", raw)
        if raw.startswith(" ") and lines:
            lines[-1] += " " + raw.strip()
        else:
            lines.append(raw)
    return lines


def matches(man_line, printed):
    parts = re.split(r"<[A-Z]+>", man_line)
    return re.fullmatch(".+".join(re.escape(p) for p in parts), printed) is not None


class Ctx:
    """What a fault needs: the pendant, the HAL, and a way to start lumtra."""

    def __init__(self, pendant, hal, start_lumtra):
        self.pendant, self.hal, self.start = pendant, hal, start_lumtra
        self.env = None
        self.args = []


def name_held_by_us(c):
    c.hal.occupy("lumtra")
    return {"pid": os.getpid()}


def name_left_by_a_killed_lumtra(c):
    killed = c.start()
    killed.send_signal(signal.SIGKILL)
    killed.wait(5)
    assert c.hal.exists("lumtra"), "a killed lumtra cannot remove itself"
    return {"pid": killed.pid}


def hal_memory_full(c, keep_filler):
    """Takes all of the HAL's shared memory with pins of a component of the test's own.
    Let go of, its component entry is free again but the memory is not."""
    filler = hallib.component("filler")
    n = 0
    try:
        while True:
            filler.newpin("p%06d" % n, hallib.HAL_FLOAT, hallib.HAL_OUT)
            n += 1
    except Exception:
        pass
    assert n > 100
    if keep_filler:
        c.hal._held.append(filler)
    else:
        filler.exit()
    return {}


def pin_taken(c):
    c.hal.occupy_pin("lumtra.is-connected")
    return {}


def libusb_call_fails(call):
    def fault(c):
        c.env = {"LD_PRELOAD": str(FAULTS), "LUMTRA_LIBUSB_FAIL": call}
        return {}
    return fault


def unknown_argument(arg):
    def fault(c):
        c.args = [arg]
        return {"arg": arg}
    return fault


def ioctl_fails(name, err):
    def fault(c):
        c.pendant.fail_ioctl(name, err)
        return {}
    return fault


def lift_held(c, held):
    for comp in list(c.hal._held):
        release(c.hal, comp)


def lift_ioctl(c, held):
    c.pendant.clear_ioctl_failures()


def replug(c, held):
    c.pendant.unplug()
    c.pendant.replug()


def no_environment(c, held):
    c.env = None
    c.args = []


BUSY = "LIBUSB_ERROR_BUSY (in use by another program: run lumtra --check)"

# id, fault, the line printed (given what the fault returned), how to lift the fault or
# None where nothing short of a HAL restart can, whether the name stays taken.
CASES = [
    ("unknown-argument", unknown_argument("--bogus"),
     lambda h: "unknown argument '--bogus': lumtra takes no configuration (see lumtra --help)",
     no_environment, False),
    ("hal-init-no-memory", lambda c: hal_memory_full(c, keep_filler=True),
     lambda h: "hal_init failed", None, False),
    ("name-loaded", name_held_by_us,
     lambda h: "hal_init failed: a component named lumtra is already loaded, by process %d;"
               " end it with 'halcmd unload lumtra' first" % h["pid"],
     lift_held, True),
    ("name-left-by-killed", name_left_by_a_killed_lumtra,
     lambda h: "hal_init failed: a component named lumtra was left in the HAL by process %d,"
               " which was killed; clear it with 'halrun -U' or by restarting LinuxCNC"
               % h["pid"],
     None, True),
    ("hal-malloc", lambda c: hal_memory_full(c, keep_filler=False),
     lambda h: "unable to allocate HAL shared memory", None, False),
    ("pin-taken", pin_taken, lambda h: "unable to create pin lumtra.is-connected",
     lift_held, False),
    ("libusb-init", libusb_call_fails("libusb_init"),
     lambda h: "libusb_init failed: LIBUSB_ERROR_NO_MEM", no_environment, False),
    ("alloc-transfer", libusb_call_fails("libusb_alloc_transfer"),
     lambda h: "cannot allocate USB transfers", no_environment, False),
    ("device-list", libusb_call_fails("libusb_get_device_list"),
     lambda h: "cannot list USB devices: LIBUSB_ERROR_NO_MEM", no_environment, False),
    ("no-access", lambda c: c.pendant.deny_access() or {},
     lambda h: "cannot open pendant 04d8:fce2 on bus 1 device 2: LIBUSB_ERROR_ACCESS"
               " (no permission: run lumtra --check)",
     replug, False),
    ("config-busy", ioctl_fails("SETCONFIGURATION", errno.EBUSY),
     lambda h: "cannot set configuration 1 of the pendant: " + BUSY, lift_ioctl, False),
    ("config-fails", ioctl_fails("SETCONFIGURATION", errno.EIO),
     lambda h: "cannot set configuration 1 of the pendant: LIBUSB_ERROR_OTHER", lift_ioctl,
     False),
    ("claim-busy", ioctl_fails("CLAIMINTERFACE", errno.EBUSY),
     lambda h: "cannot claim interface 0 of the pendant: " + BUSY, lift_ioctl, False),
]


def test_every_error_line_of_the_man_page_is_made_by_a_case():
    page = man_error_lines()
    assert len(page) == len(set(page)) >= 12
    made = {}
    for case_id, _fault, line, _lift, _stays in CASES:
        text = line({"pid": 4242, "arg": "--bogus"})
        found = [m for m in page if matches(m, "lumtra: ERROR: " + text)]
        assert len(found) == 1, (case_id, text, found)
        made.setdefault(found[0], case_id)
    assert set(page) - set(made) == set(), "error lines no case makes"


@pytest.mark.parametrize("fault, line, lift, name_stays",
                         [pytest.param(*case[1:], id=case[0]) for case in CASES])
def test_start_up_failure_prints_its_line_and_leaves_the_hal_clean(
        pendant, hal, start_lumtra, run_lumtra, fault, line, lift, name_stays):
    c = Ctx(pendant, hal, start_lumtra)
    held = fault(c)
    before = set(hal.pins())
    failed = run_lumtra(env=c.env, args=c.args)
    assert failed.returncode == 1, failed.describe()
    printed = "lumtra: ERROR: " + line(held)
    # One line of ours and nothing else, not even the HAL library's own word on it.
    assert failed.stderr == printed + "\n"
    assert any(matches(m, printed) for m in man_error_lines()), printed
    # Nothing of the failed start stays behind: no component of its own, no pin.
    assert hal.exists("lumtra") == name_stays
    assert set(hal.pins()) == before
    if lift is None:
        return

    lift(c, held)
    second = start_lumtra(env=c.env, args=c.args)
    assert pendant.wait_in_pending(5), second.describe()
    assert hal.get("lumtra.is-connected") == 1
    assert len(Pad(pendant).send()) == 20
