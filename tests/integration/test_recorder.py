"""The flight recorder: SIGUSR1 writes the running component's last minute of reports
to a fresh, private file and says where; lumtra --check --record writes the check's; a
write that cannot be made says why and the component goes on."""

import os
import re
import signal
import stat
import time

import pytest

from reports import Pad

WRITTEN = re.compile(r"lumtra: recording of (\d+) events written to (\S+)\n")
NOT_WRITTEN = re.compile(r"lumtra: recording not written: (.*)\n")
EVENT = re.compile(r"^(\d+\.\d{6}) (in|out|pins|lost|connected|silent|bad)\b *(.*)$")
HEX = re.compile(r"^((?:[0-9a-f]{2} )*[0-9a-f]{2})(?:  |$)")


def take_recording(lumtra, seen=0):
    """SIGUSR1, then the path of the recording that the (seen + 1)th line names."""
    lumtra.send_signal(signal.SIGUSR1)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        lines = WRITTEN.findall(lumtra.stderr) + NOT_WRITTEN.findall(lumtra.stderr)
        if len(lines) > seen:
            found = WRITTEN.findall(lumtra.stderr)
            assert len(found) > seen, lumtra.stderr
            return found[seen][1]
        time.sleep(0.02)
    pytest.fail("no recording line:\n" + lumtra.describe())


def events(path):
    """[(time in s, direction, bytes or None, rest)] of a recording's event lines."""
    found = []
    with open(path) as f:
        for text in f:
            if text.startswith("#"):
                continue
            m = EVENT.match(text.rstrip("\n"))
            assert m, "not an event line: %r" % text
            raw = HEX.match(m.group(3)) if m.group(2) in ("in", "out") else None
            found.append((float(m.group(1)), m.group(2),
                          bytes.fromhex(raw.group(1)) if raw else None, m.group(3)))
    return found


def scripted(pendant):
    """A short run through the jog, a double click and the pages; the outputs."""
    pad = Pad(pendant, asw=1, msw=1)
    sent, outs = [], []
    for changes in ([{}] + [dict(wheel=w) for w in (1, 2, 3, 5)] + [dict(asw=2), dict(msw=2),
                    dict(press=1, velocity=1000), dict(press=0), dict(msw=6, asw=1),
                    dict(dclick=True), dict(dclick=False), dict(en=True), dict(en=False)]):
        outs.append(pad.send(**changes))
        sent.append(pad.report())
    return sent, outs


@pytest.mark.parametrize("where", ["runtime", "cache", "home"])
def test_sigusr1_writes_each_report_to_a_fresh_private_file(where, tmp_path, pendant,
                                                           start_lumtra):
    env = {"XDG_RUNTIME_DIR": "", "XDG_CACHE_HOME": "", "HOME": str(tmp_path / "home")}
    os.mkdir(tmp_path / "home", 0o700)
    if where == "runtime":
        os.mkdir(tmp_path / "run", 0o700)
        env["XDG_RUNTIME_DIR"] = str(tmp_path / "run")
        folder = tmp_path / "run"
    elif where == "cache":
        env["XDG_CACHE_HOME"] = str(tmp_path / "cache")
        folder = tmp_path / "cache" / "lumtra"
    else:
        folder = tmp_path / "home" / ".cache" / "lumtra"
    lumtra = start_lumtra(env=env)
    sent, outs = scripted(pendant)
    first = take_recording(lumtra)
    second = take_recording(lumtra, 1)
    assert first != second
    for path in (first, second):
        assert os.path.dirname(path) == str(folder)
        assert re.fullmatch(r"lumtra-\d{8}-\d{6}-%d-\d+\.rec" % lumtra.pid,
                            os.path.basename(path)), path
        st = os.lstat(path)
        assert stat.S_ISREG(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o600, oct(st.st_mode)
        assert st.st_uid == os.geteuid()
    assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700 or where == "runtime"
    recorded = events(first)
    assert [e[2] for e in recorded if e[1] == "in"] == sent
    assert [e[2] for e in recorded if e[1] == "out"] == outs
    header = open(first).read().split("\n# time ")[0]
    assert "# lumtra 0.1.0 flight recording" in header
    assert "04d8:fce2 on bus 1 device 2" in header
    assert "0x81 IN interrupt 8 bytes interval 1" in header
    assert lumtra.alive()
