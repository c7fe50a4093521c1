"""lumtra --check against the emulated pendant: each thing that keeps the pendant from
being opened, said in its own lines; the live view and the summary of a working one;
bad input shown as bad; the answers on the display; the orderly end; no HAL at all."""

import errno
import grp
import os
import pwd
import re
import shlex
import signal
import time

import pytest

from reports import Pad, line, report

CHECK = ["--check"]
OPENED = "lumtra --check: pendant 04d8:fce2 on bus 1 device 2 opened\n"


def name_of_uid(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return str(uid)


def name_of_gid(gid):
    try:
        return grp.getgrgid(gid).gr_name
    except KeyError:
        return str(gid)


@pytest.fixture
def check(start_lumtra):
    """lumtra --check started and reading reports, its output into a file (no terminal)."""
    def start(wait_open=True):
        child = start_lumtra(wait_ready=False, args=CHECK)
        if wait_open:
            assert child.wait_output("reading its reports", 5, stream="stdout"), child.describe()
        return child
    return start


def stdout_lines(child):
    return child.stdout.splitlines()


def live_lines(child):
    return [l for l in stdout_lines(child) if l.startswith("mode ")]


def finish(child, pendant, hal, signum=signal.SIGINT):
    """Ends the check by ``signum`` and returns its status; it must end promptly,
    whatever it was waiting for (by design within 0.35 s; the bound leaves room for a
    loaded machine)."""
    assert not hal.exists("lumtra")
    start = time.monotonic()
    child.send_signal(signum)
    status = child.wait(5)
    took = time.monotonic() - start
    assert status is not None, child.describe()
    assert took < 1.5, took
    return status


def test_no_pendant_is_said_at_once(pendant, hal, run_lumtra):
    pendant.unplug()
    start = time.monotonic()
    done = run_lumtra(args=CHECK)
    took = time.monotonic() - start
    assert done.returncode == 1
    assert done.stdout == ("lumtra --check: no pendant 04d8:fce2 on any USB bus: check its cable "
                           "and plug; lsusb -d 04d8:fce2 lists it when the computer sees it\n")
    assert took < 2.0, took
    assert not hal.exists("lumtra")


def test_a_denied_node_is_named_with_owner_group_mode_and_the_fix(pendant, hal, run_lumtra):
    pendant.deny_access()
    done = run_lumtra(args=CHECK)
    assert done.returncode == 1, done.describe()
    st = os.stat(pendant.plug.fifo_path)
    user = name_of_uid(os.geteuid())
    owner, group = name_of_uid(st.st_uid), name_of_gid(st.st_gid)
    lines = done.stdout.splitlines()
    assert lines[0] == ("lumtra --check: pendant 04d8:fce2 on bus 1 device 2: %s may not open "
                        "/dev/bus/usb/001/002: LIBUSB_ERROR_ACCESS" % user)
    mine = " (this user)" if st.st_uid == os.geteuid() else ""
    assert lines[1] == "  node /dev/bus/usb/001/002: owner %s%s, group %s, mode 0000" % (
        owner, mine, group)
    account = pwd.getpwuid(os.geteuid())
    if st.st_gid not in os.getgrouplist(account.pw_name, account.pw_gid):
        assert lines[2] == "  group %s: %s is not a member" % (group, user)
    elif st.st_gid not in os.getgroups() + [os.getegid()]:
        assert lines[2] == ("  group %s: %s is a member, but this login does not have it yet"
                            % (group, user))
    else:
        assert lines[2] == "  group %s: %s is a member, and this login has it" % (group, user)
    assert lines[3].startswith("  udev rule 60-lumtra.rules: ")
    assert lines[4].startswith("  fix: ")
    assert len(lines) == 5
    assert ("CLAIMINTERFACE", 0) not in pendant.log
    assert not hal.exists("lumtra")


def test_a_pendant_held_by_another_program_names_it(pendant, hal, bare_loop, run_lumtra):
    holder = bare_loop()
    assert pendant.wait_in_pending(5), holder.describe()
    done = run_lumtra(args=CHECK)
    assert done.returncode == 1, done.describe()
    lines = done.stdout.splitlines()
    assert lines[0] == ("lumtra --check: pendant 04d8:fce2 on bus 1 device 2 is in use by "
                        "another program (cannot set configuration 1 of the pendant: "
                        "LIBUSB_ERROR_BUSY)")
    assert lines[1].startswith("  /dev/bus/usb/001/002 is held by: ")
    assert "bare_loop (pid %d)" % holder.pid in lines[1]
    assert lines[2].startswith("  fix: end that program")
    assert len(lines) == 3
    # The holder keeps the pendant: the check took nothing from it.
    assert pendant.send(report(wheel=1)) is not None
    assert not hal.exists("lumtra")


LIVE = re.compile(
    r"mode (?P<msw>\d+) (?P<mode>[^|]+) \| axis (?P<asw>\d+) (?P<axis>\S+) \| "
    r"EN (?P<en>[01]) dclick (?P<dclick>[01]) \| e-stop (?P<es>[01]) \| "
    r"offline (?P<ol>[01]) \| jog (?P<press>[01]) value (?P<value>\d+) \| "
    r"(?:clock (?P<half>[01]) \| )?wheel (?P<count>-?\d+) last (?P<step>[+-]\d+)"
    r"(?P<rest>.*)$")


def live(text):
    found = LIVE.match(text)
    assert found, text
    return found.groupdict()


def wait_live(child, count, timeout=3.0):
    """Waits until the check has written ``count`` live lines; the last one."""
    deadline = time.monotonic() + timeout
    while len(live_lines(child)) < count:
        assert time.monotonic() < deadline, child.describe() + child.stdout
        time.sleep(0.01)
    return live(live_lines(child)[count - 1])


# A hand working every control in turn: the change, what the display then says, and the
# live view's fields that show it (the mode as the component would select it).
WORKOUT = [
    (dict(msw=2), "MODE 2 Cont jog", dict(msw="2", mode="continuous jog")),
    (dict(msw=3), "MODE 3 Cont%jog", dict(msw="3", mode="percent jog")),
    (dict(msw=4), "MODE 4 Feed ovr", dict(msw="4", mode="feed override")),
    (dict(msw=5), "MODE 5 Zero axis", dict(msw="5", mode="zero axis")),
    (dict(msw=6), "MODE 6 Machine", dict(msw="6", mode="machine power")),
    (dict(asw=2), "AXIS 2 Y", dict(asw="2", axis="Y", mode="go to zero")),
    (dict(asw=3), "AXIS 3 Z", dict(asw="3", axis="Z", mode="rapid override")),
    (dict(asw=7), "AXIS 7 A", dict(asw="7", axis="A", mode="max velocity")),
    (dict(asw=4), "AXIS 4 program", dict(asw="4", axis="program", mode="program run")),
    (dict(asw=5), "AXIS 5 stop", dict(asw="5", axis="stop", mode="program stop")),
    (dict(asw=6), "AXIS 6 spindle", dict(asw="6", axis="spindle", mode="spindle toggle")),
    (dict(asw=0), "AXIS 0 -", dict(asw="0", axis="-", mode="no mode")),
    (dict(msw=1, asw=1), "MODE 1 MPG jog", dict(msw="1", asw="1", mode="MPG jog")),
    (dict(en=True), "EN 1", dict(en="1", mode="step size set")),
    (dict(dclick=True), "DCLICK 1", dict(dclick="1", mode="step percent set")),
    (dict(en=False, dclick=False), "EN 0", dict(en="0", dclick="0", mode="MPG jog")),
    (dict(es=True), "ESTOP 1", dict(es="1")),
    (dict(es=False), "ESTOP 0", dict(es="0")),
    (dict(ol=True), "OFFLINE 1", dict(ol="1", mode="offline")),
    (dict(ol=False), "OFFLINE 0", dict(ol="0", mode="MPG jog")),
    (dict(press=1, velocity=40000), "JOG 1 v 40000", dict(press="1", value="40000")),
    (dict(press=0), "JOG 0 v 40000", dict(press="0")),
    (dict(velocity=0), "JOG 0 v 0", dict(value="0")),
    (dict(wheel=3), "WHEEL +3 cnt 3", dict(count="3", step="+3")),
    (dict(wheel=254), "WHEEL -5 cnt -2", dict(count="-2", step="-5")),
]


@pytest.mark.pendant(driver_bound=True)
def test_every_control_shows_live_on_the_display_and_in_the_summary(pendant, hal, check):
    child = check()
    pad = Pad(pendant, msw=1, asw=1)
    out = pad.send()
    assert line(out) == "lumtra --check  "
    first = wait_live(child, 1)
    assert (first["msw"], first["mode"], first["asw"], first["axis"]) == (
        "1", "MPG jog", "1", "X")
    counters = [out[17]]
    for n, (changes, text, shown) in enumerate(WORKOUT, start=2):
        out = pad.send(**changes)
        assert line(out) == text.ljust(16), changes
        assert out[16] == out[18] == out[19] == 0
        counters.append(out[17])
        fields = wait_live(child, n)
        assert {k: fields[k] for k in shown} == shown, (changes, fields)
        assert not hal.exists("lumtra")
    assert counters == list(range(len(WORKOUT) + 1))
    # An unchanged report writes no new line, nor does the pendant's half-second clock,
    # which the display does not show either.
    pad.send()
    for half in (True, False, True):
        assert line(pad.send(half=half)) == "WHEEL -5 cnt -2 "
    time.sleep(0.2)
    lines = live_lines(child)
    assert len(lines) == len(WORKOUT) + 1, child.stdout
    assert all(live(l)["half"] is None for l in lines), lines

    assert finish(child, pendant, hal) == 0, child.describe()
    text = child.stdout
    summary = text[text.index("lumtra --check: summary\n"):].splitlines()
    reports = len(WORKOUT) + 5
    assert re.fullmatch(r"  report rate: [\d.]+ a second; gaps: shortest [\d.]+ ms, median "
                        r"[\d.]+ ms, longest [\d.]+ ms; reports not 8 bytes: 0", summary[-1])
    assert summary[1:-1] == [
        "  reports: %d received, %d answered, 0 bad (0 short, 0 long, 0 failed)" % (
            reports, reports),
        "  transfer errors: 0; output reports not taken: 0",
        "  mode selector at: 1 2 3 4 5 6",
        "  axis selector at: 0 1 2 3 4 5 6 7",
        "  modes: MPG jog, continuous jog, percent jog, feed override, zero axis, machine power,"
        " go to zero, rapid override, step size set, program run, program stop, spindle toggle,"
        " max velocity, step percent set, offline",
        "  changed: EN, double click, e-stop, offline, jog button, clock, jog value",
        "  never changed: none",
        "  wheel: turned both ways, count -2",
        "  pendant released, kernel driver given back",
    ]
    assert pendant.log.index(("RELEASEINTERFACE", 0)) < pendant.log.index(("CONNECT", 0))
    assert ("DISCONNECT", 0) in pendant.log
    assert pendant.wait_released(2)


def bad_short(pendant):
    pendant.short_next(3)
    pendant.put_input(report(wheel=90, msw=4, es=True))


def bad_long(pendant):
    pendant.put_input(report(wheel=90, msw=4, es=True) + b"\x01\x02")


def bad_failed(pendant):
    pendant.fail_next_in(errno.EPROTO)


@pytest.mark.parametrize("fault, event, counts", [
    (bad_short, "bad report: 3 bytes (short), not decoded", "1 short, 0 long, 0 failed"),
    (bad_long, "bad report: 10 bytes (long), not decoded", "0 short, 1 long, 0 failed"),
    (bad_failed, "bad report: transfer failed: LIBUSB_ERROR_IO", "0 short, 0 long, 1 failed"),
], ids=["short", "long", "failed"])
def test_bad_input_is_shown_as_bad_and_decoded_as_nothing(pendant, hal, check, fault, event,
                                                          counts):
    child = check()
    pad = Pad(pendant, msw=1, asw=1, wheel=10)
    pad.send()
    assert pendant.wait_in_pending(2)
    fault(pendant)
    assert child.wait_output(event, 3, stream="stdout"), child.stdout
    # Not answered, and nothing of it taken: the next good report changes nothing.
    assert pendant.take_output(0.3) is None
    assert line(pad.send()) == "lumtra --check  "
    time.sleep(0.2)
    lines = live_lines(child)
    assert len(lines) == 1 and live(lines[0])["es"] == "0", child.stdout
    assert finish(child, pendant, hal) == 0
    assert "  reports: 2 received, 2 answered, 1 bad (%s)\n" % counts in child.stdout
    errors = 1 if fault is bad_failed else 0
    assert "  transfer errors: %d; output reports not taken: 0\n" % errors in child.stdout
    assert "  changed: none\n" in child.stdout and "  wheel: never turned, count 0\n" in child.stdout


def test_a_pendant_that_takes_no_output_or_falls_silent_does_not_hang_it(pendant, hal, check):
    child = check()
    pad = Pad(pendant, msw=1, asw=1)
    pad.send()
    pendant.hold_out()
    pendant.put_input(pad.set(msw=2).report())
    assert child.wait_output("| outputs not taken", 3, stream="stdout"), child.stdout
    assert child.wait_output("| no report for 1 s", 3, stream="stdout"), child.stdout
    # One line when the pendant falls silent, not one for every second of it.
    time.sleep(1.5)
    silent = [l for l in live_lines(child) if "| no report for" in l]
    assert len(silent) == 1, child.stdout
    assert ("DISCARDURB", 0x01) in pendant.log
    pendant.release_out()
    assert finish(child, pendant, hal, signal.SIGTERM) == 0
    assert "  reports: 2 received, 1 answered, 0 bad" in child.stdout
    assert "  transfer errors: 0; output reports not taken: 1\n" in child.stdout
    assert "  pendant released\n" in child.stdout      # no kernel driver was taken


def test_a_check_that_answered_nothing_ends_with_status_1(pendant, hal, check):
    child = check()
    assert pendant.wait_in_pending(2)
    assert finish(child, pendant, hal) == 1
    assert child.stdout.endswith("  pendant released\n"
                                 "  report rate: too few reports to tell; reports not 8 bytes: 0\n")
    assert "  reports: 0 received, 0 answered" in child.stdout
    assert ("RELEASEINTERFACE", 0) in pendant.log and ("CONNECT", 0) not in pendant.log


def test_an_unplug_ends_the_check_with_its_summary(pendant, hal, check):
    child = check()
    Pad(pendant, msw=1, asw=1).send()
    pendant.unplug()
    assert child.wait(3) == 0, child.describe()
    assert "the pendant was unplugged\n" in child.stdout
    assert "  reports: 1 received, 1 answered" in child.stdout


def test_on_a_terminal_the_live_line_is_rewritten_in_place(pendant, hal, tmp_path):
    from test_vpendant import SESSION, Tmux
    from conftest import LUMTRA_BIN

    env = pendant.env()
    program = shlex.join(["env", "LD_PRELOAD=" + env["LD_PRELOAD"],
                          "UMOCKDEV_DIR=" + env["UMOCKDEV_DIR"], "timeout", "--foreground",
                          "60", str(LUMTRA_BIN), "--check"])
    # The shell survives the Ctrl-C that ends the check, to say how it ended.
    term = Tmux(tmp_path, "trap : INT; " + program + '; echo "exit status $?"; sleep 20')
    try:
        term.tmux("resize-window", "-t", SESSION, "-x", "200", "-y", "20")
        term.wait("reading its reports")
        pad = Pad(pendant, msw=1, asw=1)
        pad.send()
        term.wait(r"^mode 1 MPG jog \| axis 1 X")
        pad.send(msw=2)
        pad.turn(4)
        term.wait(r"^mode 2 continuous jog \| axis 1 X .* \| clock 0 \| wheel 4 last \+4 \| "
                  r"\d+ reports/s$")
        screen = term.screen()
        assert len(re.findall(r"^mode ", screen, re.M)) == 1, screen
        term.keys("C-c")
        term.wait(r"^exit status 0$")
        screen = term.screen()
        assert len(re.findall(r"^mode ", screen, re.M)) == 1, screen
        assert re.search(r"^mode 2 continuous jog .*\n^lumtra --check: summary$", screen,
                         re.M), screen
        assert "  wheel: turned up only, never down, count 4" in screen
    finally:
        term.close()
    assert pendant.wait_released(2)


RULE_DIRS = ["/etc/udev/rules.d", "/usr/lib/udev/rules.d", "/usr/local/lib/udev/rules.d"]


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root for a mount namespace of its own")
@pytest.mark.parametrize("rule_in, said, fix", [
    (None, "not installed (udev reads /etc/udev/rules.d and /usr/lib/udev/rules.d)",
     "install the lumtra package"),
    ("/etc/udev/rules.d", "installed in /etc/udev/rules.d", "the rule has not reached this node"),
    ("/usr/lib/udev/rules.d", "installed in /usr/lib/udev/rules.d",
     "the rule has not reached this node"),
    ("/usr/local/lib/udev/rules.d",
     "only in /usr/local/lib/udev/rules.d, which udev does not read",
     "sudo ln -s /usr/local/lib/udev/rules.d/60-lumtra.rules /etc/udev/rules.d/"),
], ids=["none", "etc", "usr-lib", "usr-local"])
def test_a_denied_node_says_where_the_udev_rule_is(pendant, hal, children, rule_in, said, fix):
    """The machine's own rule directories are covered by empty ones in a mount namespace
    of the check's own, with the rule put into one of them."""
    from conftest import LUMTRA_BIN
    from processes import command_for

    pendant.deny_access()
    setup = ["mount -t tmpfs tmpfs /usr/local", "mkdir -p /usr/local/lib/udev/rules.d"]
    setup += ["mount -t tmpfs tmpfs %s" % d for d in RULE_DIRS[:2]]
    if rule_in:
        setup.append("echo '# test' > %s/60-lumtra.rules" % rule_in)
    script = " && ".join(setup) + " && exec " + shlex.join(
        command_for(pendant, [str(LUMTRA_BIN), "--check"]))
    child = children.start(["unshare", "--mount", "sh", "-c", script], pendant.env(), "check")
    assert child.wait(10) == 1, child.describe()
    lines = child.stdout.splitlines()
    assert lines[3] == "  udev rule 60-lumtra.rules: " + said, child.stdout
    assert lines[4].startswith("  fix: " + fix), child.stdout
