"""Every way the start can fail, made to happen for real, each compared with the man
page's list of error lines: one line of ours, status 1, nothing left in the HAL, and
a start that works once the cause is gone. A pendant that is there but refused is no
failure of the component's: it stays ready and connects once the refusal ends."""

import errno
import os
import re
import signal
import time
from pathlib import Path

import pytest

import hal as hallib
from link_reports import counter, exchange, mpg_jog
from reports import Pad, release

MAN = Path(__file__).resolve().parents[2] / "doc" / "lumtra.1"
BUILD = Path(os.environ.get("LUMTRA_BUILD", Path(__file__).resolve().parents[2] / "build"))
FAULTS = BUILD / "tools" / "libusb_faults.so"


def man_lines(section):
    """The lines of the first .nf block of ``section``, continuation lines joined, as
    printed text with the page's placeholders (\\fIPID\\fP) kept as <PID>."""
    text = MAN.read_text().split("\n.SH %s\n" % section, 1)[1].split("\n.SH ", 1)[0]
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


def man_error_lines():
    return man_lines("EXIT STATUS")


def man_refusal_lines():
    return man_lines("PENDANT LOST AND FOUND")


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


def record_without_check(c):
    c.args = ["--record", "/nonexistent/check.rec"]
    return {}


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
    ("record-without-check", record_without_check,
     lambda h: "--record FILE goes with --check: the running component writes its recordings"
               " on SIGUSR1 (see lumtra --help)",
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
]


def test_every_error_line_of_the_man_page_is_made_by_a_case():
    page = man_error_lines()
    refusals = man_refusal_lines()
    assert len(page) == len(set(page)) >= 9 and len(refusals) == len(set(refusals)) >= 3
    assert len(page) + len(refusals) >= 12
    made = {}
    printed = [(case_id, "lumtra: ERROR: " + line({"pid": 4242, "arg": "--bogus"}))
               for case_id, _fault, line, _lift, _stays in CASES]
    printed += [(case_id, line + REFUSAL_END) for case_id, _fault, line, _lift in REFUSALS]
    for case_id, text in printed:
        found = [m for m in page + refusals if matches(m, text)]
        assert len(found) == 1, (case_id, text, found)
        made.setdefault(found[0], case_id)
    assert set(page + refusals) - set(made) == set(), "lines no case makes"
    # A refusal is no failure: none of its lines is among those of status 1.
    assert not [m for m in refusals if "ERROR:" in m.split(":", 2)[1]]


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


# A pendant that is there but refused: the component is ready without it, says why in
# one line, and tries again every second and at every arrival.
CONNECTED = "lumtra.is-connected"
FOUND_LINE = "lumtra: pendant connected\n"
REFUSAL_END = "; trying again"
ACCESS = ("lumtra: cannot open pendant 04d8:fce2 on bus 1 device 2: LIBUSB_ERROR_ACCESS"
          " (no permission: run lumtra --check)")
CONFIG = "lumtra: cannot set configuration 1 of the pendant: "
CLAIM = "lumtra: cannot claim interface 0 of the pendant: "
OTHER = "LIBUSB_ERROR_OTHER"
OUTPUTS = (["lumtra.jog.%d.%s" % (a, w) for a in range(4) for w in ("plus", "minus")]
           + ["lumtra.axis.%d.jog-enable" % a for a in range(4)]
           + ["lumtra.machine.on", "lumtra.estop.reset", "lumtra.program.run", CONNECTED])


def allow_access(c, held):
    c.pendant.allow_access()


# id, fault, the line printed, how the refusal ends while lumtra runs.
REFUSALS = [
    ("no-access-rule-applied", lambda c: c.pendant.deny_access() or {}, ACCESS, allow_access),
    ("no-access-replugged", lambda c: c.pendant.deny_access() or {}, ACCESS, replug),
    ("config-busy", ioctl_fails("SETCONFIGURATION", errno.EBUSY), CONFIG + BUSY, lift_ioctl),
    ("config-fails", ioctl_fails("SETCONFIGURATION", errno.EIO), CONFIG + OTHER, lift_ioctl),
    ("claim-busy", ioctl_fails("CLAIMINTERFACE", errno.EBUSY), CLAIM + BUSY, lift_ioctl),
    ("claim-fails", ioctl_fails("CLAIMINTERFACE", errno.EIO), CLAIM + OTHER, lift_ioctl),
]


def refused_at_start(pendant, hal, start_lumtra, fault, line):
    c = Ctx(pendant, hal, start_lumtra)
    held = fault(c)
    lumtra = start_lumtra()
    assert lumtra.wait_output(line + REFUSAL_END + "\n", 3), lumtra.describe()
    return c, held, lumtra


@pytest.mark.parametrize("fault, line, lift",
                         [pytest.param(*case[1:], id=case[0]) for case in REFUSALS])
def test_a_refused_pendant_at_start_is_tried_again_until_it_connects(
        pendant, hal, start_lumtra, fault, line, lift):
    c, held, lumtra = refused_at_start(pendant, hal, start_lumtra, fault, line)
    time.sleep(2.2)                              # two more tries, and no more lines
    assert lumtra.alive(), lumtra.describe()
    assert lumtra.stderr == line + REFUSAL_END + "\n"
    assert [hal.get(pin) for pin in OUTPUTS] == [0] * len(OUTPUTS)
    assert not pendant.outputs

    lift(c, held)
    lifted = time.monotonic()
    first = exchange(pendant, mpg_jog(77), timeout=4)
    took = time.monotonic() - lifted
    assert took < 2.0, took
    # Opened as after a loss: the first report only takes the wheel's position.
    assert counter(first) == 0 and hal.get("lumtra.jog-counts") == 0
    assert hal.get(CONNECTED) == 1
    assert counter(exchange(pendant, mpg_jog(80))) == 1
    assert hal.get("lumtra.jog-counts") == 3
    assert lumtra.wait_output(FOUND_LINE, 1)
    assert lumtra.stderr == line + REFUSAL_END + "\n" + FOUND_LINE
    print("refusal lifted to first output report: %.3f s" % took)


# How a refusal is made while lumtra runs, what it prints, and the failed ioctl that
# shows each try of it (None: the open fails in the kernel, unseen by the pendant).
def refuse_open(c):
    c.pendant.deny_access()


def refuse_ioctl(name, err):
    """The new refusal is in place before the one before it ends, so that no try in
    between finds the pendant free."""
    def make(c):
        c.pendant.fail_ioctl(name, err)
        c.pendant.clear_ioctl_failures(except_for=[name])
        if c.pendant.access_denied:
            c.pendant.allow_access()
    return make


KINDS = {
    "access": (refuse_open, ACCESS, None),
    "config-busy": (refuse_ioctl("SETCONFIGURATION", errno.EBUSY), CONFIG + BUSY,
                    ("SETCONFIGURATION", "EBUSY")),
    "config-io": (refuse_ioctl("SETCONFIGURATION", errno.EIO), CONFIG + OTHER,
                  ("SETCONFIGURATION", "EIO")),
    "claim-busy": (refuse_ioctl("CLAIMINTERFACE", errno.EBUSY), CLAIM + BUSY,
                   ("CLAIMINTERFACE", "EBUSY")),
    "claim-io": (refuse_ioctl("CLAIMINTERFACE", errno.EIO), CLAIM + OTHER,
                 ("CLAIMINTERFACE", "EIO")),
}


# Refusals one after the other, each for two tries; and the lines printed, one per
# change of refusal. "access" can only come first: a root lumtra keeps its right to
# open any node unless it starts without it.
@pytest.mark.parametrize("kinds, lines", [
    (["claim-busy"], 1),
    (["access", "claim-busy", "config-io"], 3),
    (["claim-busy", "claim-io"], 2),
    (["claim-busy", "config-busy", "claim-busy"], 3),
    (["access", "config-io", "config-io"], 2),
], ids=["one-refusal", "three-kinds", "same-step-other-error", "back-to-the-first",
        "same-again"])
def test_each_refusal_is_said_once_a_new_one_again(pendant, hal, start_lumtra, kinds,
                                                   lines):
    c = Ctx(pendant, hal, start_lumtra)
    KINDS[kinds[0]][0](c)
    lumtra = start_lumtra()
    expected = []
    for n, kind in enumerate(kinds):
        make, line, seen = KINDS[kind]
        if n > 0:
            make(c)
        if seen is None:
            time.sleep(2.2)
        else:
            mark = len(pendant.log)
            assert pendant.wait_for(lambda: pendant.log[mark:].count(seen) >= 2, 4), \
                (kind, pendant.log[mark:])
        if not expected or expected[-1] != line:
            expected.append(line)
    assert len(expected) == lines
    assert lumtra.stderr == "".join(l + REFUSAL_END + "\n" for l in expected)
    assert hal.get(CONNECTED) == 0

    pendant.clear_ioctl_failures()
    if pendant.access_denied:
        pendant.allow_access()
    assert hal.wait_value(CONNECTED, 1, timeout=2), lumtra.describe()
    assert lumtra.wait_output(FOUND_LINE, 1)


def test_refusals_are_tried_about_once_a_second(pendant, hal, start_lumtra):
    pendant.fail_ioctl("CLAIMINTERFACE", errno.EBUSY)
    lumtra = start_lumtra()
    assert pendant.wait_for(lambda: ("CLAIMINTERFACE", "EBUSY") in pendant.log, 3)
    time.sleep(3.5)
    tries = pendant.log.count(("CLAIMINTERFACE", "EBUSY"))
    assert 3 <= tries <= 6, tries
    assert lumtra.stderr.count(REFUSAL_END) == 1


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP],
                         ids=["TERM", "INT", "HUP"])
@pytest.mark.parametrize("fault, line, lift",
                         [pytest.param(*case[1:], id=case[0]) for case in REFUSALS
                          if case[0] in ("no-access-rule-applied", "config-fails", "claim-busy")])
def test_a_stop_while_refused_ends_in_order(pendant, hal, start_lumtra, signum, fault,
                                            line, lift):
    c, held, lumtra = refused_at_start(pendant, hal, start_lumtra, fault, line)
    for sig, pin in [("end-connected", CONNECTED), ("end-jog", "lumtra.jog.0.plus")]:
        hal.halcmd("net", sig, pin)
    time.sleep(0.3)
    start = time.monotonic()
    lumtra.send_signal(signum)
    assert lumtra.wait(2) == 0, lumtra.describe()
    took = time.monotonic() - start
    assert took < 0.5, took
    assert not hal.exists("lumtra") and not hal.pins("lumtra.") and not hal.pins("stepsize-")
    assert hal.get("end-connected") == 0 and hal.get("end-jog") == 0
    assert lumtra.stderr == line + REFUSAL_END + "\n"
    print("%s while refused: ended after %.3f s" % (signal.Signals(signum).name, took))
