"""The pendant's e-stop button in LinuxCNC's simulator (estop_in_sim.py), timed by the
servo thread: motion off within 10 ms of the press, X standing within 20 ms, LinuxCNC in
e-stop within 250 ms, idle, jogging, with halui or task stopped; held through a reset and
through a lumtra stopped or killed; a machine with an estop_latch of its own, and one
whose e-stop loop a later file wires; and no stop from random reports and losses, for 10 s
here and for LUMTRA_ESTOP_SOAK_S seconds in the long soak (scripts/test runs 600 beside
the trixie lane, its hogs at LUMTRA_ESTOP_HOG_NICE=19).

Run as root: /usr/bin/python3 -m pytest tools/sim/tests/test_estop.py
(LUMTRA_ESTOP_SEED picks the press phases again).
"""

import os
import shutil

import pytest

from test_guard import RUN_PROBLEMS, SIM, in_sim_run

IN_SIM = os.path.join(SIM, "tests", "estop_in_sim.py")

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="run-sim needs root"),
    pytest.mark.skipif(shutil.which("linuxcnc") is None, reason="LinuxCNC is not installed"),
]


@pytest.fixture(scope="module")
def plain(tmp_path_factory):
    return in_sim_run(tmp_path_factory, "estop-default", IN_SIM, ["default"])


@pytest.fixture(scope="module")
def latch(tmp_path_factory):
    return in_sim_run(tmp_path_factory, "estop-latch", IN_SIM, ["latch"])


def result(results, name):
    assert {k: results[k] for k in RUN_PROBLEMS if k in results} == {}
    if name not in results:
        pytest.fail("not run", pytrace=False)
    return results[name]


@pytest.mark.parametrize("check", ["no_false_stops", "idle", "jog", "wheel_jog", "halui_stopped", "task_stopped", "frozen_lumtra",
                                   "killed_lumtra"])
def test_the_pendants_estop_acts_in_the_servo_thread(plain, check):
    assert result(plain, check) is None, result(plain, check)


@pytest.fixture(scope="module")
def soak(tmp_path_factory):
    seconds = float(os.environ.get("LUMTRA_ESTOP_SOAK_S", "0"))
    if seconds <= 10:
        pytest.skip("the long soak runs with LUMTRA_ESTOP_SOAK_S above 10 (scripts/test: 600)")
    return in_sim_run(tmp_path_factory, "estop-soak", IN_SIM, ["soak"], timeout=seconds + 300)


@pytest.fixture(scope="module")
def later(tmp_path_factory):
    return in_sim_run(tmp_path_factory, "estop-later", IN_SIM, ["later"])


@pytest.mark.parametrize("check", ["own_chain", "latch_idle"])
def test_a_machines_own_estop_latch_stays_in_the_chain(latch, check):
    assert result(latch, check) is None, result(latch, check)


@pytest.mark.parametrize("check", ["chain_left_alone", "later_idle"])
def test_a_chain_wired_after_the_pendant_is_left_alone_and_halui_takes_the_estop(later, check):
    assert result(later, check) is None, result(later, check)


def test_the_presses_as_measured(plain, latch, later):
    presses = [dict(p, case=p["case"] + (" (later chain)" if f is later else "")) for f in (plain, latch, later)
               for p in f["figures"].get("presses", [])]
    print("seeds %s, %s" % (plain["figures"].get("seed"), latch["figures"].get("seed")))
    print("ms from the first servo period with lumtra.estop.button at 1")
    # task_state and stat.estop change together; iocontrol's user-enable-out falls when it
    # carries out task's e-stop (within the capture, or not).
    print("%-20s %5s %6s %10s %9s %11s %14s" % ("case", "phase", "guard", "motion off", "X stands",
                                               "task e-stop", "user-enable 0"))
    for p in presses:
        print("%-20s %5s %6s %10s %9s %11s %14s" % (
            p["case"], p["phase"], p["guard_ms"], p["motion_off_ms"], p["x_standing_ms"] if p["x_moving_before"]
            else "-", p["task_estop_ms"], p["user_enable_0_ms"]))
    print("machine on again after the release: %s s; task in e-stop after SIGCONT: %s s; the latch's own "
          "e-stop: %s s" % (plain["figures"].get("back_on_s"), plain["figures"].get("task_estop_after_cont_s"),
                            latch["figures"].get("latch_estop_s")))
    print("no false stops: %s random reports beside %s CPU hogs, then the losses: %r" % (
        plain["figures"].get("random_reports"), plain["figures"].get("hogs"), plain["figures"].get("quiet")))
    assert len(presses) >= 10


def test_a_long_soak_of_random_reports_and_losses_stops_nothing(soak):
    """LUMTRA_ESTOP_SOAK_S seconds of random reports without ES beside a CPU hog on every
    core, then each loss: the button 0, the guard's output 1 and motion on in every period."""
    assert result(soak, "no_false_stops") is None, result(soak, "no_false_stops")
    f = soak["figures"]
    print("%s s: %s random reports beside %s CPU hogs, then the losses: %r" % (
        f.get("soak_s"), f.get("random_reports"), f.get("hogs"), f.get("quiet")))
    assert f["random_reports"] >= f["soak_s"] * 100, f
