"""lumtra-keeper: lumtra started through it in a real HAL, against the emulated pendant,
killed and crashed, stopped, ended in order, and killed again and again.

A reader component of the test's own stands for the machine's side of the wiring: its
inputs are on lumtra's output signals (as halui's and the guard's are), its outputs
feed lumtra's inputs, and a stand-in for lumtra_guard holds the two pins the keeper sets.
"""

import os
import signal
import socket
import subprocess
import threading
import time

from pathlib import Path

import hal as hallib
import pytest

from conftest import BUILD, LUMTRA_BIN, _program
from processes import command_for, wait_until
from reports import Pad

KEEPER = BUILD / "lumtra-keeper"
STANDIN = Path(__file__).with_name("standin_lumtra.py")
BACK_WITHIN = 2.0     # seconds from the death until the pendant works again

# (signal, lumtra's pin, the reader's pin or None, type): the wiring of this test.
WIRING = [
    ("t-plus", "lumtra.jog.0.plus", "plus", hallib.HAL_BIT, hallib.HAL_IN),
    ("t-enable", "lumtra.axis.0.jog-enable", "enable", hallib.HAL_BIT, hallib.HAL_IN),
    ("t-connected", "lumtra.is-connected", "connected", hallib.HAL_BIT, hallib.HAL_IN),
    ("t-estop", "lumtra.estop.activate", "estop", hallib.HAL_BIT, hallib.HAL_IN),
    ("t-counts", "lumtra.jog-counts", "counts", hallib.HAL_S32, hallib.HAL_IN),
    ("t-velocity", "lumtra.jog.velocity", "velocity", hallib.HAL_FLOAT, hallib.HAL_IN),
    ("t-beat", "lumtra.heartbeat", "beat", hallib.HAL_U32, hallib.HAL_IN),
    ("t-pos", "lumtra.axis.0.pos-relative", "pos", hallib.HAL_FLOAT, hallib.HAL_OUT),
    ("t-is-on", "lumtra.machine.ison", "is-on", hallib.HAL_BIT, hallib.HAL_OUT),
    ("t-alone", "lumtra.spindle.start", None, None, None),
]
SETP = [("stepsize-1", "0.001"), ("stepsize-2", "0.0125"), ("axis_0_max_velocity", "25")]
CONT_JOG_X = dict(msw=2, asw=1, velocity=1000)


@pytest.fixture
def start_keeper(pendant, hal, children):
    """Starts lumtra through the keeper; waits for lumtra's component unless told not to."""
    def start(wait_ready=True, timeout=10.0):
        argv = command_for(pendant, [_program(KEEPER), _program(LUMTRA_BIN)])
        keeper = children.start(argv, pendant.env(), "keeper")
        if wait_ready:
            up = hal.wait_until(lambda: hal.ready("lumtra") or not keeper.alive(), timeout)
            assert up and keeper.alive(), keeper.describe()
        return keeper

    return start


@pytest.fixture
def machine(hal):
    """The reader (machine side) and the guard's stand-in, ready; removed at the end."""
    reader = hallib.component("t-reader")
    for _, _, pin, kind, direction in WIRING:
        if pin:
            reader.newpin(pin, kind, direction)
    reader.ready()
    guard = hallib.component("lumtra-guard")
    guard.newpin("restarts", hallib.HAL_U32, hallib.HAL_IN)
    guard.newpin("gave-up", hallib.HAL_BIT, hallib.HAL_IN)
    guard.ready()
    yield reader
    guard.exit()
    reader.exit()


def wire(view):
    for sig, pin, reader_pin, _, direction in WIRING:
        if reader_pin is None:
            view.halcmd("net", sig, pin)
        elif direction == hallib.HAL_IN:
            view.halcmd("net", sig, pin, "t-reader." + reader_pin)
        else:
            view.halcmd("net", sig, "t-reader." + reader_pin, pin)
    for pin, value in SETP:
        view.halcmd("setp", pin, value)


def lumtra_pid(view):
    for line in view.halcmd("-s", "show", "comp", "lumtra").splitlines():
        words = line.split()
        if len(words) >= 5 and words[2] == "lumtra":
            return int(words[3])
    return None


def wiring_of(view):
    """Every lumtra pin with its signal, and every signal with all its pins: no values."""
    pins = sorted((w[4], w[6] if len(w) >= 7 else "")
                  for w in (line.split() for line in view.halcmd("-s", "show", "pin").splitlines())
                  if len(w) >= 5 and w[0] == "lumtra")
    signals = sorted((w[2], w[0], tuple(sorted(w[4::2])))
                     for w in (line.split() for line in view.halcmd("-s", "show", "sig").splitlines())
                     if len(w) >= 3)
    unlinked = {pin: view.halcmd("-s", "getp", pin).strip() for pin, _ in SETP}
    return pins, signals, unlinked


class Sampler:
    """Reads signals every millisecond from a thread: what they were at any moment."""

    def __init__(self, names):
        self.names = names
        self.samples = []
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            self.samples.append((time.monotonic(), [hallib.get_value(n) for n in self.names]))
            time.sleep(0.001)

    def stop(self):
        self.running = False
        self.thread.join(2)

    def after(self, moment, name):
        i = self.names.index(name)
        return [(t, v[i]) for t, v in self.samples if t >= moment]


def wait_back(view, pendant, old_pid, timeout=BACK_WITHIN + 3):
    """Seconds until a new lumtra has the pendant, is wired (its is-connected on its
    signal) and answers reports."""
    start = time.monotonic()

    def back():
        pid = lumtra_pid(view)
        return (pid not in (None, old_pid) and view.ready("lumtra") and view.get("t-connected") == 1
                and "t-connected" in view.halcmd("-s", "show", "pin", "lumtra.is-connected")
                and pendant.wait_in_pending(0.01))

    assert view.wait_until(back, timeout, interval=0.002), (lumtra_pid(view), view.get("t-connected"))
    return time.monotonic() - start


@pytest.mark.parametrize("sig", [signal.SIGKILL, signal.SIGSEGV], ids=["sigkill", "sigsegv"])
def test_a_dead_lumtra_comes_back_wired_as_before_its_outputs_safe(pendant, hal, machine, start_keeper,
                                                                   sig):
    keeper = start_keeper()
    assert hal.wait_value("lumtra.is-connected", 1, timeout=5)
    wire(hal)
    pad = Pad(pendant, **CONT_JOG_X)
    pad.send(msw=1)                          # the wheel's start value
    pad.turn(5, msw=1)                       # some counts, then a continuous jog held
    pad.send(**CONT_JOG_X, press=1)
    pad.send(press=1)
    assert (hal.get("t-plus"), hal.get("t-enable"), hal.get("t-connected")) == (1, 0, 1)
    counts = hal.get("t-counts")
    assert counts == 5
    before = wiring_of(hal)
    old = lumtra_pid(hal)
    assert old != keeper.pid

    sampler = Sampler(["t-plus", "t-enable", "t-connected", "t-estop", "t-counts"])
    died = time.monotonic()
    os.kill(old, sig)
    took = wait_back(hal, pendant, old)
    print("%s: the pendant works again %.3f s after the death" % (signal.Signals(sig).name, took))
    # The button is still held: the new lumtra's outputs stay as after a loss.
    for _ in range(5):
        pad.send(press=1)
    sampler.stop()
    assert took < BACK_WITHIN, took
    assert wiring_of(hal) == before
    assert hal.get("lumtra-guard.restarts") == 1
    assert (hal.get("t-plus"), hal.get("t-enable"), hal.get("t-counts")) == (0, 0, counts)
    # From the keeper's first step on, no output is back at the dead lumtra's value: the
    # direction falls within a few halcmd runs, is-connected says the loss, and the
    # counts never move.
    plus = sampler.after(died, "t-plus")
    fell = next(t for t, v in plus if v == 0)
    print("%s: the held direction's signal fell %.3f s after the death" % (signal.Signals(sig).name, fell - died))
    assert all(v == 0 for t, v in plus if t >= fell), "the held direction came back"
    # (The guard cuts a held jog after 0.2 s in any case; this is the keeper's own.)
    assert fell - died < 0.5, fell - died
    assert 0 in [v for _, v in sampler.after(died, "t-connected")]
    assert {v for _, v in sampler.after(died, "t-counts")} == {counts}
    assert {v for _, v in sampler.after(died, "t-estop")} == {0}
    # Let go and pressed again, the jog runs.
    pad.send(press=0)
    pad.send(press=1)
    assert hal.get("t-plus") == 1
    pad.turn(2, msw=1, press=0)
    assert hal.get("t-counts") == counts + 2
    assert keeper.alive()
    assert "lumtra-keeper: lumtra died by signal %d" % sig in keeper.stderr
    assert keeper.stop() == 0, keeper.describe()


def test_the_keeper_waits_without_waking_and_leaves_a_stopped_lumtra_alone(pendant, hal, machine,
                                                                          start_keeper):
    keeper = start_keeper()
    assert hal.wait_value("lumtra.is-connected", 1, timeout=5)
    pid = lumtra_pid(hal)

    def switches():
        with open("/proc/%d/status" % keeper.pid) as f:
            return [line for line in f if "ctxt_switches" in line]

    pad = Pad(pendant, msw=1, asw=1)
    first = switches()
    pad.send()
    for _ in range(20):
        pad.turn(1)
    time.sleep(0.5)
    assert switches() == first, "the keeper woke while lumtra ran"
    # The kernel wakes a parent in waitpid when its child stops and goes on; it looks and
    # waits again, and does nothing else.
    os.kill(pid, signal.SIGSTOP)
    time.sleep(0.5)
    assert lumtra_pid(hal) == pid and keeper.alive()
    os.kill(pid, signal.SIGCONT)
    pad.turn(1)
    assert hal.get("lumtra.jog-counts") == 21
    assert lumtra_pid(hal) == pid and "lumtra-keeper" not in keeper.stderr
    assert keeper.stop() == 0


@pytest.mark.parametrize("how, status", [
    ("sigterm-to-lumtra", 0),
    ("sigterm-to-keeper", 0),
    ("sigint-to-keeper", 0),
    ("sighup-to-keeper", 0),
    ("halcmd-unload", 0),
    ("start-error", 1),
])
def test_the_keeper_ends_with_lumtra_and_its_status(pendant, hal, start_keeper, how, status):
    if how == "start-error":
        hal.occupy("lumtra")
        keeper = start_keeper(wait_ready=False)
        assert keeper.wait(10) == status, keeper.describe()
        assert "lumtra: ERROR: hal_init failed" in keeper.stderr
        assert "lumtra-keeper" not in keeper.stderr
        return
    keeper = start_keeper()
    pid = lumtra_pid(hal)
    if how == "sigterm-to-lumtra":
        os.kill(pid, signal.SIGTERM)
    elif how == "halcmd-unload":
        hal.halcmd("unload", "lumtra")
    else:
        keeper.send_signal({"sigint-to-keeper": signal.SIGINT, "sighup-to-keeper": signal.SIGHUP}.get(
            how, signal.SIGTERM))
    assert keeper.wait(5) == status, keeper.describe()
    assert not hal.exists("lumtra")
    assert not os.path.exists("/proc/%d/stat" % pid) or "Z" in open("/proc/%d/stat" % pid).read().split()[2]
    assert "lumtra-keeper" not in keeper.stderr


@pytest.mark.parametrize("how", ["killed", "asked-to-stop-then-killed"])
def test_the_keeper_starts_again_only_a_lumtra_that_was_not_asked_to_stop(hal, children, tmp_path, how):
    # A lumtra asked to stop and killed on its way out (LinuxCNC's shutdown under load)
    # must not come back into a HAL that is going away.
    starts = tmp_path / "starts"
    keeper = children.start([_program(KEEPER), "/usr/bin/python3", str(STANDIN), str(starts)],
                            dict(os.environ), "keeper")
    assert hal.wait_until(lambda: hal.ready("lumtra") or not keeper.alive(), 10), keeper.describe()
    first = int(starts.read_text())
    os.kill(first, signal.SIGKILL if how == "killed" else signal.SIGTERM)
    if how == "killed":
        assert hal.wait_until(lambda: len(starts.read_text().split()) == 2 and hal.ready("lumtra"), 10), \
            keeper.describe()
        assert "starting it again" in keeper.stderr
        assert keeper.alive()
        return
    assert keeper.wait(5) == 128 + signal.SIGKILL, keeper.describe()
    assert starts.read_text().split() == [str(first)]
    assert "died by signal 9 (Killed) while it was ending: not started again" in keeper.stderr, keeper.stderr


def test_lumtra_tells_its_keeper_it_is_ready_and_then_that_it_was_asked_to_stop(pendant, hal):
    for keeper_there in (True, False):
        ours, theirs = socket.socketpair()
        env = pendant.env({"LUMTRA_READY_FD": str(theirs.fileno())})
        lumtra = subprocess.Popen(command_for(pendant, [_program(LUMTRA_BIN)]), env=env,
                                  pass_fds=[theirs.fileno()], stderr=subprocess.PIPE)
        theirs.close()
        try:
            ours.settimeout(10)
            assert ours.recv(1) == b"r"
            assert hal.ready("lumtra")
            if not keeper_there:
                # A keeper killed before lumtra's end: the note must not end lumtra by SIGPIPE.
                ours.close()
            lumtra.send_signal(signal.SIGTERM)
            assert lumtra.wait(5) == 0, lumtra.stderr.read()
            if keeper_there:
                assert ours.recv(16) == b"s" and ours.recv(16) == b""
        finally:
            if lumtra.poll() is None:
                lumtra.kill()
                lumtra.wait()
            ours.close()
        assert hal.wait_until(lambda: not hal.exists("lumtra"), 5)


def test_the_keeper_gives_up_after_five_deaths_in_a_minute(pendant, hal, machine, start_keeper):
    keeper = start_keeper()
    assert hal.wait_value("lumtra.is-connected", 1, timeout=5)
    wire(hal)
    for n in range(1, 5):
        old = lumtra_pid(hal)
        os.kill(old, signal.SIGKILL)
        wait_back(hal, pendant, old)
        assert hal.get("lumtra-guard.restarts") == n
    old = lumtra_pid(hal)
    os.kill(old, signal.SIGKILL)
    assert keeper.wait(5) == 1, keeper.describe()
    lines = [line for line in keeper.stderr.splitlines() if line.startswith("lumtra-keeper:")]
    assert len(lines) == 5, lines
    assert all("starting it again" in line for line in lines[:4])
    assert "died 5 times within 60 s" in lines[4] and "not started again" in lines[4], lines[4]
    assert hal.get("lumtra-guard.gave-up") == 1 and hal.get("lumtra-guard.restarts") == 4
    # The dead component is gone; its signals stay, without a writer, at their safe values.
    assert not hal.exists("lumtra")
    assert (hal.get("t-plus"), hal.get("t-enable"), hal.get("t-connected")) == (0, 0, 0)
    time.sleep(0.5)
    assert lumtra_pid(hal) is None


def unload_times(view):
    """(component gone, halcmd done) in seconds after halcmd unload lumtra starts."""
    start = time.monotonic()
    unload = subprocess.Popen(["halcmd", "unload", "lumtra"])
    assert wait_until(lambda: not view.exists("lumtra"), 5, interval=0.0005)
    gone = time.monotonic() - start
    assert unload.wait(5) == 0
    return gone, time.monotonic() - start


def test_halcmd_unload_ends_lumtra_as_fast_with_the_keeper(pendant, hal, start_lumtra, start_keeper):
    alone = start_lumtra()
    assert hal.wait_value("lumtra.is-connected", 1, timeout=5)
    plain = unload_times(hal)
    assert alone.wait(5) == 0
    assert pendant.wait_released(5)
    keeper = start_keeper()
    assert hal.wait_value("lumtra.is-connected", 1, timeout=5)
    kept = unload_times(hal)
    start = time.monotonic()
    assert keeper.wait(5) == 0, keeper.describe()
    print("halcmd unload lumtra: gone %.3f s, halcmd done %.3f s; with the keeper %.3f s and %.3f s, "
          "the keeper ended %.3f s later" % (plain + kept + (time.monotonic() - start,)))
    # halcmd's own start, not the keeper, makes most of either time.
    assert kept[0] < 0.5 and kept[1] - plain[1] < 0.2, (plain, kept)
