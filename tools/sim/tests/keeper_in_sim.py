#!/usr/bin/python3
"""lumtra-keeper in LinuxCNC's simulator, with the real lumtra and the package's wiring
(lumtra.tcl, which starts lumtra through the keeper): lumtra killed, then crashed, in
the middle of a continuous jog of X held on the emulated pendant.

    umockdev-wrapper /usr/bin/python3 keeper_in_sim.py LUMTRA

As guard_in_sim.py does, this process plays the operator, with this same file as the
agent inside, which sends lumtra its signals and reads the HAL's wiring. Prints one
JSON object: check name -> null when it held, else what went wrong, and "figures".
"""

import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import guard_in_sim  # noqa: E402 (its operator's helpers)
import pendant_in_sim  # noqa: E402 (its agent)
from pendant_in_sim import REPO, CheckFailed  # noqa: E402

STOP_LIMIT = 0.5          # seconds from the death until X stands
BACK_LIMIT = 2.0          # seconds from the death until the pendant works again
GUARD = "lumtra-guard"


# ------------------------------------------------------------------ inside the simulator

def wiring():
    """Each lumtra pin with its signal, and each signal with all its pins: no values."""
    def listing(what):
        out = subprocess.run(["halcmd", "-s", "show", what], capture_output=True, text=True, check=True).stdout
        return [line.split() for line in out.splitlines()]

    pins = sorted([w[4], w[6] if len(w) >= 7 else ""] for w in listing("pin") if len(w) >= 5 and w[0] == "lumtra")
    signals = sorted([w[2], sorted(w[4::2])] for w in listing("sig") if len(w) >= 3 and w[2].startswith("lumtra"))
    return {"pins": pins, "signals": signals}


def kill_mid_jog(machine, signum):
    """Sends lumtra signum while X jogs; the seconds until X stands, and the moment of
    the death on the monotonic clock (which the operator outside shares)."""
    stat = machine.stat
    seen = time.monotonic() + 2.0
    stat.poll()
    while not guard_in_sim.moving(stat):
        if time.monotonic() > seen:
            raise RuntimeError("X is not jogging before the signal")
        time.sleep(0.005)
        stat.poll()
    pid = guard_in_sim.lumtra_pid()
    os.kill(pid, signum)
    died = time.monotonic()
    while True:
        stat.poll()
        took = time.monotonic() - died
        if not guard_in_sim.moving(stat):
            return {"stood": took, "died": died, "pid": pid}
        if took > STOP_LIMIT:
            raise RuntimeError("X still moves %.2f s after the signal" % took)
        time.sleep(0.001)


def keeper_request(request, machine):
    if "wiring" in request:
        return wiring()
    if "kill" in request:
        return kill_mid_jog(machine, getattr(signal, request["kill"]))
    if "pid" in request:
        try:
            return {"pid": guard_in_sim.lumtra_pid()}
        except (RuntimeError, subprocess.CalledProcessError):
            return {"pid": None}
    return guard_in_sim.guard_request(request, machine)


def agent(sock_path):
    return pendant_in_sim.agent(sock_path, "lumtra-keeper-agent", keeper_request)


# ------------------------------------------------------------------ the operator's side

def back_after(op, sim, died, old_pid):
    """Seconds from the death until a new lumtra, wired, answers the pendant's reports."""
    deadline = died + BACK_LIMIT + 3
    while True:
        pid = sim.call(pid=1)["pid"]
        if pid not in (None, old_pid) and sim.get("lumtra.is-connected"):
            with op.cond:
                first = op.sent
            op.wait(lambda: op.sent > first, max(0.1, deadline - time.monotonic()), "an answer from the new lumtra")
            return time.monotonic() - died
        if time.monotonic() > deadline:
            raise CheckFailed("no lumtra back %.1f s after the death (pid %r)" % (BACK_LIMIT + 3, pid))
        time.sleep(0.005)


def restarted_mid_jog(op, sim, figures, signum):
    """X jogs, lumtra dies: X stands, the pendant works again with the wiring as before,
    and the button still held moves nothing until let go and pressed again."""
    before = sim.call(wiring=1)
    try:
        restarts = sim.get(GUARD + ".restarts")   # a guard that counts restarts
    except CheckFailed:
        restarts = None
    guard_in_sim.press_and_jog(op, sim)
    killed = sim.call(kill=signum)
    name = signum.lower()
    figures[name + "_stood_s"] = round(killed["stood"], 3)
    back = back_after(op, sim, killed["died"], killed["pid"])
    figures[name + "_back_s"] = round(back, 3)
    if back > BACK_LIMIT:
        raise CheckFailed("the pendant worked again only %.2f s after %s" % (back, signum))
    after = sim.call(wiring=1)
    if after != before:
        lost = [p for p in before["pins"] if p not in after["pins"]]
        raise CheckFailed("the wiring changed: before %r, after %r" % (lost, [p for p in after["pins"]
                                                                             if p not in before["pins"]]))
    op.reports(20)
    held = sim.call(watch=1.0)
    if held["fastest"] != 0 or abs(held["moved"]) > 1e-9:
        raise CheckFailed("X moved with the button held through the restart: %r" % held)
    if sim.get("lumtra.jog.0.plus") or sim.get(GUARD + ".jog.0.plus-out"):
        raise CheckFailed("the held button drives X plus after the restart")
    if restarts is not None and sim.get(GUARD + ".restarts") != restarts + 1:
        raise CheckFailed("lumtra-guard.restarts is %r, not %d" % (sim.get(GUARD + ".restarts"), restarts + 1))
    op.apply(press=0)
    guard_in_sim.press_and_jog(op, sim)
    guard_in_sim.release(op, sim)


def check_sigkill(op, sim, figures):
    restarted_mid_jog(op, sim, figures, "SIGKILL")


def check_sigsegv(op, sim, figures):
    restarted_mid_jog(op, sim, figures, "SIGSEGV")


CHECKS = [check_sigkill, check_sigsegv]


def main(lumtra):
    figures = {}

    def play(op, sim, pendant):
        results = {}
        sim.wait("lumtra.is-connected", bool, "lumtra has the pendant", timeout=15)
        op.wait(lambda: op.sent >= 5, 5.0, "answers from lumtra")
        notes = sim.notes()
        if any("lumtra-keeper" in n for n in notes):
            results["connected"] = "the wiring started lumtra without its keeper: %r" % notes
            return results
        for check in CHECKS:
            name = check.__name__[len("check_"):]
            try:
                sim.ready()
                check(op, sim, figures)
                results[name] = None
            except CheckFailed as e:
                results[name] = str(e)
                guard_in_sim.leave_it(op, sim)
        return results

    wiring_files = ["--hal", os.path.join(REPO, "examples", "lumtra.tcl"),
                    "--postgui", os.path.join(REPO, "examples", "lumtra-postgui.tcl")]
    results = pendant_in_sim.in_simulator(lumtra, wiring_files, play, os.path.realpath(__file__),
                                          prefix="lumtra-keeper.")
    results["figures"] = figures
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    if sys.argv[1] == "agent":
        sys.exit(agent(sys.argv[2]))
    main(os.path.realpath(sys.argv[1]))
