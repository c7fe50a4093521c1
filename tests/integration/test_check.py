"""lumtra --check against the emulated pendant: each thing that keeps the pendant from
being opened, said in its own lines; the live view and the summary of a working one;
bad input shown as bad; the answers on the display; the orderly end; no HAL at all."""

import errno
import grp
import os
import pwd
import re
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
    """Ends the check by ``signum`` and returns its status; it must end within half a
    second, whatever it was waiting for."""
    assert not hal.exists("lumtra")
    start = time.monotonic()
    child.send_signal(signum)
    status = child.wait(5)
    took = time.monotonic() - start
    assert status is not None, child.describe()
    assert took < 0.5, took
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
