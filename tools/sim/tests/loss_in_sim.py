#!/usr/bin/python3
"""The pendant's e-stop watch in LinuxCNC's simulator, with the real lumtra and the
package's wiring (examples/lumtra.tcl): the four ways the pendant's e-stop button stops
acting (lumtra killed, lumtra stopped, the pendant unplugged, the pendant plugged in but
silent), the machine on and no jog, each timed from the loss to the guard's pendant-ok,
to the operator's message or, with [LUMTRA]ESTOP_ON_LOSS = 1, to LinuxCNC's e-stop.

    umockdev-wrapper /usr/bin/python3 loss_in_sim.py LUMTRA default|estop

"default" runs the machine of tools/sim/config as it is; "estop" a machine whose e-stop
chain runs through a hardware-like input of its own (an and2 of the machine's, its other
input a signal the test sets), with ESTOP_ON_LOSS = 1. As guard_in_sim.py does, this
process plays the operator, with this same file as the agent inside the simulator, which
watches pendant-ok and task_state every millisecond and reads what the GUI's stand-in
(headless-ui) was shown on the operator channel. Prints one JSON object: check name ->
null when it held, else what went wrong, and "figures" with what was measured.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import guard_in_sim  # noqa: E402 (lumtra_pid)
import pendant_in_sim  # noqa: E402 (its agent)
from pendant_in_sim import REPO, SIM, CheckFailed  # noqa: E402

GUARD = "lumtra-guard"
OK = GUARD + ".pendant-ok"
TELL_LIMIT = 0.5          # seconds from pendant-ok at 0 to the message or the e-stop
LOSS_LIMIT = 3.0          # seconds from the loss to pendant-ok at 0, at most
LOADED_SECONDS = 10.0
# A killed lumtra is started again by lumtra-keeper, which tells the guard at once.
LOST = {"sigstop": "lumtra is not responding", "sigkill": "lumtra died and is restarted",
        "unplug": "the pendant is disconnected or silent", "silent": "the pendant is disconnected or silent"}
BACK = "the pendant works again"

STATE_NAMES = {1: "e-stop", 2: "e-stop reset", 3: "off", 4: "on"}


# ------------------------------------------------------------------ inside the simulator

class Watch:
    """Every change of pendant-ok and of task_state, and every message the operator
    was shown, each with its time on the monotonic clock, which the operator's side
    shares."""

    def __init__(self):
        import hal
        import linuxcnc
        self.hal, self.stat = hal, linuxcnc.stat()
        self.messages_path = os.path.join(os.environ["LUMTRA_SIM_DIR"], "operator-messages")
        self.lock = threading.Lock()
        self.events = []
        self.read = 0
        threading.Thread(target=self.run, daemon=True).start()

    def add(self, kind, value, t):
        with self.lock:
            self.events.append({"kind": kind, "value": value, "t": t})

    def run(self):
        ok = state = None
        while True:
            now = self.hal.get_value(OK)
            if now != ok:
                self.add("ok", int(now), time.monotonic())
                ok = now
            self.stat.poll()
            if self.stat.task_state != state:
                state = self.stat.task_state
                self.add("state", state, time.monotonic())
            self.read_messages()
            time.sleep(0.001)

    def read_messages(self):
        try:
            with open(self.messages_path) as f:
                f.seek(self.read)
                for line in f:
                    if not line.endswith("\n"):
                        break
                    self.read += len(line)
                    m = json.loads(line)
                    self.add("message", m["text"], m["t"])
        except FileNotFoundError:
            pass

    def since(self, t):
        with self.lock:
            return sorted((e for e in self.events if e["t"] >= t), key=lambda e: e["t"])


WATCH = []


def loss_request(request, machine):
    if not WATCH:
        WATCH.append(Watch())
    watch = WATCH[0]
    if "kill" in request:
        pid = guard_in_sim.lumtra_pid()
        t = time.monotonic()
        os.kill(pid, getattr(signal, request["kill"]))
        return {"t": t}
    if "events" in request:
        return {"events": watch.since(request["events"])}
    if "state" in request:
        machine.cmd.state(getattr(machine.lc, request["state"]))
        return {"t": time.monotonic()}
    if "sets" in request:
        subprocess.run(["halcmd", "sets", request["sets"], str(request["value"])], check=True)
        return {"t": time.monotonic()}
    if "now" in request:
        return {"t": time.monotonic()}
    if "comps" in request:
        shown = subprocess.run(["halcmd", "show", "comp"], capture_output=True, text=True)
        keepers = subprocess.run(["pgrep", "-a", "lumtra"], capture_output=True, text=True)
        tail = ""
        try:
            with open(os.environ.get("LUMTRA_SIM_LOG", "")) as f:
                tail = "".join(f.readlines()[-40:])
        except OSError:
            pass
        sigs = subprocess.run(["halcmd", "show", "pin", "lumtra"], capture_output=True, text=True)
        return {"comps": shown.stdout + shown.stderr + keepers.stdout + sigs.stdout + "\nlog:\n" + tail}
    return None


def agent(sock_path):
    return pendant_in_sim.agent(sock_path, "lumtra-loss-agent", loss_request)


# ------------------------------------------------------------------ the operator's side

def events(sim, since, kind=None):
    return [e for e in sim.call(events=since)["events"] if kind is None or e["kind"] == kind]


def await_event(sim, since, test, what, timeout):
    deadline = time.monotonic() + timeout
    while True:
        found = [e for e in events(sim, since) if test(e)]
        if found:
            return found[0]
        if time.monotonic() > deadline:
            raise CheckFailed("timed out waiting for %s: %r" % (what, events(sim, since)))
        time.sleep(0.01)


def ok_edge(sim, since, value, timeout=LOSS_LIMIT):
    return await_event(sim, since, lambda e: e["kind"] == "ok" and e["value"] == value,
                       "pendant-ok at %d" % value, timeout)["t"]


def working_again(sim, case, since):
    """pendant-ok back at 1; where it is not, what the HAL and the processes show."""
    # A killed lumtra's keeper works within a second here; a machine busy with other
    # tests' GUIs gets more.
    try:
        return ok_edge(sim, since, 1, timeout=10.0 if case == "sigkill" else 5.0)
    except CheckFailed as e:
        raise CheckFailed("%s; the HAL's components and lumtra's processes: %s" % (e, sim.call(comps=1)["comps"]))


def lose(case, op, sim, pendant):
    """Makes the pendant's e-stop stop acting; the time of the loss."""
    if case in ("sigstop", "sigkill"):
        return sim.call(kill=case.upper())["t"]
    t = time.monotonic()
    if case == "unplug":
        pendant.unplug()
    else:
        op.silent = True
    return t


def recover(case, op, sim, pendant):
    """Makes the pendant work again; a killed lumtra comes back by itself."""
    if case == "sigstop":
        sim.call(kill="SIGCONT")
    elif case == "unplug":
        pendant.replug()
    elif case == "silent":
        op.silent = False


# The kill comes last: the lumtra after it is another process.
CASES = ["sigstop", "unplug", "silent", "sigkill"]


def check_told(op, sim, pendant, figures, case):
    """The loss told once, within TELL_LIMIT of pendant-ok going to 0, with its case;
    the pendant working again told once; nothing else."""
    sim.ready()
    ok_edge(sim, 0, 1)
    start = lose(case, op, sim, pendant)
    down = ok_edge(sim, start, 0)
    said = await_event(sim, start, lambda e: e["kind"] == "message", "the message", down - time.monotonic() + 2.0)
    figures[case + "_ok_after_s"] = round(down - start, 3)
    figures[case + "_message_after_ok_s"] = round(said["t"] - down, 3)
    if LOST[case] not in said["value"] or not said["value"].startswith("lumtra: "):
        raise CheckFailed("%s: the operator was told %r" % (case, said["value"]))
    if said["t"] - down > TELL_LIMIT:
        raise CheckFailed("%s: told %.3f s after pendant-ok went to 0" % (case, said["t"] - down))
    if case == "sigkill":
        # Started again by the keeper: timed from the death, the second message after the first.
        recovered, told_from = start, said["t"] + 1e-6
    else:
        time.sleep(0.3)
        recovered = told_from = time.monotonic()
    recover(case, op, sim, pendant)
    up = working_again(sim, case, recovered)
    back = await_event(sim, told_from, lambda e: e["kind"] == "message", "the second message", 2.0)
    figures[case + "_ok_again_s"] = round(up - recovered, 3)
    figures[case + "_message_again_after_ok_s"] = round(back["t"] - up, 3)
    if BACK not in back["value"]:
        raise CheckFailed("%s: once it worked again the operator was told %r" % (case, back["value"]))
    time.sleep(1.0)
    told = [e["value"] for e in events(sim, start, "message")]
    edges = [e["value"] for e in events(sim, start, "ok")]
    if len(told) != 2 or edges != [0, 1]:
        raise CheckFailed("%s: messages %r, pendant-ok %r: one message for each change" % (case, told, edges))


def state_is(sim, since, state, what, timeout):
    return await_event(sim, since, lambda e: e["kind"] == "state" and e["value"] == state, what, timeout)["t"]


def check_estop(op, sim, pendant, figures, case):
    """LinuxCNC in e-stop within TELL_LIMIT of pendant-ok going to 0; a reset refused
    while the pendant is lost, accepted once it works again."""
    lc_estop, lc_reset = 1, 2
    sim.ready()
    ok_edge(sim, 0, 1)
    start = lose(case, op, sim, pendant)
    down = ok_edge(sim, start, 0)
    stopped = state_is(sim, start, lc_estop, "e-stop", down - time.monotonic() + 2.0)
    figures[case + "_ok_after_s"] = round(down - start, 3)
    figures[case + "_estop_after_ok_s"] = round(stopped - down, 3)
    if stopped - down > TELL_LIMIT:
        raise CheckFailed("%s: e-stop %.3f s after pendant-ok went to 0" % (case, stopped - down))
    if case == "sigkill":
        # The keeper starts lumtra again at once: the loss is over before a reset could
        # be asked, and the e-stop holds until one is.
        recovered = start
    else:
        asked = sim.call(state="STATE_ESTOP_RESET")["t"]
        time.sleep(0.5)
        states = [STATE_NAMES.get(e["value"]) for e in events(sim, asked, "state")]
        if states or sim.get("iocontrol.0.emc-enable-in"):
            raise CheckFailed("%s: a reset while the pendant is lost gave %r" % (case, states))
        recovered = time.monotonic()
    recover(case, op, sim, pendant)
    up = working_again(sim, case, recovered)
    # Working again, the pendant takes the machine out of e-stop only through a reset.
    time.sleep(0.5)
    states = [STATE_NAMES.get(e["value"]) for e in events(sim, max(up, stopped) + 1e-6, "state")]
    if states:
        raise CheckFailed("%s: once the pendant worked again, unasked: %r" % (case, states))
    asked = sim.call(state="STATE_ESTOP_RESET")["t"]
    figures[case + "_reset_after_s"] = round(state_is(sim, asked, lc_reset, "the reset", 2.0) - asked, 3)


def check_loaded(op, sim, pendant, figures):
    """10 s with the machine on, the pendant reporting and every core busy at normal
    priority: no loss, no message, no e-stop."""
    sim.ready()
    ok_edge(sim, 0, 1)
    hogs = [subprocess.Popen([sys.executable, "-c", "import time\nend = time.monotonic() + %g\n"
                              "while time.monotonic() < end: pass" % (LOADED_SECONDS + 5)])
            for _ in range(len(os.sched_getaffinity(0)))]
    try:
        start, sent = sim.call(now=1)["t"], op.sent
        time.sleep(LOADED_SECONDS)
        sent = op.sent - sent
        seen = events(sim, start)
    finally:
        for hog in hogs:
            hog.kill()
        for hog in hogs:
            hog.wait()
    figures["loaded_hogs"] = len(hogs)
    figures["loaded_reports"] = sent
    figures["loaded_losses"] = sum(1 for e in seen if e["kind"] == "ok" and e["value"] == 0)
    figures["loaded_messages"] = sum(1 for e in seen if e["kind"] == "message")
    figures["loaded_estops"] = sum(1 for e in seen if e["kind"] == "state" and e["value"] == 1)
    if seen:
        raise CheckFailed("with every core busy: %r" % seen)


def check_hardware_input(op, sim, pendant, figures):
    """The machine's own e-stop input still acts with the pendant there: opened, an
    e-stop; closed again, a reset."""
    sim.ready()
    opened = sim.call(sets="machine-estop-ok", value=0)["t"]
    figures["hardware_estop_s"] = round(state_is(sim, opened, 1, "the machine's e-stop", 2.0) - opened, 3)
    # Closed again, LinuxCNC leaves the e-stop by itself, as with any chain of its own
    # that has no latch; the reset is asked all the same.
    sim.call(sets="machine-estop-ok", value=1)
    sim.call(state="STATE_ESTOP_RESET")
    state_is(sim, opened, 2, "the reset", 2.0)
    sim.ready()


def check_chain_joined(op, sim, pendant, figures):
    """The machine's e-stop chain reaches emc-enable-in through the guard, said in one line."""
    joined = [n for n in sim.notes() if "ESTOP_ON_LOSS" in n]
    if len(joined) != 1 or "machine-estop-chain" not in joined[0]:
        raise CheckFailed("lumtra.tcl said %r" % joined)
    links = {p: sim.call(signal=p)["signal"] for p in
             ("iocontrol.0.emc-enable-in", GUARD + ".estop-chain-in", "machine-and.out")}
    if links != {"iocontrol.0.emc-enable-in": "lumtra-estop-chain", GUARD + ".estop-chain-in": "machine-estop-chain",
                 "machine-and.out": "machine-estop-chain"}:
        raise CheckFailed("the chain is linked so: %r" % links)


def estop_machine():
    """tools/sim/config with ESTOP_ON_LOSS = 1 and an e-stop chain of the machine's own:
    LinuxCNC's loop and a hardware-like input, ANDed by an and2 of the machine's."""
    config = pendant_in_sim.machine_with_chain(
        "lumtra-loss-config.",
        "loadrt and2 names=machine-and\naddf machine-and servo-thread\n"
        "net estop-loop iocontrol.0.user-enable-out machine-and.in0\n"
        "net machine-estop-ok machine-and.in1\nsets machine-estop-ok 1\n"
        "net machine-estop-chain machine-and.out iocontrol.0.emc-enable-in\n")
    with open(os.path.join(SIM, "config", "lumtra-sim.ini")) as f:
        ini = f.read()
    with open(os.path.join(config, "lumtra-sim.ini"), "w") as f:
        f.write(ini.replace("[LUMTRA]\n", "[LUMTRA]\nESTOP_ON_LOSS = 1\n"))
    return config


def main(lumtra, mode):
    figures = {}
    if mode == "default":
        checks = [("told_" + c, check_told, c) for c in CASES]
        config = None
    else:
        checks = ([("chain_joined", check_chain_joined, None), ("loaded", check_loaded, None),
                   ("hardware_input", check_hardware_input, None)]
                  + [("estop_" + c, check_estop, c) for c in CASES])
        config = estop_machine()

    def play(op, sim, pendant):
        results = {}
        sim.wait("lumtra.is-connected", bool, "lumtra has the pendant", timeout=15)
        op.wait(lambda: op.sent >= 5, 5.0, "answers from lumtra")
        # Started with the pendant there and switched on: nothing to tell.
        said = events(sim, 0, "message")
        results["start_quiet"] = "told at the start: %r" % said if said else None
        for name, check, case in checks:
            try:
                if case is None:
                    check(op, sim, pendant, figures)
                else:
                    check(op, sim, pendant, figures, case)
                results[name] = None
            except CheckFailed as e:
                results[name] = str(e)
                try:
                    op.silent = False
                    pendant.replug()
                    sim.call(kill="SIGCONT")
                except CheckFailed:
                    pass
        return results

    wiring = ["--hal", os.path.join(REPO, "examples", "lumtra.tcl"),
              "--postgui", os.path.join(REPO, "examples", "lumtra-postgui.tcl")]
    if config:
        wiring += ["--config", config]
    try:
        results = pendant_in_sim.in_simulator(lumtra, wiring, play, os.path.realpath(__file__),
                                              prefix="lumtra-loss.")
    finally:
        if config:
            shutil.rmtree(config)
    results["figures"] = figures
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    if sys.argv[1] == "agent":
        sys.exit(agent(sys.argv[2]))
    main(os.path.realpath(sys.argv[1]), sys.argv[2])
