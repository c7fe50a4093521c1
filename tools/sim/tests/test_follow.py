"""lumtra_follow on LinuxCNC's simulator, wired by lumtra.tcl: the pendant's wheel
(lumtra-pins-standin's pins, played period by period by follow_checks.py) on X
of an XYZ mill whose X runs at 30 mm/s and 400 mm/s^2, its limit lowered to
15 mm/s as the pendant lowers it while the wheel jogs. After the last detent X
stands within its stopping distance plus one step of where it was, within the
time that takes plus 50 ms; a turn no faster than X can follow moves it by
every detent; a turn back stops X and moves it back from where it stood; a
spin into the soft limit stops there and the first detent back moves at once;
a gantry's two joints move alike in teleop and before homing.
The table is printed (pytest -s shows it); tools/sim/wheel-table prints it for
LinuxCNC's two jog modes as well.

Run as root: /usr/bin/python3 -m pytest -s tools/sim/tests/test_follow.py
"""

import json
import os
import shutil
import subprocess
import sys

import pytest

import machines

TESTS = os.path.dirname(os.path.realpath(__file__))
SIM = os.path.dirname(TESTS)
REPO = os.path.dirname(os.path.dirname(SIM))
RUN_SIM = os.path.join(SIM, "run-sim")
STANDIN = os.path.join(SIM, "lumtra-pins-standin")
CHECKS = os.path.join(TESTS, "follow_checks.py")
BUILD = os.environ.get("LUMTRA_BUILD_DIR", os.environ.get("LUMTRA_BUILD", os.path.join(REPO, "build")))
MODULES = [os.path.join(BUILD, "rt", n) for n in ("lumtra_guard.so", "lumtra_follow.so")]

X_VEL, X_ACC, X_LIMIT = 30.0, 400.0, 20.0
MACHINE = dict(coordinates="X Y Z", kins="trivkins coordinates=xyz", units="mm",
               joints=[("X", 1), ("Y", 1), ("Z", 0)], mdi=[], lumtra=[], steps=machines.METRIC_STEPS,
               velocity={"X": X_VEL}, acceleration={"X": X_ACC}, limits={"X": (-X_LIMIT, X_LIMIT)})
STEPS = [0.001, 0.01, 0.1, 1.0, 10.0]
RATES = [5, 50, 200]
# Room for the run-on LinuxCNC's own modes make, where the table is measured for them.
WIDE = dict(MACHINE, limits={"X": (-1000, 1000)})


def detents(step, rate):
    """A short spin: a fifth of a second, two detents at least, 150 mm asked at most."""
    return max(2, min(round(rate * 0.2), int(150 / step)))


def table_cases(vel, acc, pause=None):
    """One case per step and rate, each turned the other way from the last so that X
    stays near 0; pause: seconds after the spin, by default the bound's time and a bit."""
    cases = []
    for n, (step, rate) in enumerate((s, r) for s in STEPS for r in RATES):
        wait = pause(step, rate) if pause else vel / acc + step / vel + 0.25
        cases.append(dict(name="%g mm at %d/s" % (step, rate),
                          turns=[[step, rate, detents(step, rate) * (1 if n % 2 == 0 else -1), wait]]))
    return cases


def run(mode, cases, machine=MACHINE, tmp=None, where=({"axis": "X", "joints": [0]},)):
    """follow_checks.py's result for each of where, one after the other in one simulator run."""
    config = os.path.join(tmp, "config")
    machines.write("wheel", config, machine)
    modules = [a for m in MODULES for a in ("--module", m)]
    script = "; echo; ".join('/usr/bin/python3 "$0" %s "$1" "$%d"' % (mode, n + 2) for n in range(len(where)))
    r = subprocess.run([RUN_SIM, "--lumtra", STANDIN, "--config", config, *modules,
                        "--hal", os.path.join(REPO, "examples", "lumtra.tcl"),
                        "--postgui", os.path.join(REPO, "examples", "lumtra-postgui.tcl"), "--",
                        "sh", "-c", script, CHECKS, json.dumps(cases), *(json.dumps(w) for w in where)],
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]
    results = [json.loads(line) for line in r.stdout.splitlines() if line.strip()]
    for result in results:
        assert "error" not in result, result
    return results[0] if len(where) == 1 else results


def bound(vel, acc, step):
    """(distance, seconds): the stopping distance at vel plus one step, and the time
    X needs to go that far from full speed, plus 50 ms."""
    return vel * vel / (2 * acc) + step, vel / acc + step / vel + 0.05


def rows(result):
    """One table row per turn: step, rate, detents, asked, moved, run on, run-on ms."""
    out = []
    for case in result["cases"]:
        for t in case["turns"]:
            out.append(dict(step=t["step"], rate=t["rate"], detents=abs(t["detents"]),
                            asked=abs(t["detents"]) * t["step"], moved=abs(t["end"] - t["start"]),
                            run_on=abs(t["end"] - t["at_last"]), ms=t["settled_ms"]))
    return out


def print_table(title, result):
    vel, acc = result["limits"]["vel"], result["limits"]["acc"]
    print("\n%s (limit %g mm/s, %g mm/s^2: stopping distance %.3f mm, %.0f ms)" %
          (title, vel, acc, vel * vel / (2 * acc), 1000 * vel / acc))
    print("| step mm | detents/s | detents | asked mm | moved mm | run on mm | run-on ms | bound mm, ms |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows(result):
        d, t = bound(vel, acc, r["step"])
        print("| %g | %d | %d | %.3f | %.3f | %.3f | %.0f | %.3f, %.0f |" %
              (r["step"], r["rate"], r["detents"], r["asked"], r["moved"], r["run_on"], r["ms"], d, 1000 * t))
    sys.stdout.flush()


def ready():
    if os.geteuid() != 0:
        pytest.skip("run-sim needs root")
    if shutil.which("linuxcnc") is None:
        pytest.skip("LinuxCNC is not installed")
    for path in MODULES:
        if not os.path.exists(path):
            pytest.skip("not built: " + path)


# Back at a rate X can follow with its turn (braking 0.28 mm, then 1.28 mm back, in 0.14 s)
# between detents: a faster turn back is bounded as any turn is.
REVERSAL = dict(name="back while X still runs", turns=[[1.0, 200, 30, 0.004], [1.0, 5, -3, 0.5]])
INTO_LIMIT = dict(name="into the soft limit", turns=[[1.0, 200, 400, 0.3], [1.0, 5, -1, 0.3]])


def test_wheel_stops_with_the_hand_and_keeps_what_x_can_follow(tmp_path):
    ready()
    vel, acc = X_VEL / 2, X_ACC
    cases = table_cases(vel, acc) + [REVERSAL, INTO_LIMIT]
    result = run("bounded", cases, tmp=str(tmp_path))
    assert result["limits"] == {"vel": vel, "acc": acc}
    table = dict(result, cases=result["cases"][:len(STEPS) * len(RATES)])
    print_table("lumtra_follow", table)
    for r in rows(table):
        distance, seconds = bound(vel, acc, r["step"])
        where = "%g mm at %d/s: %s" % (r["step"], r["rate"], r)
        assert r["run_on"] <= distance + 1e-6, where
        assert r["ms"] <= 1000 * seconds, where
        if r["step"] * r["rate"] <= vel:
            assert r["moved"] == pytest.approx(r["asked"], abs=1e-6), where
        else:
            assert r["moved"] < r["asked"], where
        # One detent always moves its whole step.
        assert r["moved"] >= r["step"] - 1e-6, where

    forth, back = result["cases"][-2]["turns"]
    stop = vel * vel / (2 * acc)
    # Still running when it was turned back, and it stops within its braking distance.
    assert forth["end"] - forth["at_last"] > 0.05, forth
    assert back["back"] <= stop + 1e-6, back
    assert back["end"] == pytest.approx(back["at_first"] - 3.0, abs=1e-6), back

    spin, back = result["cases"][-1]["turns"]
    assert spin["end"] == pytest.approx(X_LIMIT, abs=1e-6), spin
    assert back["end"] == pytest.approx(X_LIMIT - 1.0, abs=1e-6), back
    assert back["first_move_ms"] <= 3, back


GANTRY = dict(coordinates="X Y Y Z", kins="trivkins coordinates=xyyz kinstype=BOTH", units="mm",
              joints=[("X", 1), ("Y", 2), ("Y", 2), ("Z", 0)], mdi=[], lumtra=[], steps=machines.METRIC_STEPS)
# A fast spin at a coarse step, then a slow one X can follow.
GANTRY_TURNS = [dict(name="fast", turns=[[1.0, 200, 40, 0.4]]), dict(name="slow", turns=[[0.01, 50, -10, 0.1]])]


def test_a_gantry_moves_both_joints_alike_under_the_bound(tmp_path):
    """Y on joints 1 and 2, homed one by one: in teleop through Y's lumtra_follow, before
    homing through joint 1's, which feeds both joints."""
    ready()
    teleop, joints = run("bounded", GANTRY_TURNS, GANTRY, str(tmp_path),
                         ({"axis": "Y", "joints": [1, 2]}, {"axis": "Y", "joints": [1, 2], "unhomed": True}))
    for title, result in (("gantry Y, teleop", teleop), ("gantry joints 1 and 2, before homing", joints)):
        print_table(title, result)
        vel, acc = result["limits"]["vel"], result["limits"]["acc"]
        fast, slow = (case["turns"][0] for case in result["cases"])
        for turn in (fast, slow):
            moved = turn["end"] - turn["start"]
            assert turn["joints"] == pytest.approx([moved, moved], abs=1e-9), (title, turn)
            assert turn["rack"] <= 1e-9, (title, turn)
            distance, seconds = bound(vel, acc, turn["step"])
            assert abs(turn["end"] - turn["at_last"]) <= distance + 1e-6, (title, turn)
            assert turn["settled_ms"] <= 1000 * seconds, (title, turn)
        assert 1.0 <= fast["end"] - fast["start"] < 40.0, (title, fast)
        assert slow["end"] - slow["start"] == pytest.approx(-0.1, abs=1e-6), (title, slow)
