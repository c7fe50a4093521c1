"""The headless simulator (tools/sim/run-sim) and the sample wiring in
examples/lumtra.hal, against the real LinuxCNC 2.9.

Run as root: /usr/bin/python3 -m pytest tools/sim/tests
"""

import fcntl
import json
import os
import shutil
import signal
import subprocess
import time

import pytest

SIM = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
REPO = os.path.dirname(os.path.dirname(SIM))
RUN_SIM = os.path.join(SIM, "run-sim")
STANDIN = os.path.join(SIM, "lumtra-pins-standin")
CHECKS = os.path.join(SIM, "tests", "wiring_checks.py")

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="run-sim needs root"),
    pytest.mark.skipif(shutil.which("linuxcnc") is None, reason="LinuxCNC is not installed"),
]


def run_sim(*args, timeout=120, **kw):
    return subprocess.run([RUN_SIM, *args], capture_output=True, text=True, timeout=timeout, **kw)


MACHINE_STATE = (
    "import linuxcnc; s = linuxcnc.stat(); s.poll(); "
    "print(s.task_state == linuxcnc.STATE_ON, all(s.homed[:s.joints]), "
    "s.motion_mode == linuxcnc.TRAJ_MODE_TELEOP, s.joints)"
)


@pytest.mark.parametrize("status", [0, 3])
def test_command_runs_on_a_homed_machine_and_its_status_is_returned(status):
    r = run_sim("--no-pendant", "--", "/usr/bin/python3", "-c", MACHINE_STATE + "; raise SystemExit(%d)" % status)
    assert r.stdout.split() == ["True", "True", "True", "4"], r.stderr
    assert r.returncode == status, r.stderr


def test_runs_side_by_side_do_not_meet():
    # Each run makes a signal of its own and must not see the other's; both must come
    # up although LinuxCNC uses one lock file, one TCP port and SysV shared memory.
    script = "halcmd newsig probe-{0} bit && sleep 1.5 && halcmd list sig | tr ' ' '\\n' | grep '^probe-'"
    runs = [subprocess.Popen([RUN_SIM, "--no-pendant", "--", "sh", "-c", script.format(n)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for n in range(3)]
    for n, p in enumerate(runs):
        out, err = p.communicate(timeout=120)
        assert p.returncode == 0, err
        assert out.split() == ["probe-%d" % n]


def test_sigterm_shuts_the_simulator_down_cleanly():
    p = subprocess.Popen([RUN_SIM, "--no-pendant"], stderr=subprocess.PIPE, text=True)
    try:
        line = p.stderr.readline()
        assert "simulator ready" in line
        start = time.monotonic()
        p.send_signal(signal.SIGTERM)
        assert p.wait(timeout=15) == 0, p.stderr.read()
        assert time.monotonic() - start < 10
    finally:
        if p.poll() is None:
            p.kill()


def test_a_broken_hal_file_fails_start_up_with_the_log(tmp_path):
    hal = tmp_path / "broken.hal"
    hal.write_text("loadusr -W lumtra\nnet pendant-oops lumtra.jog-counts => axis.q.jog-counts\n")
    r = run_sim("--lumtra", STANDIN, "--hal", str(hal), "--", "true")
    assert r.returncode == 125
    assert "axis.q.jog-counts" in r.stderr


def test_bound_directories_under_tmp_stay_reachable(tmp_path):
    out = tmp_path / "out"
    r = run_sim("--no-pendant", "--bind", str(tmp_path), "--", "sh", "-c", "echo inside > " + str(out))
    assert r.returncode == 0, r.stderr
    assert out.read_text() == "inside\n"


# The hand-written wiring, and the one from the INI file on the same XYZA mill.
WIRINGS = {
    "hal": [],
    "tcl": ["--hal", os.path.join(REPO, "examples", "lumtra.tcl"),
            "--postgui", os.path.join(REPO, "examples", "lumtra-postgui.tcl"),
            "--module", os.path.join(os.path.dirname(os.environ.get("LUMTRA_BIN", os.path.join(REPO, "build", "lumtra"))),
                                     "rt", "lumtra_guard.so")],
}


@pytest.fixture(scope="module", params=sorted(WIRINGS))
def wiring_results(request, tmp_path_factory):
    wiring = WIRINGS[request.param]
    if "--module" in wiring and not os.path.exists(wiring[-1]):
        pytest.skip("not built: " + wiring[-1])

    def run():
        r = run_sim("--lumtra", STANDIN, *wiring, "--", "/usr/bin/python3", CHECKS, timeout=300)
        assert r.returncode == 0, r.stderr
        return json.loads(r.stdout)

    if "PYTEST_XDIST_WORKER" not in os.environ:
        return run()
    # Under xdist the checks may land on several workers; one simulator run serves them all.
    shared = tmp_path_factory.getbasetemp().parent
    with open(shared / ("lumtra-wiring-%s.lock" % request.param), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        done = shared / ("lumtra-wiring-%s.json" % request.param)
        if not done.exists():
            done.write_text(json.dumps(run()))
        return json.loads(done.read_text())


@pytest.mark.parametrize("check", [
    "check_wheel_jog", "check_velocity_limit", "check_is_moving", "check_continuous_jog",
    "check_overrides", "check_estop_and_machine", "check_spindle", "check_zeroing", "check_program",
])
def test_example_hal_wiring(wiring_results, check):
    assert check in wiring_results
    assert wiring_results[check] is None, wiring_results[check]


# The real lumtra behind the emulated pendant, end to end: test_e2e.py.



LINKED_PINS = (
    "import subprocess\n"
    "out = subprocess.run(['halcmd', '-s', 'show', 'pin'], capture_output=True, text=True).stdout\n"
    "for w in (l.split() for l in out.splitlines()):\n"
    "    if len(w) >= 7: print(w[4], w[6])\n"
    "    elif len(w) == 5 and w[4].startswith(('stepsize-', 'axis_')): print(w[4], '=' + w[3])\n"
)


def pendant_links(wiring):
    """{pendant pin: the machine's pins on its signal}, helpers left out (comp and mux2
    in lumtra.hal, lumtra_guard in lumtra.tcl), and the values of the settings pins."""
    r = run_sim("--lumtra", STANDIN, *wiring, "--", "/usr/bin/python3", "-c", LINKED_PINS)
    assert r.returncode == 0, r.stderr
    signals, pendant = {}, {}
    for pin, sig in (line.split() for line in r.stdout.splitlines()):
        if sig.startswith("="):
            pendant[pin] = sig
        elif not pin.startswith(("pendant-", "lumtra-guard.")):
            signals.setdefault(sig, set()).add(pin)
    for pins in signals.values():
        for pin in pins:
            if pin.startswith("lumtra."):
                pendant[pin] = sorted(pins - {pin})
    return pendant


def test_the_tcl_wiring_links_what_the_hal_file_links_on_the_xyza_mill():
    module = WIRINGS["tcl"][-1]
    if not os.path.exists(module):
        pytest.skip("not built: " + module)
    hal, tcl = pendant_links(WIRINGS["hal"]), pendant_links(WIRINGS["tcl"])
    assert len(hal) > 70
    assert {p: v for p, v in tcl.items() if hal.get(p) != v} == {p: v for p, v in hal.items() if tcl.get(p) != v}
