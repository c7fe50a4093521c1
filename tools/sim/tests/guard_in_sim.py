#!/usr/bin/python3
"""The jog guard in LinuxCNC's simulator, with the real lumtra and the package's
wiring: a continuous jog of X held on the emulated pendant while lumtra is killed,
or stopped and let go on, or the machine's every core is busy.

    umockdev-wrapper /usr/bin/python3 guard_in_sim.py LUMTRA [CHECK...]

As pendant_in_sim.py does, this process plays the operator (its in_simulator()),
with this same file as the agent inside. This agent also sends lumtra its signals,
from inside the simulator's pid namespace, and times the stop on linuxcnc.stat. Prints one JSON object: check name -> null when it held, else what
went wrong, and "figures" with what was measured.
"""

import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import pendant_in_sim  # noqa: E402 (its agent)
from pendant_in_sim import ASW_X, MSW_CONT_JOG, REPO, CheckFailed  # noqa: E402

STOP_LIMIT = 0.5          # seconds from the kill or stop until X stands
JOG_VELOCITY = 1000       # the pendant's value: twice X's maximum per minute, 0.83 units/s
LOADED_SECONDS = 10.0
GUARD = "lumtra-guard"


# ------------------------------------------------------------------ inside the simulator

def lumtra_pid():
    """The pid of the process that owns the HAL component lumtra, as this namespace sees it."""
    out = subprocess.run(["halcmd", "show", "comp", "lumtra"], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        words = line.split()
        if len(words) >= 5 and words[2] == "lumtra" and words[1] == "User":
            return int(words[3])
    raise RuntimeError("no component lumtra: " + out)


def moving(stat):
    return stat.current_vel != 0 or stat.axis[0]["velocity"] != 0


def stop_after(machine, signum, limit):
    """Sends lumtra signum and returns the seconds until X stands, as linuxcnc.stat says."""
    stat = machine.stat
    # linuxcnc.stat is task's copy of motion's state, a task cycle or more behind the HAL
    # pin that said X jogs; on a loaded machine, several.
    seen = time.monotonic() + 2.0
    stat.poll()
    while not moving(stat):
        if time.monotonic() > seen:
            raise RuntimeError("X is not jogging before the signal")
        time.sleep(0.005)
        stat.poll()
    os.kill(lumtra_pid(), signum)
    start = time.monotonic()
    while True:
        stat.poll()
        took = time.monotonic() - start
        if not moving(stat):
            return took
        if took > limit:
            raise RuntimeError("X still moves at %g units/s %.2f s after the signal" % (stat.current_vel, took))
        time.sleep(0.001)


def watch(machine, seconds):
    """The fastest speed and the distance X went over the next seconds."""
    stat = machine.stat
    stat.poll()
    start, fastest = stat.actual_position[0], 0.0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        stat.poll()
        fastest = max(fastest, abs(stat.current_vel), abs(stat.axis[0]["velocity"]))
        time.sleep(0.002)
    return {"fastest": fastest, "moved": stat.actual_position[0] - start}


def guard_request(request, machine):
    """The agent's answers to this test's own requests, or None."""
    import hal
    if "setp" in request:
        hal.set_p(request["setp"], str(request["value"]))
        return {}
    if "stop_after" in request:
        return {"seconds": stop_after(machine, getattr(signal, request["stop_after"]), request["limit"])}
    if "resume" in request:
        os.kill(lumtra_pid(), signal.SIGCONT)
        return {}
    if "watch" in request:
        return watch(machine, request["watch"])
    return None


def agent(sock_path):
    return pendant_in_sim.agent(sock_path, "lumtra-guard-agent", guard_request)


# ------------------------------------------------------------------ the operator's side

def press_and_jog(op, sim):
    """Continuous jog of X in the plus direction, held; returns once X moves."""
    op.apply(asw=ASW_X, msw=MSW_CONT_JOG, flags=0, press=0, velocity=JOG_VELOCITY)
    op.turn(1)
    op.apply(press=1)
    sim.wait("lumtra-guard.jog.0.plus-out", bool, "the guard passes X plus")
    sim.wait("motion.current-vel", lambda v: v > 0, "X jogs")


def release(op, sim):
    op.apply(press=0)
    sim.wait("motion.current-vel", lambda v: v == 0, "X at rest after the release")


def stopped_and_held(op, sim, figures, name, signum, limit=STOP_LIMIT):
    """Jogs X, sends lumtra signum; X must stand within limit and stay standing."""
    press_and_jog(op, sim)
    trips = sim.get(GUARD + ".trips")
    took = sim.call(stop_after=signum, limit=limit)["seconds"]
    figures[name] = round(took, 3)
    time.sleep(0.1)   # linuxcnc.stat's position trails its velocity by a few ms
    after = sim.call(watch=0.5)
    if after["fastest"] != 0 or abs(after["moved"]) > 1e-9:
        raise CheckFailed("X went on after the stop: %r" % after)
    if not sim.get(GUARD + ".tripped") or sim.get(GUARD + ".trips") != trips + 1:
        raise CheckFailed("the guard did not count one trip")


def check_loaded_jog(op, sim, figures):
    """A 10 s jog with every core it may use busy at normal priority: never cut."""
    hogs = [subprocess.Popen([sys.executable, "-c", "import time\nend = time.monotonic() + %g\n"
                              "while time.monotonic() < end: pass" % (LOADED_SECONDS + 5)])
            for _ in range(len(os.sched_getaffinity(0)))]
    try:
        trips = sim.get(GUARD + ".trips")
        press_and_jog(op, sim)
        cut, samples = 0, 0
        end = time.monotonic() + LOADED_SECONDS
        while time.monotonic() < end:
            out, vel = sim.call(get=[GUARD + ".jog.0.plus-out", "motion.current-vel"])["values"]
            samples += 1
            cut += not out or vel <= 0
            time.sleep(0.02)
        figures["loaded_hogs"] = len(hogs)
        figures["loaded_samples"] = samples
        figures["loaded_trips"] = sim.get(GUARD + ".trips") - trips
        if figures["loaded_trips"] or cut:
            raise CheckFailed("the loaded jog was cut: %d trips, %d of %d samples stopped" % (
                figures["loaded_trips"], cut, samples))
    finally:
        for hog in hogs:
            hog.kill()
        for hog in hogs:
            hog.wait()
        op.apply(press=0)
    release(op, sim)


def check_stop_and_cont(op, sim, figures):
    """SIGSTOP stops X; after SIGCONT with the button still held nothing moves; a
    release and a new press jog again."""
    stopped_and_held(op, sim, figures, "sigstop_stop_s", "SIGSTOP")
    time.sleep(1.0)   # stopped past the pendant's silence limit
    sim.call(resume=1)
    sim.wait("lumtra.jog.0.plus", bool, "lumtra holds X plus again after SIGCONT", timeout=3)
    op.reports(20)
    held = sim.call(watch=1.0)
    if held["fastest"] != 0 or abs(held["moved"]) > 1e-9:
        raise CheckFailed("X moved after SIGCONT with the button held: %r" % held)
    if not sim.get("lumtra.jog.0.plus") or sim.get(GUARD + ".jog.0.plus-out"):
        raise CheckFailed("after SIGCONT: lumtra.jog.0.plus %r, the guard's output %r" % (
            sim.get("lumtra.jog.0.plus"), sim.get(GUARD + ".jog.0.plus-out")))
    op.apply(press=0)
    sim.wait(GUARD + ".tripped", lambda v: not v, "the guard re-armed by the release")
    press_and_jog(op, sim)
    release(op, sim)


def check_timeout_pin(op, sim, figures):
    """A longer timeout on the pin holds the trip off for as long."""
    sim.call(setp=GUARD + ".timeout", value=1.0)
    try:
        stopped_and_held(op, sim, figures, "sigstop_stop_s_timeout_1", "SIGSTOP", limit=2.0)
        if figures["sigstop_stop_s_timeout_1"] < 0.9:
            raise CheckFailed("X stood %.3f s after SIGSTOP with a timeout of 1 s" % figures["sigstop_stop_s_timeout_1"])
    finally:
        sim.call(resume=1)
        sim.call(setp=GUARD + ".timeout", value=0.2)
    op.apply(press=0)
    sim.wait(GUARD + ".tripped", lambda v: not v, "the guard re-armed by the release")


def check_kill(op, sim, figures):
    """SIGKILL stops X: lumtra cannot let go of its pins any more, the guard does."""
    stopped_and_held(op, sim, figures, "sigkill_stop_s", "SIGKILL")


def leave_it(op, sim):
    """After a failed check: lumtra running again, if it still runs, and the button let go."""
    try:
        sim.call(resume=1)
        op.apply(press=0)
    except CheckFailed:
        pass


# The kill comes last: there is no lumtra after it.
CHECKS = [check_loaded_jog, check_timeout_pin, check_stop_and_cont, check_kill]


def main(lumtra, names):
    checks = [c for c in CHECKS if c.__name__[len("check_"):] in names] if names else CHECKS
    figures = {}

    def play(op, sim, pendant):
        results = {}
        sim.wait("lumtra.is-connected", bool, "lumtra has the pendant", timeout=15)
        op.wait(lambda: op.sent >= 5, 5.0, "answers from lumtra")
        for check in checks:
            name = check.__name__[len("check_"):]
            try:
                sim.ready()
                check(op, sim, figures)
                results[name] = None
            except CheckFailed as e:
                results[name] = str(e)
                leave_it(op, sim)
        return results

    # Without lumtra-keeper: a killed lumtra stays dead, and only the guard stops X
    # (keeper_in_sim.py has lumtra started again).
    wiring = ["--hal", os.path.join(REPO, "examples", "lumtra.tcl"),
              "--postgui", os.path.join(REPO, "examples", "lumtra-postgui.tcl"), "--no-keeper"]
    results = pendant_in_sim.in_simulator(lumtra, wiring, play, os.path.realpath(__file__),
                                          prefix="lumtra-guard.")
    results["figures"] = figures
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    if sys.argv[1] == "agent":
        sys.exit(agent(sys.argv[2]))
    main(os.path.realpath(sys.argv[1]), sys.argv[2:])
