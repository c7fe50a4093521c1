"""lumtra_guard, the servo thread's jog guard: on its own in a HAL with a thread
(guard_alone.py), and in LinuxCNC's simulator with the real lumtra and the package's
wiring, lumtra killed, stopped and let go on, or starved of CPU (guard_in_sim.py).

Run as root: /usr/bin/python3 -m pytest tools/sim/tests/test_guard.py
(the binary is $LUMTRA_BIN, default build/lumtra; the module $LUMTRA_GUARD, default
rt/lumtra_guard.so beside it).
"""

import fcntl
import json
import os
import shutil
import subprocess

import pytest

SIM = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
REPO = os.path.dirname(os.path.dirname(SIM))
LUMTRA_BIN = os.environ.get("LUMTRA_BIN", os.path.join(os.environ.get("LUMTRA_BUILD", os.path.join(REPO, "build")),
                                                       "lumtra"))
GUARD = os.environ.get("LUMTRA_GUARD", os.path.join(os.path.dirname(LUMTRA_BIN), "rt", "lumtra_guard.so"))
ALONE = os.path.join(SIM, "tests", "guard_alone.py")
IN_SIM = os.path.join(SIM, "tests", "guard_in_sim.py")
RUN_PROBLEMS = ("connected", "simulator", "emulator")

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="run-sim needs root"),
    pytest.mark.skipif(shutil.which("linuxcnc") is None, reason="LinuxCNC is not installed"),
]


def shared_run(tmp_path_factory, name, run):
    """One run for all the tests that read it, also when xdist spreads them over workers."""
    if "PYTEST_XDIST_WORKER" not in os.environ:
        return run()
    shared = tmp_path_factory.getbasetemp().parent
    with open(shared / ("lumtra-%s.lock" % name), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        done = shared / ("lumtra-%s.json" % name)
        if not done.exists():
            done.write_text(json.dumps(run()))
        return json.loads(done.read_text())


def parsed(r, what):
    try:
        return json.loads(r.stdout)
    except ValueError:
        return {"simulator": "%s: status %d, no result: %s" % (what, r.returncode, r.stderr[-3000:])}


def in_sim_run(tmp_path_factory, name, script, args=(), env=None, needs=(), timeout=300):
    """The results of SCRIPT (a *_in_sim.py) run once against the emulated pendant, shared by
    the tests that read them; skips where lumtra, the guard or umockdev is missing."""
    if not os.path.exists(LUMTRA_BIN):
        pytest.skip("no lumtra built at " + LUMTRA_BIN)
    for path in (GUARD,) + tuple(needs):
        if not os.path.exists(path):
            pytest.skip("not built: " + path)
    if shutil.which("umockdev-wrapper") is None:
        pytest.skip("umockdev is not installed")

    def run():
        r = subprocess.run(["umockdev-wrapper", "/usr/bin/python3", script, LUMTRA_BIN] + list(args),
                           capture_output=True, text=True, timeout=timeout,
                           env=dict(os.environ, LUMTRA_GUARD=GUARD, **(env or {})))
        results = parsed(r, " ".join([os.path.basename(script)] + list(args)))
        if r.returncode != 0:
            results.setdefault("simulator", "status %d: %s" % (r.returncode, r.stderr[-3000:]))
        return results

    return shared_run(tmp_path_factory, name, run)


@pytest.fixture(scope="module")
def alone(tmp_path_factory):
    if not os.path.exists(GUARD):
        pytest.skip("not built: " + GUARD)

    def run():
        r = subprocess.run([os.path.join(SIM, "run-sim"), "--no-pendant", "--module", GUARD, "--",
                            "/usr/bin/python3", ALONE], capture_output=True, text=True, timeout=120)
        results = parsed(r, "guard_alone.py")
        if r.returncode != 0:
            results.setdefault("simulator", "status %d: %s" % (r.returncode, r.stderr[-3000:]))
        return results

    return shared_run(tmp_path_factory, "guard-alone", run)


@pytest.mark.parametrize("check", ["default_timeout", "check_passes_a_live_jog", "check_idle_never_trips",
                                   "check_trip_latch_rearm", "check_timeout_pin", "default_ok_timeout",
                                   "check_pendant_ok", "check_messages", "check_estop_button",
                                   "check_halui_request"])
def test_the_guard_alone_in_a_thread(alone, check):
    assert "simulator" not in alone, alone["simulator"]
    assert alone[check] is None, alone[check]


def test_the_guard_alone_trips_after_its_timeout(alone):
    figures = alone["figures"]
    print("guard alone, trip after the last beat: %s s (timeout 0.2), %s s (0.6), %s s (0.05)" % (
        figures.get("trip_after_s"), figures.get("trip_after_s_timeout_0.6"),
        figures.get("trip_after_s_timeout_0.05")))
    # Periods counted by a thread that catches up after being held off run ahead of the
    # wall clock a little; a late thread trips later.
    assert 0.15 <= figures["trip_after_s"] <= 0.45


def test_the_guard_alone_says_the_pendant_is_lost_after_its_ok_timeout(alone):
    figures = alone["figures"]
    print("guard alone, pendant-ok 0 after the last beat: %s s (ok-timeout 1.25), %s s (0.3)" % (
        figures.get("pendant_ok_0_after_s"), figures.get("pendant_ok_0_after_s_ok_timeout_0.3")))
    assert 1.0 <= figures["pendant_ok_0_after_s"] <= 1.5


@pytest.fixture(scope="module")
def in_sim(tmp_path_factory):
    return in_sim_run(tmp_path_factory, "guard-in-sim", IN_SIM)


def test_the_guard_in_sim_run_is_clean(in_sim):
    assert {k: in_sim[k] for k in RUN_PROBLEMS if k in in_sim} == {}


@pytest.mark.parametrize("check", ["loaded_jog", "timeout_pin", "stop_and_cont", "kill"])
def test_the_guard_in_sim(in_sim, check):
    if check not in in_sim:
        pytest.fail("not run: %s" % {k: in_sim[k] for k in RUN_PROBLEMS if k in in_sim}, pytrace=False)
    assert in_sim[check] is None, in_sim[check]


def test_the_guard_stops_x_within_half_a_second(in_sim):
    figures = in_sim["figures"]
    print("in the simulator: X stood %s s after SIGKILL, %s s after SIGSTOP (%s s with a timeout of 1 s); "
          "%s trips in %s samples of a 10 s jog with %s CPU hogs" % (
              figures.get("sigkill_stop_s"), figures.get("sigstop_stop_s"), figures.get("sigstop_stop_s_timeout_1"),
              figures.get("loaded_trips"), figures.get("loaded_samples"), figures.get("loaded_hogs")))
    assert figures["sigkill_stop_s"] <= 0.5 and figures["sigstop_stop_s"] <= 0.5


# ------------------------------------------------------------------ the pendant's e-stop watch

LOSS = os.path.join(SIM, "tests", "loss_in_sim.py")
LOSS_CASES = ["sigstop", "unplug", "silent", "sigkill"]


def loss_run(tmp_path_factory, mode):
    return in_sim_run(tmp_path_factory, "loss-" + mode, LOSS, [mode])


@pytest.fixture(scope="module")
def told(tmp_path_factory):
    return loss_run(tmp_path_factory, "default")


@pytest.fixture(scope="module")
def estop(tmp_path_factory):
    return loss_run(tmp_path_factory, "estop")


def loss_result(results, name):
    assert {k: results[k] for k in RUN_PROBLEMS if k in results} == {}
    if name not in results:
        pytest.fail("not run", pytrace=False)
    return results[name]


@pytest.mark.parametrize("case", LOSS_CASES)
def test_a_loss_is_told_to_the_operator_once_and_so_is_its_end(told, case):
    result = loss_result(told, "told_" + case)
    f = told["figures"]
    print("%s: pendant-ok 0 %s s after the loss, the message %s s after that; pendant-ok 1 %s s after "
          "the recovery, its message %s s after that" % (
              case, f.get(case + "_ok_after_s"), f.get(case + "_message_after_ok_s"),
              f.get(case + "_ok_again_s"), f.get(case + "_message_again_after_ok_s")))
    assert result is None, result


@pytest.mark.parametrize("case", LOSS_CASES)
def test_estop_on_loss_stops_the_machine_and_holds_the_reset(estop, case):
    result = loss_result(estop, "estop_" + case)
    f = estop["figures"]
    print("%s: pendant-ok 0 %s s after the loss, e-stop %s s after that; reset %s s after it was asked, "
          "once the pendant worked" % (case, f.get(case + "_ok_after_s"), f.get(case + "_estop_after_ok_s"),
                                       f.get(case + "_reset_after_s")))
    assert result is None, result


@pytest.mark.parametrize("mode", ["default", "estop"])
def test_nothing_is_told_at_a_start_with_the_pendant(told, estop, mode):
    result = loss_result(told if mode == "default" else estop, "start_quiet")
    assert result is None, result


@pytest.mark.parametrize("check", ["chain_joined", "hardware_input", "loaded"])
def test_estop_on_loss_joins_the_machines_own_chain(estop, check):
    result = loss_result(estop, check)
    f = estop["figures"]
    print("hardware input opened: e-stop after %s s; %s s with %s hogs and %s reports: %s losses, %s messages, "
          "%s e-stops" % (f.get("hardware_estop_s"), 10, f.get("loaded_hogs"), f.get("loaded_reports"),
                          f.get("loaded_losses"), f.get("loaded_messages"), f.get("loaded_estops")))
    assert result is None, result
