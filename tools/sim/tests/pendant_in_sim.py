#!/usr/bin/python3
"""The whole chain, end to end: emulated pendant -> real lumtra ->
examples/lumtra.hal -> LinuxCNC's simulator -> back to the pendant's display.

    umockdev-wrapper /usr/bin/python3 pendant_in_sim.py LUMTRA [--hal FILE] [--postgui FILE] [CHECK...]

This process plays the operator. It owns the emulated pendant (tools/pendant),
which has to exist before LinuxCNC starts lumtra, and a thread that sends an
input report every 10 ms with the controls as the checks set them: the
component only runs when a report comes, so reports keep flowing while a check
waits for the machine. It starts run-sim with the pendant's environment as
launcher and this same file as the command inside ("agent" mode): a small
server on a Unix socket in a directory that run-sim keeps visible, which reads
HAL pins and puts the machine back on, homed and in teleop between checks.

Prints one JSON object: check name -> null when it held, else what went wrong;
"connected", "simulator" and "emulator" appear only when the run itself went
wrong. Without CHECK arguments the checks of CHECKS run, in their order.
--hal, --postgui, --config and --module go to run-sim: the checks against
another pendant wiring or machine. --machine JSON describes that machine (see
machines.expected()) for the checks of MACHINE_CHECKS; --unplugged starts
LinuxCNC with the pendant unplugged, checks that, then plugs it in.

This file is the operator's and the agent's side; the checks themselves are in
the files of STORIES, one story each: jog_checks.py (the wheel and the jog),
command_checks.py (feed override, machine power, e-stop) and machine_checks.py
(what any machine's wiring gives the pendant). Other scripts import the helpers
from here and pass operator() check functions of their own.
"""

import importlib
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from collections import deque

SIM = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
REPO = os.path.dirname(os.path.dirname(SIM))

# Input report: 0 wheel counter, 1 press flag, 2 axis selector | OL | ES | EN | double
# click, 3 mode selector | half-second clock, 4-5 velocity value (big-endian).
ES, EN, DCLICK = 0x20, 0x40, 0x80
HALF_SEC = 0x10
ASW_X = 1
MSW_WHEEL_JOG, MSW_CONT_JOG, MSW_FEED, MSW_MACHINE = 1, 2, 4, 6

REPORT_INTERVAL = 0.01
PHASE_REPORTS = 25        # reports per phase of the pendant's blink clock
STEADY_REPORTS = 30       # more than a phase: a steady page has shown both phases


# What tools/sim/config/lumtra-sim.ini and examples/lumtra.hal give the machine.
X_MAX_VELOCITY = 25.0     # [AXIS_X]MAX_VELOCITY, units per second
STEP_SIZES = (0.001, 0.01, 0.1, 1.0)
FEED_SCALE = 0.01         # halui.feed-override.scale: 1 % per detent
RESTORE_REPORTS = 200     # the wheel's lowered velocity limit stays this long at least


# The machine the checks of MACHINE_CHECKS expect: by default that of tools/sim/config.
MACHINE = dict(axes=list("XYZA"), joints={"X": [0], "Y": [1], "Z": [2], "A": [3]}, njoints=4, said=[],
               free={"X": [0], "Y": [1], "Z": [2], "A": [3]}, steps=list(STEP_SIZES) + [0] * 5,
               velocity={"X": 25.0, "Y": 25.0, "Z": 20.0, "A": 90.0}, missing=[], taken={})
ASW = {"X": 1, "Y": 2, "Z": 3, "A": 7}
MSW_ZERO = 5


class CheckFailed(Exception):
    pass


def machine_with_chain(prefix, chain):
    """A folder to lay over tools/sim/config: its machine.hal with LinuxCNC's e-stop loop
    replaced by ``chain``, an e-stop chain of the machine's own."""
    config = tempfile.mkdtemp(prefix=prefix)
    with open(os.path.join(SIM, "config", "machine.hal")) as f:
        hal = f.read()
    loop = "net estop-loop iocontrol.0.user-enable-out iocontrol.0.emc-enable-in\n"
    if loop not in hal:
        raise RuntimeError("no e-stop loop in tools/sim/config/machine.hal")
    with open(os.path.join(config, "machine.hal"), "w") as f:
        f.write(hal.replace(loop, chain))
    return config


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


# ------------------------------------------------------------------ inside the simulator

class Machine:
    """The simulated machine, through LinuxCNC's own Python interface."""

    def __init__(self):
        import linuxcnc
        self.lc = linuxcnc
        self.stat = linuxcnc.stat()
        self.cmd = linuxcnc.command()

    def wait(self, test, what, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.stat.poll()
            if test(self.stat):
                return
            time.sleep(0.01)
        raise RuntimeError("timed out waiting for " + what)

    def unhome(self):
        """Machine on, in manual mode and joint mode, no joint homed."""
        lc = self.lc
        self.ready()
        self.cmd.teleop_enable(0)
        self.cmd.wait_complete()
        self.wait(lambda s: s.motion_mode == lc.TRAJ_MODE_FREE, "joint mode")
        self.cmd.unhome(-1)
        self.cmd.wait_complete()
        self.wait(lambda s: not any(s.homed[:s.joints]), "no joint homed")

    def ready(self):
        """Machine out of e-stop, on, homed, in manual mode and teleop, feed at 100 %."""
        lc, s = self.lc, self.stat
        s.poll()
        if s.task_state == lc.STATE_ESTOP:
            self.cmd.state(lc.STATE_ESTOP_RESET)
            self.wait(lambda s: s.task_state == lc.STATE_ESTOP_RESET, "e-stop reset")
        if s.task_state != lc.STATE_ON:
            self.cmd.state(lc.STATE_ON)
            self.wait(lambda s: s.task_state == lc.STATE_ON, "machine on")
        if s.task_mode != lc.MODE_MANUAL:
            self.cmd.mode(lc.MODE_MANUAL)
            self.cmd.wait_complete()
        if not all(s.homed[:s.joints]):
            self.cmd.teleop_enable(0)
            self.cmd.wait_complete()
            self.cmd.home(-1)
            self.wait(lambda s: all(s.homed[:s.joints]), "homing")
        if s.motion_mode != lc.TRAJ_MODE_TELEOP:
            self.cmd.teleop_enable(1)
            self.cmd.wait_complete()
            self.wait(lambda s: s.motion_mode == lc.TRAJ_MODE_TELEOP, "teleop")
        self.cmd.feedrate(1.0)
        self.wait(lambda s: abs(s.feedrate - 1.0) < 1e-9, "feed override at 100 %")


def wiring_notes():
    """What the pendant's Tcl wiring said while LinuxCNC started."""
    with open(os.environ["LUMTRA_SIM_LOG"], errors="replace") as f:
        return [line.rstrip("\n") for line in f if line.startswith(("lumtra.tcl:", "lumtra-postgui.tcl:"))]


def signal_of(pin):
    """The signal pin is linked to, or None."""
    out = subprocess.run(["halcmd", "-s", "show", "pin", pin], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        words = line.split()
        if len(words) >= 7 and words[4] == pin:
            return words[6]
    return None


def answer(request, machine, hal):
    """The agent's answer to one of the requests every simulator test makes, or None."""
    if "get" in request:
        return {"values": [hal.get_value(name) for name in request["get"]]}
    if "ready" in request:
        machine.ready()
        return {}
    if "unhome" in request:
        machine.unhome()
        return {}
    if "signal" in request:
        return {"signal": signal_of(request["signal"])}
    if "notes" in request:
        return {"notes": wiring_notes()}
    return None


def agent(sock_path, name="lumtra-e2e-agent", more=None):
    """Answers one client, a JSON request per line: {"get": [names]}, {"ready": 1}, ...;
    more(request, machine), when given, answers those of a test's own, or returns None."""
    import hal
    comp = hal.component(name)
    comp.ready()
    machine = Machine()
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(sock_path)
    server.listen(1)
    # An operator that died before connecting must not keep the simulator up forever.
    server.settimeout(60)
    try:
        conn, _ = server.accept()
    except socket.timeout:
        return 1
    conn.settimeout(None)
    with conn, conn.makefile("rw") as stream:
        for line in stream:
            request = json.loads(line)
            try:
                reply = answer(request, machine, hal)
                if reply is None and more is not None:
                    reply = more(request, machine)
                if reply is None:
                    reply = {"error": "unknown request %r" % request}
            except Exception as e:  # the operator reports it as the check's failure
                reply = {"error": "%s: %s" % (type(e).__name__, e)}
            stream.write(json.dumps(reply) + "\n")
            stream.flush()
    comp.exit()
    return 0


# ------------------------------------------------------------------ the operator's side

class Sim:
    """The operator's line to the agent inside the simulator."""

    def __init__(self, sock_path, sim_process, timeout=60.0):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(sock_path)
                break
            except OSError:
                self.sock.close()
                if sim_process.poll() is not None or time.monotonic() > deadline:
                    raise CheckFailed("the simulator did not come up")
                time.sleep(0.02)
        self.sock.settimeout(30)
        self.stream = self.sock.makefile("rw")

    def call(self, **request):
        self.stream.write(json.dumps(request) + "\n")
        self.stream.flush()
        line = self.stream.readline()
        if not line:
            raise CheckFailed("the agent inside the simulator is gone")
        answer = json.loads(line)
        if answer.get("error"):
            raise CheckFailed(answer["error"])
        return answer

    def get(self, name):
        return self.call(get=[name])["values"][0]

    def ready(self):
        self.call(ready=1)

    def unhome(self):
        self.call(unhome=1)

    def notes(self):
        return self.call(notes=1)["notes"]

    def wait(self, name, test, what, timeout=5.0):
        deadline = time.monotonic() + timeout
        while True:
            value = self.get(name)
            if test(value):
                return value
            if time.monotonic() > deadline:
                raise CheckFailed("timed out waiting until %s: %s is %r" % (what, name, value))
            time.sleep(0.005)

    def settled(self, name, quiet=0.15, timeout=5.0):
        """The value of name once the machine is at rest and it has held still for quiet
        seconds: halui's pins trail motion by up to 0.1 s."""
        self.wait("motion.current-vel", lambda v: v == 0, "the machine is at rest", timeout)
        deadline = time.monotonic() + timeout
        value, since = self.get(name), time.monotonic()
        while time.monotonic() - since < quiet:
            if time.monotonic() > deadline:
                raise CheckFailed("%s does not settle: %r" % (name, value))
            time.sleep(0.01)
            now = self.get(name)
            if now != value:
                value, since = now, time.monotonic()
        return value

    def close(self):
        self.stream.close()
        self.sock.close()


class Operator:
    """Holds the pendant's controls and sends them every 10 ms, as the pendant does.

    ``apply(**controls)`` changes controls and returns once reports carrying the
    change have been answered, so that even a one-report press reaches the
    component. The blink clock runs by itself, one phase per 25 reports.
    """

    def __init__(self, pendant):
        self.pendant = pendant
        self.cond = threading.Condition()
        self.controls = dict(wheel=240, press=0, asw=ASW_X, msw=MSW_WHEEL_JOG, flags=0, velocity=0)
        self.version = 0
        self.sent = 0            # reports answered by the component
        self.history = deque(maxlen=2000)   # (number, version, report, output)
        self.running = True
        self.silent = False      # True: a pendant plugged in that sends nothing
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def build(self):
        c = self.controls
        half = HALF_SEC if (self.sent // PHASE_REPORTS) % 2 else 0
        return bytes([c["wheel"] & 0xFF, c["press"], c["asw"] | c["flags"], c["msw"] | half,
                      (c["velocity"] >> 8) & 0xFF, c["velocity"] & 0xFF, 0, 0])

    def run(self):
        while self.running:
            if self.silent:
                time.sleep(REPORT_INTERVAL)
                continue
            with self.cond:
                report, version = self.build(), self.version
            out = self.pendant.send(report, timeout=0.5)
            if out is not None:
                with self.cond:
                    self.history.append((self.sent, version, report, out))
                    self.sent += 1
                    self.cond.notify_all()
            time.sleep(REPORT_INTERVAL)

    def stop(self):
        self.running = False
        self.thread.join(5)

    def wait(self, predicate, timeout, what):
        with self.cond:
            if not self.cond.wait_for(predicate, timeout):
                raise CheckFailed("timed out waiting for %s (%d reports answered)" % (what, self.sent))

    def apply(self, reports=2, **controls):
        with self.cond:
            self.controls.update(controls)
            self.version += 1
            version = self.version
        self.wait(lambda: sum(1 for h in self.history if h[1] >= version) >= reports, 5.0,
                  "the component to answer reports with %r" % controls)

    def reports(self, n):
        """Lets n more reports go by."""
        with self.cond:
            target = self.sent + n
        self.wait(lambda: self.sent >= target, 5.0 + n * 0.05, "%d reports" % n)

    def turn(self, detents, per_report=4, every=1):
        """Turns the wheel by detents (down if negative), a few detents in one report of
        every few."""
        sign = 1 if detents > 0 else -1
        left = abs(detents)
        while left:
            k = min(per_report, left)
            self.apply(reports=every, wheel=(self.controls["wheel"] + sign * k) & 0xFF)
            left -= k

    def expect_display(self, page, what, timeout=5.0):
        """Waits until STEADY_REPORTS answers in a row show page(report), a 16-character
        pattern in which "*" matches any character."""
        with self.cond:
            first = self.sent

        def steady():
            recent = [h for h in self.history if h[0] >= first][-STEADY_REPORTS:]
            return len(recent) == STEADY_REPORTS and all(shows(page(r), out) for _, _, r, out in recent)

        try:
            self.wait(steady, timeout, what)
        except CheckFailed:
            with self.cond:
                recent = list(self.history)[-STEADY_REPORTS:]
            wrong = [(r, out) for _, _, r, out in recent if not shows(page(r), out)] or recent[-1:]
            r, out = wrong[-1][-2:]
            raise CheckFailed("the display did not show %s: expected %r, showed %r" % (
                what, page(r), out[:16].decode("latin-1")))


def shows(pattern, out):
    line = out[:16].decode("latin-1")
    return len(pattern) == 16 and all(p in ("*", c) for p, c in zip(pattern, line))


def half(report):
    return bool(report[3] & HALF_SEC)


def blanked(text, pos):
    """The page text, its character at pos blinking: blank while the clock bit is set."""
    return lambda r: text[:pos] + " " + text[pos + 1:] if half(r) else text


def near(a, b, tol=1e-6):
    return abs(a - b) <= tol


def position_page(letter, pos):
    """The jog page's axis letter (blinking) and position field; the middle varies."""
    return lambda r: (letter if half(r) else " ") + "*" * 7 + "%+8.4f" % pos


# ------------------------------------------------------------------ running the checks
# A check is a function check_NAME(op, sim) in one of STORIES; each starts from the
# machine on, homed, in teleop, feed override 100 %, and sets every control it relies on.

STORIES = ("jog_checks", "command_checks", "machine_checks")

# The velocity-limit check comes first: the component puts the full limits back once by
# itself, in its 1999th report, and that must not fall into the check's wait.
CHECKS = ["velocity_limit", "wheel_jog", "continuous_jog", "feed_override", "machine_power", "estop"]
# Those that read what the machine has from MACHINE.
MACHINE_CHECKS = ["messages", "step_sizes", "teleop_axes", "zero_x", "joint_jog"]


def check_name(check):
    return check.__name__[len("check_"):]


def find_check(check):
    """The check function for a name of CHECKS or MACHINE_CHECKS; a function stays itself."""
    if callable(check):
        return check
    for story in STORIES:
        found = getattr(importlib.import_module(story), "check_" + check, None)
        if found is not None:
            return found
    raise KeyError("no check named %r in %s" % (check, ", ".join(STORIES)))


def run_checks(op, sim, checks, pendant=None):
    results = {}
    if pendant is not None:
        sim.wait("motion.current-vel", lambda v: True, "the simulator", timeout=15)
        try:
            find_check("unplugged")(sim)
            results["unplugged"] = None
        except CheckFailed as e:
            results["unplugged"] = str(e)
        pendant.replug()
    sim.wait("lumtra.is-connected", bool, "lumtra has the pendant", timeout=15)
    op.wait(lambda: op.sent >= 5, 5.0, "answers from lumtra")
    for check in checks:
        started, first = time.monotonic(), op.sent
        try:
            sim.ready()
            check(op, sim)
            results[check_name(check)] = None
        except CheckFailed as e:
            results[check_name(check)] = "%s [reports %d to %d]" % (e, first, op.sent)
        print("%s: %.2f s, %d reports" % (check_name(check), time.monotonic() - started, op.sent - first),
              file=sys.stderr)
    return results


def in_simulator(lumtra, wiring, play, agent_file=None, unplugged=False, prefix="lumtra-e2e."):
    """Starts run-sim with the emulated pendant and lumtra, agent_file's agent inside (this
    file's by default), and returns play(op, sim, pendant)'s results once the simulator is
    down, with what went wrong with the run itself ("connected", "simulator", "emulator")."""
    sys.path.insert(0, os.path.join(REPO, "tools", "pendant"))
    from pendant import Pendant

    pendant = Pendant()
    if unplugged:
        pendant.unplug()
    op = Operator(pendant)
    meet = tempfile.mkdtemp(prefix=prefix)
    sock_path = os.path.join(meet, "agent.sock")
    env = pendant.env()
    launcher = "env UMOCKDEV_DIR=%s LD_PRELOAD=%s" % (env["UMOCKDEV_DIR"], env["LD_PRELOAD"])
    # Only LinuxCNC's process tree sees the pendant; run-sim and the agent run plain.
    clean = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "UMOCKDEV_DIR")}
    sim_process = subprocess.Popen(
        [os.path.join(SIM, "run-sim"), *wiring, "--lumtra", lumtra, "--bind", meet, "--bind", env["UMOCKDEV_DIR"],
         "--launcher", launcher,
         "--", "/usr/bin/python3", agent_file or os.path.realpath(__file__), "agent", sock_path],
        env=clean, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    results, sim = {}, None
    try:
        sim = Sim(sock_path, sim_process)
        results = play(op, sim, pendant)
    except CheckFailed as e:
        results["connected"] = str(e)
    finally:
        if sim is not None:
            sim.close()   # the agent ends, and run-sim shuts the simulator down
        else:
            sim_process.terminate()
    try:
        _, err = sim_process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        sim_process.kill()
        _, err = sim_process.communicate()
    op.stop()
    if sim_process.returncode != 0:
        results["simulator"] = "status %d: %s" % (sim_process.returncode, err[-3000:])
    if pendant.errors:
        results["emulator"] = repr(pendant.errors)
    subprocess.run(["rm", "-rf", meet])
    return results


def operator(lumtra, names, wiring=(), unplugged=False):
    """Runs the checks of names (names of CHECKS and MACHINE_CHECKS, in their order, or
    check functions, in the order given; CHECKS if empty) and prints their results."""
    if not names:
        checks = [find_check(n) for n in CHECKS]
    elif all(isinstance(n, str) for n in names):
        checks = [find_check(n) for n in CHECKS + MACHINE_CHECKS if n in names]
    else:
        checks = [find_check(n) for n in names]
    results = in_simulator(lumtra, wiring, lambda op, sim, pendant: run_checks(
        op, sim, checks, pendant if unplugged else None), unplugged=unplugged)
    json.dump(results, sys.stdout)


def main(argv):
    if argv[0] == "agent":
        return agent(argv[1])
    args, wiring, unplugged = argv[1:], [], False
    while args and args[0] in ("--hal", "--postgui", "--config", "--module", "--machine", "--unplugged"):
        if args[0] == "--unplugged":
            unplugged, args = True, args[1:]
            continue
        if args[0] == "--machine":
            MACHINE.update(json.loads(args[1]))
        else:
            wiring += [args[0], os.path.realpath(args[1])]
        args = args[2:]
    operator(os.path.realpath(argv[0]), args, wiring, unplugged)
    return 0


if __name__ == "__main__":
    # The check files import this module by its name: run that one, not this __main__
    # copy, so that they share its MACHINE and its CheckFailed.
    import pendant_in_sim
    sys.exit(pendant_in_sim.main(sys.argv[1:]))
