"""The flight recorder: SIGUSR1 writes the running component's last minute of reports
to a fresh, private file and says where; lumtra --check --record writes the check's; a
write that cannot be made says why and the component goes on."""

import gzip
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time
from pathlib import Path

import pytest

from conftest import LUMTRA_BIN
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


REPO = Path(__file__).resolve().parents[2]
LUMTRA_VPENDANT = REPO / "vpendant" / "lumtra-vpendant"
PYTHON = "/usr/bin/python3"
REPLAYED = re.compile(r"replay: (\d+) of (\d+) input reports sent; answers: (\d+) as recorded, "
                      r"(\d+) different, (\d+) missing")
TIMING = re.compile(r"replay: gaps between reports, replayed against recorded: median error "
                    r"([\d.]+) ms, 99th percentile [\d.]+ ms, largest ([\d.]+) ms")


def without_test_pendant(**extra):
    """Our environment without the test's own emulated pendant nor a display: the
    replay brings its own pendant, and runs without a window."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_PRELOAD", "UMOCKDEV_DIR", "DISPLAY", "WAYLAND_DISPLAY")}
    env.update(extra)
    return env


def test_replay_into_the_same_lumtra_gives_the_recorded_answers_byte_for_byte(
        tmp_path, pendant, hal, start_lumtra):
    run = tmp_path / "run"
    os.mkdir(run, 0o700)
    lumtra = start_lumtra(env={"XDG_RUNTIME_DIR": str(run)})
    pad = Pad(pendant, asw=1, msw=1)
    # A scripted run at about the rate of a real pendant, every input the component
    # reads from the HAL left at its start value in both runs.
    script = ([{}] * 5 + [dict(wheel=w) for w in range(1, 12)] +
              [dict(asw=2), dict(msw=2), dict(press=1, velocity=1000), dict(press=1),
               dict(press=0), dict(msw=4, asw=1), dict(wheel=14), dict(wheel=13),
               dict(msw=6), dict(dclick=True), dict(dclick=True), dict(dclick=False),
               dict(half=True), dict(half=False), dict(asw=4), dict(en=True),
               dict(en=False)] + [{}] * 5)
    for changes in script:
        pad.send(**changes)
        time.sleep(0.02)
    recording = take_recording(lumtra)
    assert lumtra.stop() == 0
    recorded = events(recording)
    recorded_in = [e for e in recorded if e[1] == "in"]
    assert len(recorded_in) == len(script)
    replay = subprocess.run(
        ["timeout", "60", PYTHON, str(LUMTRA_VPENDANT), "--replay", recording, "--speed", "2",
         "--", str(LUMTRA_BIN)],
        env=without_test_pendant(XDG_RUNTIME_DIR=str(run)), stdin=subprocess.DEVNULL,
        capture_output=True, text=True, timeout=90)
    said = replay.stdout + replay.stderr
    assert replay.returncode == 0, said
    m = REPLAYED.search(said)
    assert m, said
    n = str(len(script))
    assert m.groups() == (n, n, n, "0", "0"), said
    median, largest = map(float, TIMING.search(said).groups())
    # Gaps of about 21 ms played at twice the speed; measured, not a limit of the
    # replay's: printed for the record.
    print("replay timing: median error %.2f ms, largest %.2f ms" % (median, largest))
    assert median < 5.0, said
    with open(os.environ.get("LUMTRA_REPLAY_LOG", os.devnull), "a") as log:
        log.write(said)


def test_replay_says_which_answer_differs_from_the_recording(tmp_path, hal):
    # One answer of a recording changed: the display of its fifth report.
    text = open(REPO / "doc" / "sample.rec").read()
    outs = [l for l in text.splitlines() if " out " in l and not l.startswith("#")]
    changed = outs[4].replace(" out 4d", " out 4e", 1)
    tampered = tmp_path / "tampered.rec"
    tampered.write_text(text.replace(outs[4], changed))
    replay = subprocess.run(
        ["timeout", "60", PYTHON, str(LUMTRA_VPENDANT), "--replay", str(tampered), "--speed",
         "4", "--", str(LUMTRA_BIN)],
        env=without_test_pendant(XDG_RUNTIME_DIR=str(tmp_path)), stdin=subprocess.DEVNULL,
        capture_output=True, text=True, timeout=90)
    said = replay.stdout + replay.stderr
    assert replay.returncode == 1, said
    total = len(outs)
    assert REPLAYED.search(said).groups() == (str(total), str(total), str(total - 1), "1", "0")
    assert "replay: report 5: recorded " + changed.split(" out ")[1][:59] in said, said


sys.path.insert(0, str(REPO / "vpendant"))
import replay  # noqa: E402  (the limits the replay reads a recording within)

SAMPLE = (REPO / "doc" / "sample.rec").read_bytes()
SAMPLE_LINES = SAMPLE.splitlines(keepends=True)
IN_LINES = [n for n, l in enumerate(SAMPLE_LINES, 1) if b" in  " in l]


def test_the_replay_s_limits_hold_the_longest_recording_lumtra_can_write():
    """The replay's bounds come from the recorder's: the ring's events, each event's text."""
    ring = (REPO / "src" / "record" / "ring.h").read_text()
    lines = (REPO / "src" / "record" / "lines.h").read_text()
    slots = int(re.search(r"RING_SLOTS = (\d+);", ring).group(1))
    text_max = int(re.search(r"EVENT_TEXT_MAX = (\d+);", lines).group(1))
    assert (replay.RING_SLOTS, replay.EVENT_TEXT_MAX) == (slots, text_max)
    # A full ring at the longest text an event can have, three lines an event, and a
    # header of under 8 kB (the pendant's description at most 1 kB, each other line 512).
    assert replay.FILE_MAX_BYTES > slots * (text_max - 1) + 8192
    assert replay.FILE_MAX_LINES > 3 * slots + 200
    assert replay.LINE_MAX > text_max
    # And the manual says them as they are.
    manual = re.sub(r"\s+", " ", (REPO / "doc" / "lumtra-vpendant.1").read_text())
    for limit in ("%s bytes" % format(replay.FILE_MAX_BYTES, ","),
                  "%s lines" % format(replay.FILE_MAX_LINES, ","),
                  "longer than %s bytes" % format(replay.LINE_MAX, ",")):
        assert limit in manual, limit


HEADER = [l for l in SAMPLE_LINES if l.startswith(b"#")]


STRINGS_LINE = next(n for n, l in enumerate(SAMPLE_LINES, 1) if l.startswith(b"# strings:"))
TOO_LONG = r"longer than any recording lumtra writes \(%d %s at most\)"

# (case, the file: its bytes, a command whose output is read through a named pipe, or a path;
#  what lumtra-vpendant must say of it)
BAD_RECORDINGS = [
    ("endless zeros", Path("/dev/zero"), r"/dev/zero:1: a binary file, not a recording \(a NUL"),
    ("compressed", lambda: gzip.compress(SAMPLE), r":1: a binary file, not a recording \(a NUL"),
    ("bytes that are no text", lambda: b"".join(SAMPLE_LINES[:3]) + bytes(range(0x80, 0x100)),
     r":4: a binary file, not a recording \(byte 0x80 is no text\)"),
    ("a line too long",
     lambda: SAMPLE.replace(b"# strings:", b"# strings:" + b" x" * 2100, 1),
     r":%d: a line longer than %d bytes: lumtra writes none so long" % (STRINGS_LINE,
                                                                        replay.LINE_MAX)),
    # The read stops in the middle of a two-byte character.
    ("a line too long, cut inside a character",
     lambda: SAMPLE_LINES[0] + "# ".encode() + "é".encode() * 3000 + b"\n" + SAMPLE,
     r":2: a line longer than %d bytes" % replay.LINE_MAX),
    ("a file too long", "sparse",
     r"bad.rec: %s: %d bytes$" % (TOO_LONG % (replay.FILE_MAX_BYTES, "bytes"),
                                   replay.FILE_MAX_BYTES + 1)),
    ("endless lines", ["yes", "# more"],
     r"stream.rec:%d: %s$" % (replay.FILE_MAX_LINES + 1, TOO_LONG % (replay.FILE_MAX_LINES,
                                                                     "lines"))),
    ("endless long lines", ["yes", "#" * 4000],
     r"stream.rec:\d+: %s$" % (TOO_LONG % (replay.FILE_MAX_BYTES, "bytes"))),
    ("truncated inside a line", lambda: SAMPLE[:-10],
     r":%d: truncated: its last line ends without a newline" % len(SAMPLE_LINES)),
    ("truncated between a report and its answer", lambda: b"".join(SAMPLE_LINES[:IN_LINES[-1]]),
     r":%d: truncated: the last input report has no answer after it" % IN_LINES[-1]),
    ("truncated in its header", lambda: b"".join(HEADER[:-1]),
     r"bad.rec: truncated: it ends inside its header$"),
    ("no events", lambda: b"".join(HEADER), r"bad.rec: no input reports in it$"),
]


def wait_with_usage(process, limit_s):
    """(status, peak resident kB) of a child that must end within limit_s."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            process.returncode = os.waitstatus_to_exitcode(status)
            return process.returncode, usage.ru_maxrss
        time.sleep(0.02)
    process.kill()
    process.wait()
    pytest.fail("still reading after %.0f s" % limit_s)


@pytest.mark.parametrize("case,made,said", BAD_RECORDINGS, ids=[c[0] for c in BAD_RECORDINGS])
def test_a_bad_recording_is_refused_at_once_with_what_is_wrong(tmp_path, case, made, said):
    path, feeder = tmp_path / "bad.rec", None
    if isinstance(made, Path):
        path = made
    elif made == "sparse":
        with open(path, "wb") as f:
            f.write(SAMPLE)
            f.truncate(replay.FILE_MAX_BYTES + 1)  # sparse: the size alone refuses it
    elif isinstance(made, list):
        # A named pipe, not /dev/stdin: a chroot's /dev may have no such link.
        path = tmp_path / "stream.rec"
        os.mkfifo(path)
        feeder = subprocess.Popen(["sh", "-c", 'exec "$@" >"$0"', str(path)] + made)
    else:
        path.write_bytes(made())
    with open(tmp_path / "said", "w+") as out:
        vp = subprocess.Popen([PYTHON, str(LUMTRA_VPENDANT), "--replay", str(path), "--",
                               str(LUMTRA_BIN)],
                              stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.STDOUT, env=without_test_pendant())
        try:
            status, peak_kb = wait_with_usage(vp, 30)
        finally:
            if feeder:
                # The replay's end ends the feeder with SIGPIPE; one that never got its
                # reader still waits in its open().
                try:
                    feeder.wait(10)
                except subprocess.TimeoutExpired:
                    feeder.kill()
                    feeder.wait()
        out.seek(0)
        text = out.read()
    assert status == 1, text
    lines = text.splitlines()
    assert len(lines) == 1 and lines[0].startswith("lumtra-vpendant: "), text
    assert re.search(said, lines[0]), text
    # One line at a time, a bounded one: the file is never held whole.
    assert peak_kb < 64 * 1024, "%s: %d kB resident" % (case, peak_kb)


def stamps_around_now(seconds=4):
    """The names' time stamps of the next few seconds (UTC), and of the last."""
    now = time.time()
    return [time.strftime("%Y%m%d-%H%M%S", time.gmtime(now + d)) for d in range(-1, seconds)]


def test_a_name_already_there_is_passed_over_and_never_written_through(tmp_path, pendant,
                                                                      start_lumtra):
    run = tmp_path / "run"
    os.mkdir(run, 0o700)
    victim = tmp_path / "victim"
    victim.write_text("untouched\n")
    lumtra = start_lumtra(env={"XDG_RUNTIME_DIR": str(run)})
    # Every name the first recording can take, planted as a link to another file.
    planted = [run / ("lumtra-%s-%d-1.rec" % (stamp, lumtra.pid)) for stamp in stamps_around_now()]
    for link in planted:
        os.symlink(victim, link)
    Pad(pendant, asw=1, msw=1).send()
    path = take_recording(lumtra)
    assert path.endswith("-%d-2.rec" % lumtra.pid), path
    assert stat.S_ISREG(os.lstat(path).st_mode)
    assert victim.read_text() == "untouched\n"
    assert all(os.path.islink(link) for link in planted)
    assert len(events(path)) > 0


def runtime_is_a_file(tmp_path):
    (tmp_path / "file").write_text("")
    return {"XDG_RUNTIME_DIR": str(tmp_path / "file")}, "%s/file: " % tmp_path, \
        "Not a directory"


def runtime_is_shared(tmp_path):
    os.mkdir(tmp_path / "shared")
    os.chmod(tmp_path / "shared", 0o1777)
    return {"XDG_RUNTIME_DIR": str(tmp_path / "shared")}, "%s/shared" % tmp_path, \
        "not a directory of this user's alone"


def cache_is_missing(tmp_path):
    return ({"XDG_RUNTIME_DIR": "", "XDG_CACHE_HOME": str(tmp_path / "no" / "such")},
            "cannot make %s/no/such" % tmp_path, "No such file or directory")


def no_home_at_all(tmp_path):
    return ({"XDG_RUNTIME_DIR": "", "XDG_CACHE_HOME": "", "HOME": ""}, "neither XDG_RUNTIME_DIR",
            "names a directory")


@pytest.mark.parametrize("case", [runtime_is_a_file, runtime_is_shared, cache_is_missing,
                                  no_home_at_all])
def test_a_recording_that_cannot_be_written_says_why_and_the_component_goes_on(
        case, tmp_path, pendant, hal, start_lumtra):
    env, where, why = case(tmp_path)
    lumtra = start_lumtra(env=env)
    pad = Pad(pendant, asw=1, msw=1)
    pad.send()
    lumtra.send_signal(signal.SIGUSR1)
    assert lumtra.wait_output("lumtra: recording not written: ", 10), lumtra.describe()
    said = NOT_WRITTEN.search(lumtra.stderr).group(1)
    assert where in said and why in said, said
    assert len(lumtra.stderr.splitlines()) == 1, lumtra.stderr
    # Nothing else lost: the reports are answered, the jog runs, the pins follow.
    out = pad.send(msw=2, asw=1, press=1, velocity=1000)
    assert len(out) == 20
    assert hal.wait_value("lumtra.jog.0.plus", True, 2)
    pad.send(press=0)
    assert hal.wait_value("lumtra.jog.0.plus", False, 2)
    assert lumtra.alive()


def test_check_record_writes_the_check_run_and_its_rate(tmp_path, pendant, hal, start_lumtra):
    path = tmp_path / "check.rec"
    os.mkdir(tmp_path / "run", 0o700)
    child = start_lumtra(wait_ready=False, args=["--check", "--record", str(path)],
                         env={"XDG_RUNTIME_DIR": str(tmp_path / "run")})
    assert child.wait_output("reading its reports", 5, stream="stdout"), child.describe()
    pad = Pad(pendant, asw=1, msw=1)
    sent, outs = [], []
    for wheel in range(12):
        outs.append(pad.send(wheel=wheel))
        sent.append(pad.report())
        time.sleep(0.01)
    # SIGUSR1, as to the component, writes what the check has seen so far; it goes on.
    during = take_recording(child)
    assert [e[2] for e in events(during) if e[1] == "in"] == sent
    assert pendant.wait_in_pending(2)
    pendant.short_next(3)
    pendant.put_input(pad.report())
    pendant.put_input(pad.report() + b"\x01\x02")
    assert child.wait_output("10 bytes (long)", 3, stream="stdout"), child.stdout
    child.send_signal(signal.SIGINT)
    assert child.wait(5) == 0, child.describe()
    assert "lumtra --check: recording of 14 events written to %s\n" % path in child.stderr
    st = os.lstat(path)
    assert stat.S_ISREG(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o600
    recorded = events(path)
    assert [e[2] for e in recorded if e[1] == "in"] == sent
    assert [e[2] for e in recorded if e[1] == "out"] == outs
    bad = [e[3] for e in recorded if e[1] == "bad"]
    assert bad == ["3 bytes %s  not decoded" % sent[-1][:3].hex(" "),
                   "10 bytes (first 8) %s  not decoded" % sent[-1].hex(" ")], bad
    assert "taken" in open(path).readline() and "of lumtra --check" in open(path).readline()
    # The summary's last line: 12 reports about 10 ms apart, and the two bad ones.
    rate = child.stdout.splitlines()[-1]
    m = re.fullmatch(r"  report rate: ([\d.]+) a second; gaps: shortest ([\d.]+) ms, median "
                     r"([\d.]+) ms, longest ([\d.]+) ms; reports not 8 bytes: 2", rate)
    assert m, child.stdout
    per_second, shortest, median, longest = map(float, m.groups())
    assert 10.0 <= shortest <= median <= longest, rate
    assert abs(per_second - 1000.0 / median) < 0.5 * per_second, rate


def test_a_check_run_s_recording_replays_into_the_component(tmp_path, pendant, hal, start_lumtra):
    """A user's --check recording plays into lumtra itself; the check's answers are its
    own display, so they are not compared, but every report is answered."""
    path = tmp_path / "check.rec"
    os.mkdir(tmp_path / "run", 0o700)
    child = start_lumtra(wait_ready=False, args=["--check", "--record", str(path)],
                         env={"XDG_RUNTIME_DIR": str(tmp_path / "run")})
    assert child.wait_output("reading its reports", 5, stream="stdout"), child.describe()
    sent, _ = scripted(pendant)
    child.send_signal(signal.SIGINT)
    assert child.wait(5) == 0, child.describe()
    assert [e[2] for e in events(path) if e[1] == "in"] == sent
    replay = subprocess.run(
        ["timeout", "60", PYTHON, str(LUMTRA_VPENDANT), "--replay", str(path), "--speed", "4",
         "--", str(LUMTRA_BIN)],
        env=without_test_pendant(XDG_RUNTIME_DIR=str(tmp_path / "run")), stdin=subprocess.DEVNULL,
        capture_output=True, text=True, timeout=90)
    said = replay.stdout + replay.stderr
    n = len(sent)
    assert ("replay: %d of %d input reports sent, %d answered; answers not compared: a recording "
            "of lumtra --check holds the check's own display" % (n, n, n)) in said, said
    assert replay.returncode == 0, said


@pytest.mark.skipif(shutil.which("Xvfb") is None or shutil.which("xdotool") is None,
                    reason="Xvfb and xdotool: scripts/setup installs them")
def test_the_window_steps_through_the_recorded_controls(tmp_path, hal):
    from test_vpendant import FIRST_STATE_TIMEOUT, Display, wait_state

    sample = REPO / "doc" / "sample.rec"
    inputs = [e[2] for e in events(sample) if e[1] == "in"]
    display = Display(tmp_path)
    state_path = tmp_path / "state.json"
    env = without_test_pendant(DISPLAY=display.name, LUMTRA_VPENDANT_STATE=str(state_path),
                               XDG_RUNTIME_DIR=str(tmp_path))
    vp = subprocess.Popen(["timeout", "90", PYTHON, str(LUMTRA_VPENDANT), "--replay", str(sample),
                           "--step", "--", str(LUMTRA_BIN)], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_state(state_path, lambda s: s["sent"] == 0, "its first state",
                   timeout=FIRST_STATE_TIMEOUT)
        window = display.x("search", "--name", "^lumtra virtual pendant$").split()[0]
        # One report for each n, and the window shows that report's controls.
        for number, report in enumerate(inputs[:8], 1):
            display.x("mousemove", "--window", window, 20, 20, "key", "--window", window, "n")
            state = wait_state(state_path, lambda s: s["answered"] == number,
                               "report %d answered" % number)
            assert (state["wheel"], state["asw"], state["msw"], state["press"],
                    state["velocity"]) == (report[0], report[2] & 15, report[3] & 15,
                                           bool(report[1]), report[4] << 8 | report[5])
        assert state["press"] and state["asw"] == 2 and state["msw"] == 2
        display.x("mousemove", "--window", window, 20, 20, "key", "--window", window, "q")
        out, err = vp.communicate(timeout=60)
    finally:
        if vp.poll() is None:
            vp.kill()
        display.close()
    assert REPLAYED.search(out).groups() == ("8", str(len(inputs)), "8", "0", "0"), out + err


@pytest.mark.skipif(os.geteuid() != 0,
                    reason="the ring's minute is the same for every user: shown once, as root")
def test_a_recording_ends_with_the_minute_up_to_its_newest_report(tmp_path, pendant,
                                                                   start_lumtra):
    run = tmp_path / "run"
    os.mkdir(run, 0o700)
    lumtra = start_lumtra(env={"XDG_RUNTIME_DIR": str(run)})
    pad = Pad(pendant, asw=1, msw=1)
    sent = []
    # The first report falls out of the minute by the last one, and so does the silence a
    # second after it, however late a busy machine notes it; the middle one stays.
    for wheel, pause in ((1, 32.5), (2, 30.5), (3, 0)):
        pad.send(wheel=wheel)
        sent.append(pad.report())
        time.sleep(pause)
    recorded = events(take_recording(lumtra))
    assert [e[2] for e in recorded if e[1] == "in"] == sent[1:]
    # A second after each report the pendant is silent, which is recorded too.
    assert [e[1] for e in recorded] == ["in", "out", "pins", "silent", "in", "out"]
    # The first report, 63 s before the newest, is out; 30.5 s before it, in.
    assert 30.0 < recorded[-1][0] - recorded[0][0] < 40.0


def test_silence_loss_and_reconnect_are_recorded_and_replayed(tmp_path, pendant, hal,
                                                              start_lumtra):
    run = tmp_path / "run"
    os.mkdir(run, 0o700)
    lumtra = start_lumtra(env={"XDG_RUNTIME_DIR": str(run)})
    pad = Pad(pendant, asw=1, msw=2, velocity=1000)
    pad.send()
    pad.send(press=1)
    assert hal.wait_value("lumtra.jog.0.plus", True, 2)
    # Silent with the jog held: the component drops it after a second.
    assert hal.wait_value("lumtra.jog.0.plus", False, 3)
    pad.send(press=0)
    pendant.unplug()
    assert hal.wait_value("lumtra.is-connected", False, 3)
    pendant.replug()
    assert hal.wait_value("lumtra.is-connected", True, 5)
    assert pendant.wait_in_pending(3)
    pad.send(wheel=4, msw=1)
    pad.send(wheel=5)
    path = take_recording(lumtra)
    assert lumtra.stop() == 0
    kinds = [(e[1], e[3]) for e in events(path) if e[1] not in ("in", "out")]
    assert [k for k, _ in kinds] == ["connected", "pins", "pins", "silent", "pins", "lost",
                                     "connected"], kinds
    assert kinds[2][1] == "jog.0.plus=1" and kinds[4][1] == "jog.0.plus=0", kinds
    replay = subprocess.run(
        ["timeout", "60", PYTHON, str(LUMTRA_VPENDANT), "--replay", path, "--",
         str(LUMTRA_BIN)], env=without_test_pendant(XDG_RUNTIME_DIR=str(run)),
        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=90)
    said = replay.stdout + replay.stderr
    assert REPLAYED.search(said).groups() == ("5", "5", "5", "0", "0"), said
    assert replay.returncode == 0, said
