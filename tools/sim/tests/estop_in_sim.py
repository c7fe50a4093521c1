#!/usr/bin/python3
"""The pendant's e-stop button in LinuxCNC's simulator, with the real lumtra, lumtra-keeper
and the package's wiring (examples/lumtra.tcl, lumtra-postgui.tcl): presses at random
phases of the pendant's half-second clock, with the machine idle, during a continuous jog
of X, with halui stopped (SIGSTOP) and with task (milltask) stopped; held through a reset,
released only by a live lumtra.

    umockdev-wrapper /usr/bin/python3 estop_in_sim.py LUMTRA default|latch|later|soak [CHECK...]

"default" runs the machine of tools/sim/config; "latch" a machine whose e-stop chain has
an estop_latch of its own fed by a simulated input, as LinuxCNC's stepper-gantry sample
wires its parallel port's, with a few presses as well; "later" a machine whose e-stop loop
a HAL file after the pendant's wiring makes, so that only halui's path puts LinuxCNC in
e-stop.

Everything is timed by the servo thread itself: a sampler (LinuxCNC's realtime sampler,
added to the servo thread after the guard) records the button, the guard's output,
motion.motion-enabled, X's commanded position, iocontrol's user-enable-out and halui's
e-stop state in every period, and halsampler hands the records to the agent, which counts
periods from the first one with lumtra.estop.button at 1. lumtra writes that pin in the
cycle of the input report that carries ES, before it answers the report. As
guard_in_sim.py does, this process plays the operator (the pendant, here reporting every
4 ms) and this same file is the agent inside. Prints one JSON object: check name -> null
when it held, else what went wrong, and "figures" with what was measured.
"""

import json
import os
import random
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import guard_in_sim  # noqa: E402 (lumtra_pid)
import pendant_in_sim  # noqa: E402 (its agent and operator)
from pendant_in_sim import ASW_X, ES, MSW_CONT_JOG, MSW_WHEEL_JOG, REPO, CheckFailed  # noqa: E402

GUARD = "lumtra-guard"
# What the sampler records in every servo period, in this order.
PROBES = [("lumtra.estop.button", "b"), (GUARD + ".motion-enable-out", "b"), ("motion.motion-enabled", "b"),
          ("joint.0.pos-cmd", "f"), ("iocontrol.0.user-enable-out", "b"), ("halui.estop.is-activated", "b"),
          (None, "b")]
BUTTON, GUARD_OUT, ENABLED, X_CMD, USER_ENABLE, HALUI_ESTOP, FENCE = range(len(PROBES))
# The last is a signal of this test's own, flipped by each mark: see Probe.mark.
FENCE_SIGNAL = "estop-probe-fence"
MOTION_LIMIT_MS = 10
STAND_LIMIT_MS = 20
# LinuxCNC in e-stop (task_state, and stat.estop with it): iocontrol reads emc-enable-in
# once a cycle ([EMCIO]CYCLE_TIME, 0.1 s in tools/sim/config) and task takes the e-stop
# from it at once; the guard holds halui's request back meanwhile, which would make task
# wait on iocontrol for a cycle more.
ESTOP_LIMIT_MS = 250
# Through halui alone (a chain that a later file wires): two of iocontrol's cycles, and room.
HALUI_LIMIT_MS = 300
BACK_LIMIT_S = 1.0        # from the release until the machine is on again
CAPTURE = 400             # servo periods recorded after each press
HELD_S = 2.0              # a lumtra stopped or dead this long leaves the guard holding
JOG_VELOCITY = 1000       # the pendant's value: 0.83 units/s
PHASE = 125               # reports per phase of the clock at 4 ms: half a second

DIAGNOSIS = [GUARD + "." + p for p in ("estop-held", "estop-chain-in", "estop-chain-out", "estop-reset", "pendant-ok",
                                        "motion-enable-out")] + ["lumtra.estop.button", "iocontrol.0.emc-enable-in"]
STATE_ESTOP, STATE_ESTOP_RESET, STATE_OFF, STATE_ON = 1, 2, 3, 4


# ------------------------------------------------------------------ inside the simulator

def halcmd(*args):
    return subprocess.run(["halcmd", *args], capture_output=True, text=True, check=True, timeout=30).stdout


class Probe:
    """The sampler's records, one per servo period, as halsampler passes them on."""

    def __init__(self):
        halcmd("loadrt", "sampler", "depth=8000", "cfg=" + "".join(t for _, t in PROBES))
        for n, (pin, _) in enumerate(PROBES):
            sig = FENCE_SIGNAL if pin is None else pendant_in_sim.signal_of(pin)
            if sig is None:
                sig = "estop-probe-%d" % n
                halcmd("net", sig, pin)
            halcmd("net", sig, "sampler.0.pin.%d" % n)
        self.fence = 0
        halcmd("addf", "sampler.0", "servo-thread")
        period = [line.split() for line in halcmd("show", "thread", "servo-thread").splitlines()
                  if "servo-thread" in line.split()]
        self.period_ms = int(period[0][0]) / 1e6
        self.lock = threading.Condition()
        self.rows = []
        self.gaps = 0
        self.process = subprocess.Popen(["halsampler", "-t"], stdout=subprocess.PIPE, text=True, bufsize=1)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        last = None
        for line in self.process.stdout:
            words = line.split()
            if len(words) != len(PROBES) + 1:
                continue
            tag = int(words[0])
            row = [float(w) if t == "f" else int(w) for w, (_, t) in zip(words[1:], PROBES)]
            with self.lock:
                if last is not None and tag != last + 1:
                    self.gaps += 1
                last = tag
                self.rows.append(row)
                self.lock.notify_all()

    def mark(self, timeout=10.0):
        """Where the records of what comes next begin. halsampler's records reach this
        process late on a busy machine (the last press's may still be on their way), so
        the mark flips a signal of its own that the sampler records, and begins at the
        first record that has it."""
        self.fence ^= 1
        halcmd("sets", FENCE_SIGNAL, str(self.fence))
        with self.lock:
            def seen():
                for i in range(len(self.rows) - 1, -1, -1):
                    if self.rows[i][FENCE] != self.fence:
                        return i + 1 if i + 1 < len(self.rows) else None
                return None
            if not self.lock.wait_for(lambda: seen() is not None, timeout):
                raise RuntimeError("the sampler's records never showed the mark")
            return seen()

    def after(self, start, count, timeout=10.0):
        with self.lock:
            if not self.lock.wait_for(lambda: len(self.rows) >= start + count, timeout):
                raise RuntimeError("the sampler gave %d of %d records" % (len(self.rows) - start, count))
            return self.rows[start:start + count], self.gaps


def first(rows, since, test):
    for i in range(since, len(rows)):
        if test(rows[i]):
            return i
    return None


def figures_of(rows, period_ms, gaps):
    """Milliseconds from the first period with the button at 1 to each of what follows."""
    pressed = first(rows, 0, lambda r: r[BUTTON])
    if pressed is None:
        raise RuntimeError("no record with lumtra.estop.button at 1")

    def after(i):
        return None if i is None else round((i - pressed) * period_ms, 3)
    moved = [i for i in range(max(pressed, 1), len(rows)) if rows[i][X_CMD] != rows[i - 1][X_CMD]]
    return {"guard_ms": after(first(rows, pressed, lambda r: not r[GUARD_OUT])),
            "motion_off_ms": after(first(rows, pressed, lambda r: not r[ENABLED])),
            "x_standing_ms": after(moved[-1] + 1 if moved else pressed),
            "x_moving_before": rows[pressed][X_CMD] != rows[max(pressed - 1, 0)][X_CMD],
            "user_enable_0_ms": after(first(rows, pressed, lambda r: not r[USER_ENABLE])),
            "halui_estop_ms": after(first(rows, pressed, lambda r: r[HALUI_ESTOP])),
            "held_to_end": all(not r[GUARD_OUT] and not r[ENABLED] for r in rows[pressed + 1:]),
            "gaps": gaps, "changes": changes(rows, pressed)}


def changes(rows, pressed):
    """Each bit's changes, in periods from the press: what went wrong shows in them."""
    return [[i - pressed, PROBES[k][0], rows[i][k]] for i in range(1, len(rows)) for k, (_, t) in enumerate(PROBES)
            if t == "b" and k != FENCE and rows[i][k] != rows[i - 1][k]]


class StateWatch:
    """iocontrol's e-stop (stat.estop) and task_state as linuxcnc.stat has them, from the
    moment this process sees the button at 1: the sampler has no pin for either, and
    halui's copy trails them by halui's loop (or stands still, halui stopped). Polled every
    half millisecond."""

    def __init__(self, machine):
        import hal
        self.hal, self.machine = hal, machine
        self.done = threading.Event()
        self.io = self.task = None
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        stat, pressed = self.machine.stat, None
        while not self.done.is_set() and self.task is None:
            if pressed is None:
                if self.hal.get_value("lumtra.estop.button"):
                    pressed = time.monotonic()
            else:
                stat.poll()
                now = time.monotonic() - pressed
                if stat.estop and self.io is None:
                    self.io = now
                if stat.task_state == STATE_ESTOP:
                    self.task = now
            time.sleep(0.0005)

    def result(self):
        self.done.set()
        self.thread.join()
        return {k: None if v is None else round(v * 1000, 1) for k, v in (("io_ms", self.io), ("task_ms", self.task))}


def pid_of(program):
    """The pid of program in the simulator's own pid namespace: only this run's processes."""
    out = subprocess.run(["pidof", "-s", program], capture_output=True, text=True).stdout.split()
    if not out:
        raise RuntimeError("no %s running" % program)
    return int(out[0])


def task_state_after(machine, seconds):
    machine.stat.poll()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        time.sleep(0.01)
        machine.stat.poll()
    return machine.stat.task_state


def estop_request(request, machine, probe=[], watch=[]):
    """The agent's answers to this test's own requests, or None."""
    import hal
    if "probe" in request:
        if not probe:
            probe.append(Probe())
        return {"period_ms": probe[0].period_ms}
    if "mark" in request:
        watch[:] = [StateWatch(machine)]
        return {"mark": probe[0].mark()}
    if "capture" in request:
        rows, gaps = probe[0].after(request["capture"], request["count"])
        got = figures_of(rows, probe[0].period_ms, gaps)
        seen = watch[0].result()
        got["io_estop_ms"], got["task_estop_ms"] = seen["io_ms"], seen["task_ms"]
        return got
    if "since" in request:
        rows, gaps = probe[0].after(request["since"], probe[0].mark() - request["since"])
        return {"periods": len(rows), "gaps": gaps, "button": sum(r[BUTTON] for r in rows),
                "guard_off": sum(not r[GUARD_OUT] for r in rows), "motion_off": sum(not r[ENABLED] for r in rows),
                "user_enable_off": sum(not r[USER_ENABLE] for r in rows)}
    if "pins" in request:
        return {"pins": {pin: hal.get_value(pin) for pin in request["pins"]}}
    if "send" in request:
        pid = guard_in_sim.lumtra_pid() if request["to"] == "lumtra" else pid_of(request["to"])
        os.kill(pid, getattr(signal, request["send"]))
        return {}
    if "try_reset" in request:
        # As a GUI's reset button, and machine on after it, with the pendant's e-stop held.
        machine.cmd.state(machine.lc.STATE_ESTOP_RESET)
        machine.cmd.state(machine.lc.STATE_ON)
        state = task_state_after(machine, request["try_reset"])
        return {"state": state, "enabled": hal.get_value("motion.motion-enabled"),
                "enable_in": hal.get_value("iocontrol.0.emc-enable-in")}
    if "state_is" in request:
        # Seconds until task_state is one of state_is, as linuxcnc.stat has it.
        start, want = time.monotonic(), request["state_is"]
        while time.monotonic() - start < request["limit"]:
            machine.stat.poll()
            if machine.stat.task_state in want:
                return {"seconds": time.monotonic() - start, "state": machine.stat.task_state}
            time.sleep(0.002)
        return {"seconds": None, "state": machine.stat.task_state}
    if "settled" in request:
        # task_state once it has held still for request["settled"] seconds.
        start, last, since = time.monotonic(), None, time.monotonic()
        while time.monotonic() - start < 10:
            machine.stat.poll()
            if machine.stat.task_state != last:
                last, since = machine.stat.task_state, time.monotonic()
            elif time.monotonic() - since >= request["settled"]:
                return {"state": last}
            time.sleep(0.01)
        return {"state": None}
    if "machine_on" in request:
        start = time.monotonic()
        machine.ready()
        return {"seconds": time.monotonic() - start}
    if "sets" in request:
        halcmd("sets", request["sets"], str(request["value"]))
        return {}
    return None


def agent(sock_path):
    return pendant_in_sim.agent(sock_path, "lumtra-estop-agent", estop_request)


# ------------------------------------------------------------------ the operator's side

class Presses:
    """The operator's presses, each measured by the servo thread."""

    def __init__(self, op, sim, pendant, figures, rng):
        self.op, self.sim, self.pendant, self.figures, self.rng = op, sim, pendant, figures, rng
        self.period_ms = sim.call(probe=1)["period_ms"]
        figures.setdefault("presses", [])

    def before_press(self, case):
        """A random phase of the clock, once the last press is over: the guard let go, and
        the pendant's reset pulse ended (a press during the pulse starts it again without
        a rising edge, and halui resets on edges only)."""
        if self.sim.get(GUARD + ".estop-held"):
            raise CheckFailed("%s: the guard holds before the press" % case)
        self.sim.wait("lumtra.estop.reset", lambda v: not v, "the pendant's reset pulse over")
        self.op.reports(self.rng.randrange(2 * PHASE))

    def press(self, case):
        """ES pressed at a random phase of the clock; returns the servo thread's figures."""
        op, sim = self.op, self.sim
        self.before_press(case)
        mark = sim.call(mark=1)["mark"]
        op.apply(flags=ES)
        got = sim.call(capture=mark, count=CAPTURE)
        got["case"] = case
        got["phase"] = (op.sent // PHASE) % 2
        self.figures["presses"].append(got)
        return got

    def judge(self, got, jogging=False, estop_limit=ESTOP_LIMIT_MS):
        problems = []
        if got["gaps"]:
            problems.append("the sampler lost records")
        if got["motion_off_ms"] is None or got["motion_off_ms"] > MOTION_LIMIT_MS:
            problems.append("motion-enabled false after %s ms" % got["motion_off_ms"])
        if not got["held_to_end"]:
            problems.append("motion on again while the button was held")
        if jogging and not got["x_moving_before"]:
            problems.append("X was not jogging at the press")
        if got["x_standing_ms"] > STAND_LIMIT_MS:
            problems.append("X standing after %s ms" % got["x_standing_ms"])
        if estop_limit is not None and (got["task_estop_ms"] is None or got["task_estop_ms"] > estop_limit):
            problems.append("task_state e-stop after %s ms" % got["task_estop_ms"])
        if problems:
            raise CheckFailed("%s: %s (%r)" % (got["case"], "; ".join(problems), got))

    def held_through_reset(self, case, seconds=0.3):
        r = self.sim.call(try_reset=seconds)
        if r["state"] != STATE_ESTOP or r["enabled"] or r["enable_in"]:
            raise CheckFailed("%s: a reset with the button held: %r" % (case, r))

    def release_and_on(self, case, pendant_resets=True):
        """The button let go: the pendant's own reset pulse (through halui) takes LinuxCNC
        out of e-stop, and the machine goes on, within BACK_LIMIT_S."""
        start = time.monotonic()
        self.op.apply(flags=0)
        self.sim.wait(GUARD + ".estop-held", lambda v: not v, "the guard lets go", timeout=2)
        if pendant_resets:
            r = self.sim.call(state_is=[STATE_ESTOP_RESET, STATE_OFF, STATE_ON], limit=2.0)
            if r["seconds"] is None:
                raise CheckFailed("%s: the pendant's reset pulse left LinuxCNC in state %r" % (case, r["state"]))
        try:
            self.sim.call(machine_on=1)
        except CheckFailed as e:
            raise CheckFailed("%s: %s; %r" % (case, e, self.sim.call(pins=DIAGNOSIS)["pins"]))
        took = time.monotonic() - start
        self.figures.setdefault("back_on_s", []).append(round(took, 3))
        if took > BACK_LIMIT_S:
            raise CheckFailed("%s: the machine on again %.3f s after the release" % (case, took))


def check_idle(p, count=3):
    """Presses with the machine on and standing; the first is held through a reset."""
    for n in range(count):
        got = p.press("idle")
        p.judge(got)
        if n == 0:
            p.held_through_reset("idle")
        p.release_and_on("idle")


def check_jog(p, count=3):
    """Presses during a continuous jog of X."""
    for n in range(count):
        p.op.apply(asw=ASW_X, msw=MSW_CONT_JOG, press=0, velocity=JOG_VELOCITY)
        # The wheel's last turn picks the direction: back and forth, X stays in its limits.
        p.op.turn(1 if n % 2 == 0 else -1)
        p.op.apply(press=1)
        p.sim.wait("motion.current-vel", lambda v: v > 0, "X jogs")
        got = p.press("jog")
        p.judge(got, jogging=True)
        p.op.apply(press=0, msw=MSW_WHEEL_JOG)
        p.release_and_on("jog")


def check_wheel_jog(p, count=2):
    """Presses while X runs after a hand-wheel turn of 100 detents (a unit at the 0.01
    step, some 80 ms at the wheel's lowered limit)."""
    for n in range(count):
        # The turn's motion is short by design (the wheel stops with the hand): where this
        # process was held off past it, the press came with X standing, which says nothing
        # of the e-stop. Such a press is made again, up to three times.
        for attempt in range(3):
            p.op.apply(asw=ASW_X, msw=MSW_WHEEL_JOG, press=0)
            p.before_press("wheel jog")
            mark = p.sim.call(mark=1)["mark"]
            p.op.apply(reports=1, wheel=(p.op.controls["wheel"] + (100 if n % 2 == 0 else -100)) & 0xFF)
            p.op.apply(reports=1, flags=ES)
            got = p.sim.call(capture=mark, count=CAPTURE + 20)
            got["case"] = "wheel jog"
            got["step"] = p.sim.get("lumtra.jog-scale")
            got["phase"] = (p.op.sent // PHASE) % 2
            got["attempt"] = attempt + 1
            if got["x_moving_before"] or attempt == 2:
                break
            p.release_and_on("wheel jog")
        p.figures["presses"].append(got)
        p.judge(got, jogging=True)
        p.release_and_on("wheel jog")


def check_halui_stopped(p, count=2):
    """halui stopped: the guard alone stops motion and puts iocontrol in e-stop."""
    for n in range(count):
        p.sim.call(send="SIGSTOP", to="halui")
        try:
            got = p.press("halui stopped")
            p.judge(got)
            if n == 0:
                p.held_through_reset("halui stopped")
        finally:
            p.sim.call(send="SIGCONT", to="halui")
        # halui, going on, sees lumtra.estop.activate risen since it stopped and asks for an
        # e-stop: that must come before the pendant's reset pulse, not after it.
        p.sim.wait("halui.estop.is-activated", bool, "halui going on sees the e-stop")
        time.sleep(0.05)
        p.release_and_on("halui stopped")


def check_task_stopped(p, count=2):
    """milltask stopped: motion off and iocontrol in e-stop all the same; task in e-stop
    as soon as it runs again."""
    for _ in range(count):
        p.sim.call(send="SIGSTOP", to="milltask")
        try:
            got = p.press("task stopped")
            # iocontrol takes its e-stop from emc-enable-in, but user-enable-out falls
            # only once task, running again, asks for the e-stop.
            p.judge(got, estop_limit=None)
        finally:
            p.sim.call(send="SIGCONT", to="milltask")
        r = p.sim.call(state_is=[STATE_ESTOP], limit=1.0)
        p.figures.setdefault("task_estop_after_cont_s", []).append(r["seconds"] and round(r["seconds"], 3))
        if r["seconds"] is None:
            raise CheckFailed("task not in e-stop after SIGCONT: state %r" % r["state"])
        # halui asked task for an e-stop at each rising edge of lumtra.estop.activate while
        # task stood still, and waited on each: a full turn of the pendant's clock lets it
        # catch up, so that none of them comes after the pendant's reset pulse.
        p.sim.wait("halui.estop.is-activated", bool, "halui sees the e-stop")
        p.op.reports(2 * PHASE)
        p.release_and_on("task stopped")


def check_frozen_lumtra(p):
    """Pressed, then lumtra stopped and the button let go: the guard holds for as long as
    lumtra is stopped, through a reset; lumtra going on with the button let go releases."""
    got = p.press("lumtra stopped")
    p.judge(got)
    p.sim.call(send="SIGSTOP", to="lumtra")
    try:
        p.op.apply(reports=0, flags=0)
        time.sleep(HELD_S - 0.5)
        p.held_through_reset("lumtra stopped", 0.5)
        if not p.sim.get(GUARD + ".estop-held"):
            raise CheckFailed("the guard let go while lumtra was stopped")
    finally:
        p.sim.call(send="SIGCONT", to="lumtra")
    p.sim.wait(GUARD + ".estop-held", lambda v: not v, "the guard lets go of a live lumtra's release", timeout=3)
    p.sim.call(machine_on=1)


def check_killed_lumtra(p):
    """Pressed, then lumtra killed: the guard holds through a reset, also once the keeper's
    new lumtra reports the button still held; let go, it releases."""
    got = p.press("lumtra killed")
    p.judge(got)
    p.sim.call(send="SIGKILL", to="lumtra")
    p.held_through_reset("lumtra killed, the button held", HELD_S)
    if not p.sim.get(GUARD + ".estop-held"):
        raise CheckFailed("the guard let go with lumtra dead")
    p.op.reports(50)
    p.held_through_reset("lumtra killed and restarted, the button held")
    if not p.sim.get(GUARD + ".estop-held"):
        raise CheckFailed("the guard let go with the button still held")
    p.release_and_on("lumtra killed and restarted")



# The no-false-stops soak: its length, and the niceness of its CPU hogs (19 where it runs
# beside other tests, which hogs of the usual priority would starve).
SOAK_S = float(os.environ.get("LUMTRA_ESTOP_SOAK_S", "10"))
HOG_NICE = int(os.environ.get("LUMTRA_ESTOP_HOG_NICE", "0"))


def hogs(seconds):
    return [subprocess.Popen([sys.executable, "-c", "import os, time\nos.nice(%d)\nend = time.monotonic() + %g\n"
                              "while time.monotonic() < end: pass" % (HOG_NICE, seconds)])
            for _ in range(len(os.sched_getaffinity(0)))]


def no_stop(p, mark, what):
    """Every servo period since mark with the button at 0 and motion on."""
    seen = p.sim.call(since=mark)
    p.figures.setdefault("quiet", {})[what] = seen
    if seen["gaps"] or seen["button"] or seen["guard_off"] or seen["motion_off"] or seen["user_enable_off"]:
        raise CheckFailed("%s: %r" % (what, seen))


def check_no_false_stops(p):
    """Random reports without ES, every core busy, then each loss without ESTOP_ON_LOSS
    (lumtra stopped, the pendant unplugged, the pendant silent): in no servo period is the
    button 1, the guard's output 0 or motion off."""
    op, sim, seconds = p.op, p.sim, SOAK_S
    started = hogs(seconds + 2)
    mark = sim.call(mark=1)["mark"]
    try:
        end, reports = time.monotonic() + seconds, 0
        while time.monotonic() < end:
            # The wheel on the jog and override pages; no EN, no double click, no ES.
            op.apply(reports=1, asw=p.rng.choice([1, 2, 3, 7]), msw=p.rng.choice([MSW_WHEEL_JOG, 4]),
                     wheel=(op.controls["wheel"] + p.rng.randint(-3, 3)) & 0xFF, flags=0, press=0,
                     velocity=p.rng.randrange(1 << 16))
            reports += 1
    finally:
        for hog in started:
            hog.kill()
            hog.wait()
    p.figures["random_reports"] = reports
    p.figures["soak_s"] = seconds
    p.figures["hogs"] = "%d at nice %d" % (len(started), HOG_NICE)
    op.apply(asw=ASW_X, msw=MSW_WHEEL_JOG, velocity=0)
    no_stop(p, mark, "random reports")
    mark = sim.call(mark=1)["mark"]
    sim.call(send="SIGSTOP", to="lumtra")
    time.sleep(HELD_S)
    sim.call(send="SIGCONT", to="lumtra")
    sim.wait(GUARD + ".pendant-ok", bool, "the pendant working again", timeout=5)
    no_stop(p, mark, "lumtra stopped")
    mark = sim.call(mark=1)["mark"]
    p.pendant.unplug()
    sim.wait(GUARD + ".pendant-ok", lambda v: not v, "the pendant lost", timeout=5)
    time.sleep(0.5)
    p.pendant.replug()
    sim.wait(GUARD + ".pendant-ok", bool, "the pendant working again", timeout=10)
    no_stop(p, mark, "unplugged")
    mark = sim.call(mark=1)["mark"]
    op.silent = True
    try:
        sim.wait(GUARD + ".pendant-ok", lambda v: not v, "the pendant silent", timeout=5)
    finally:
        op.silent = False
    sim.wait(GUARD + ".pendant-ok", bool, "the pendant working again", timeout=10)
    no_stop(p, mark, "silent")
    if sim.get(GUARD + ".estop-presses") != p.figures.get("presses_before_quiet", 0):
        raise CheckFailed("estop-presses moved: %r" % sim.get(GUARD + ".estop-presses"))


def check_own_chain(p):
    """The machine's estop_latch stays in the chain and its own input still acts."""
    links = {pin: p.sim.call(signal=pin)["signal"] for pin in
             ("iocontrol.0.emc-enable-in", GUARD + ".estop-chain-in", "estop-latch.0.ok-out",
              GUARD + ".estop-reset", "iocontrol.0.user-request-enable", GUARD + ".motion-enable-out")}
    want = {"iocontrol.0.emc-enable-in": "lumtra-estop-chain", GUARD + ".estop-chain-in": "estop-loopout",
            "estop-latch.0.ok-out": "estop-loopout", GUARD + ".estop-reset": "estop-reset",
            "iocontrol.0.user-request-enable": "estop-reset", GUARD + ".motion-enable-out": "lumtra-motion-enable"}
    if links != want:
        raise CheckFailed("the chain is linked so: %r" % links)
    notes = [n for n in p.sim.notes() if "e-stop" in n]
    if notes:
        raise CheckFailed("lumtra.tcl said: %r" % notes)
    p.sim.call(sets="machine-estop-in", value=1)
    r = p.sim.call(state_is=[STATE_ESTOP], limit=1.0)
    p.figures["latch_estop_s"] = r["seconds"] and round(r["seconds"], 3)
    if r["seconds"] is None or r["seconds"] > ESTOP_LIMIT_MS / 1000:
        raise CheckFailed("the machine's own input: e-stop after %r s" % r["seconds"])
    p.sim.call(sets="machine-estop-in", value=0)
    # The latch holds until a reset, as it does without the pendant.
    if p.sim.call(state_is=[STATE_ESTOP_RESET, STATE_ON], limit=0.5)["seconds"] is not None:
        raise CheckFailed("the latch let go without a reset")
    p.sim.call(machine_on=1)


def latch_machine():
    """tools/sim/config with an e-stop chain of the machine's own: an estop_latch fed by a
    simulated input (the signal machine-estop-in), as the stepper-gantry sample wires its
    parallel port's pin 10."""
    return pendant_in_sim.machine_with_chain(
        "lumtra-estop-config.",
        "loadrt estop_latch\naddf estop-latch.0 servo-thread\n"
        "net machine-estop-in => estop-latch.0.fault-in\nsets machine-estop-in 0\n"
        "net estop-reset iocontrol.0.user-request-enable => estop-latch.0.reset\n"
        "net estop-loopin iocontrol.0.user-enable-out => estop-latch.0.ok-in\n"
        "net estop-loopout estop-latch.0.ok-out => iocontrol.0.emc-enable-in\n")


def later_machine():
    """tools/sim/config with its e-stop loop wired by a HAL file of its own that comes after
    the pendant's wiring: lumtra.tcl must leave that pin alone and say so, and the press
    then reaches LinuxCNC's e-stop through halui, while the guard still stops motion."""
    config = pendant_in_sim.machine_with_chain("lumtra-estop-later.", "")
    with open(os.path.join(pendant_in_sim.SIM, "config", "lumtra-sim.ini")) as f:
        ini = f.read()
    if "HALFILE = machine.hal\n" not in ini:
        raise RuntimeError("no HALFILE = machine.hal in tools/sim/config/lumtra-sim.ini")
    with open(os.path.join(config, "lumtra-sim.ini"), "w") as f:
        f.write(ini.replace("HALFILE = machine.hal\n", "HALFILE = machine.hal\nHALFILE = later.hal\n"))
    with open(os.path.join(config, "later.hal"), "w") as f:
        f.write("net estop-loop iocontrol.0.user-enable-out iocontrol.0.emc-enable-in\n")
    return config


def check_chain_left_alone(p):
    """A later file's e-stop loop stays as it wired it, and lumtra.tcl says so in one line."""
    links = {pin: p.sim.call(signal=pin)["signal"] for pin in
             ("iocontrol.0.emc-enable-in", GUARD + ".estop-chain-out", GUARD + ".motion-enable-out",
              "halui.estop.activate")}
    want = {"iocontrol.0.emc-enable-in": "estop-loop", GUARD + ".estop-chain-out": None,
            GUARD + ".motion-enable-out": "lumtra-motion-enable", "halui.estop.activate": "lumtra-estop-guarded"}
    if links != want:
        raise CheckFailed("linked so: %r" % links)
    notes = [n for n in p.sim.notes() if "e-stop" in n]
    if len(notes) != 1 or "iocontrol.0.emc-enable-in" not in notes[0] or "through halui" not in notes[0]:
        raise CheckFailed("lumtra.tcl said: %r" % notes)
    if p.sim.get(GUARD + ".estop-chain-joined"):
        raise CheckFailed("the guard was told its chain is joined")


def check_later_idle(p, count=2):
    """halui's path alone puts LinuxCNC in e-stop; the guard still holds motion off, also
    through a reset, which here nothing keeps from leaving the e-stop."""
    for _ in range(count):
        got = p.press("idle")
        # halui's request goes through iocontrol as task's own e-stop command: io carries
        # it out in its next cycle and reports it in the one after.
        p.judge(got, estop_limit=HALUI_LIMIT_MS)
        r = p.sim.call(try_reset=0.3)
        if r["enabled"]:
            raise CheckFailed("idle: motion on after a reset with the button held: %r" % r)
        # Nothing holds LinuxCNC's e-stop here but halui's request, once a second: one
        # taken before the release may still be on its way to task. The machine goes on
        # once the state has held still past that.
        p.op.apply(flags=0)
        p.sim.wait(GUARD + ".estop-held", lambda v: not v, "the guard lets go", timeout=2)
        p.sim.wait(GUARD + ".estop-activate-out", lambda v: not v, "halui's request ended", timeout=2)
        if p.sim.call(settled=HALUI_LIMIT_MS / 1000 * 2)["state"] is None:
            raise CheckFailed("idle: LinuxCNC's state never held still after the release")
        p.sim.call(machine_on=1)


CASES = {"default": [("no_false_stops", check_no_false_stops), ("idle", check_idle), ("jog", check_jog), ("wheel_jog", check_wheel_jog), ("halui_stopped", check_halui_stopped),
                     ("task_stopped", check_task_stopped), ("frozen_lumtra", check_frozen_lumtra),
                     ("killed_lumtra", check_killed_lumtra)],
         "latch": [("own_chain", check_own_chain), ("latch_idle", lambda p: check_idle(p, 2))],
         "soak": [("no_false_stops", check_no_false_stops)],
         "later": [("chain_left_alone", check_chain_left_alone), ("later_idle", check_later_idle)]}


def main(lumtra, mode, names):
    seed = int(os.environ.get("LUMTRA_ESTOP_SEED", random.randrange(1 << 30)))
    figures = {"seed": seed}
    # The pendant every 4 ms, its clock half a second a phase.
    pendant_in_sim.REPORT_INTERVAL = 0.004
    pendant_in_sim.PHASE_REPORTS = PHASE

    def play(op, sim, pendant):
        results = {}
        sim.wait("lumtra.is-connected", bool, "lumtra has the pendant", timeout=15)
        op.wait(lambda: op.sent >= 5, 5.0, "answers from lumtra")
        sim.ready()
        p = Presses(op, sim, pendant, figures, random.Random(seed))
        for name, check in [c for c in CASES[mode] if not names or c[0] in names]:
            try:
                sim.ready()
                check(p)
                results[name] = None
            except CheckFailed as e:
                results[name] = str(e)
                try:
                    for program in ("halui", "milltask", "lumtra"):
                        sim.call(send="SIGCONT", to=program)
                    op.apply(flags=0, press=0)
                except CheckFailed:
                    pass
        return results

    wiring = ["--hal", os.path.join(REPO, "examples", "lumtra.tcl"),
              "--postgui", os.path.join(REPO, "examples", "lumtra-postgui.tcl")]
    config = {"latch": latch_machine, "later": later_machine}.get(mode, lambda: None)()
    if config:
        wiring += ["--config", config]
    try:
        results = pendant_in_sim.in_simulator(lumtra, wiring, play, os.path.realpath(__file__),
                                              prefix="lumtra-estop.")
    finally:
        if config:
            subprocess.run(["rm", "-rf", config])
    results["figures"] = figures
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    if sys.argv[1] == "agent":
        sys.exit(agent(sys.argv[2]))
    main(os.path.realpath(sys.argv[1]), sys.argv[2], sys.argv[3:])
