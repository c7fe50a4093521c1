#!/usr/bin/python3
"""Runs inside run-sim with lumtra-pins-standin in lumtra's place: plays the
component's outputs and watches what LinuxCNC does with them through the
pendant's wiring (examples/lumtra.hal, or lumtra.tcl on the same machine). Prints one JSON object: check name -> null when it held,
else what went wrong. Each check starts from the machine on, homed, in teleop.
"""

import json
import os
import subprocess
import sys
import time

import linuxcnc

FIFO = os.environ.get("LUMTRA_STANDIN_FIFO", "/tmp/sim/lumtra-standin.fifo")
AXES = "xyza"


class CheckFailed(Exception):
    pass


def getp(name):
    out = subprocess.run(["halcmd", "getp", name], capture_output=True, text=True, check=True).stdout.strip()
    if out in ("TRUE", "FALSE"):
        return out == "TRUE"
    try:
        return int(out)
    except ValueError:
        return float(out)


def put(name, value):
    """Sets an output of the stand-in, as the component would."""
    deadline = time.monotonic() + 2
    while True:
        # Non-blocking, so that a stand-in that died fails the check instead of hanging it.
        try:
            fd = os.open(FIFO, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise CheckFailed("the stand-in does not listen")
            time.sleep(0.005)
    with os.fdopen(fd, "w") as f:
        f.write("%s %s\n" % (name, value))
    while time.monotonic() < deadline:
        if getp(name) == (float(value) if not isinstance(value, bool) else value):
            return
        time.sleep(0.005)
    raise CheckFailed("stand-in did not set %s" % name)


def pulse(name):
    put(name, 1)
    time.sleep(0.05)
    put(name, 0)


def wait_until(what, test, timeout=5.0, show=None):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if test():
            return
        time.sleep(0.01)
    raise CheckFailed("timed out waiting until " + what + (" (%s)" % show() if show else ""))


def near(a, b, tol=1e-6):
    return abs(a - b) <= tol


class Machine:
    def __init__(self):
        self.stat = linuxcnc.stat()
        self.cmd = linuxcnc.command()

    def poll(self):
        self.stat.poll()
        return self.stat

    def pos(self, axis):
        """Machine position of an axis, in the simulator's units."""
        return self.poll().actual_position[AXES.index(axis)]

    def reset(self):
        """Back to the state a check starts from: machine on, homed, teleop, at 0."""
        for name in ("lumtra.jog.0.plus", "lumtra.jog.1.plus", "lumtra.jog.0.minus", "lumtra.jog.1.minus"):
            put(name, 0)
        for axis in range(4):
            put("lumtra.axis.%d.jog-enable" % axis, 0)
        s = self.poll()
        if s.task_state != linuxcnc.STATE_ON:
            self.cmd.state(linuxcnc.STATE_ESTOP_RESET)
            self.cmd.state(linuxcnc.STATE_ON)
            wait_until("machine on", lambda: self.poll().task_state == linuxcnc.STATE_ON)
        self.cmd.mode(linuxcnc.MODE_MDI)
        self.cmd.wait_complete()
        self.cmd.mdi("G53 G0 X0 Y0 Z0 A0")
        self.cmd.wait_complete(10)
        self.cmd.mdi("G10 L20 P1 X0 Y0 Z0 A0")
        self.cmd.wait_complete()
        self.cmd.mode(linuxcnc.MODE_MANUAL)
        self.cmd.wait_complete()
        self.cmd.teleop_enable(1)
        self.cmd.wait_complete()
        wait_until("teleop", lambda: self.poll().motion_mode == linuxcnc.TRAJ_MODE_TELEOP)


def check_wheel_jog(m):
    """Each axis's enable routes the running count, times the scale, to that axis only."""
    put("lumtra.jog-scale", 0.01)
    counts = 0
    for n, axis in enumerate(AXES):
        put("lumtra.axis.%d.jog-enable" % n, 1)
        counts += 50 + 10 * n
        put("lumtra.jog-counts", counts)
        target = (50 + 10 * n) * 0.01
        wait_until("axis %s at %g" % (axis, target), lambda: near(m.pos(axis), target, 1e-4))
        put("lumtra.axis.%d.jog-enable" % n, 0)
    for n, axis in enumerate(AXES):
        pin = "lumtra.axis.%d.pos-relative" % n
        target = (50 + 10 * n) * 0.01
        wait_until("%s shows %g" % (pin, target), lambda: near(getp(pin), target, 1e-4),
                   show=lambda: "it shows %g" % getp(pin))


def check_velocity_limit(m):
    """A lowered limit reaches the axis; 0 (nothing set yet) leaves the INI's full one."""
    for value, expected in ((0, 25), (5, 5), (12.5, 12.5), (0, 25)):
        put("lumtra.ini.0.max.vel", value)
        wait_until("ini.x.max_velocity %g after %g" % (expected, value),
                   lambda: near(getp("ini.x.max_velocity"), expected),
                   show=lambda: "it is %g" % getp("ini.x.max_velocity"))
    put("lumtra.ini.0.max.vel", 2)
    put("lumtra.jog-scale", 0.01)
    put("lumtra.axis.0.jog-enable", 1)
    put("lumtra.jog-counts", getp("lumtra.jog-counts") + 100)
    start = time.monotonic()
    wait_until("X at 1.0", lambda: near(m.pos("x"), 1.0, 1e-4))
    took = time.monotonic() - start
    put("lumtra.axis.0.jog-enable", 0)
    put("lumtra.ini.0.max.vel", 0)
    # 1 unit at 2 units/s takes 0.5 s; at the full 25 it would take 0.04 s.
    if took < 0.4:
        raise CheckFailed("1 unit took %.2f s under a limit of 2 units/s" % took)


def check_is_moving(m):
    put("lumtra.jog.velocity", 600)
    if getp("lumtra.is-moving"):
        raise CheckFailed("is-moving at rest")
    put("lumtra.jog.1.plus", 1)
    wait_until("is-moving", lambda: getp("lumtra.is-moving"))
    put("lumtra.jog.1.plus", 0)
    wait_until("at rest", lambda: not getp("lumtra.is-moving"))


def check_continuous_jog(m):
    """Direction pins jog while held, at lumtra.jog.velocity in units per minute."""
    put("lumtra.jog.velocity", 600)
    for pin, sign in (("lumtra.jog.1.plus", 1), ("lumtra.jog.1.minus", -1)):
        before = m.pos("y")
        put(pin, 1)
        time.sleep(0.5)
        put(pin, 0)
        wait_until("Y at rest", lambda: not getp("lumtra.is-moving"))
        moved = (m.pos("y") - before) * sign
        # 600 units/min for 0.5 s is 5 units, give or take the ramps and polling.
        if not 3 < moved < 7:
            raise CheckFailed("%s moved Y by %g" % (pin, moved * sign))
    if not near(m.pos("x"), 0, 1e-4):
        raise CheckFailed("X moved")


def check_overrides(m):
    """Counts move an override only while its enable is set; its value comes back."""
    cases = (
        ("feedrate-counts", "feed-override", "feed-override.value", 1.0, 0.01),
        ("spindle-counts", "spindle-override", "spindle-override.value", 1.0, 0.01),
        ("rapid-counts", "rapid-override", "rapid-override.value", 1.0, 0.01),
        ("max-counts", "max-velocity", "max-velocity.value", 50.0, 0.25),
    )
    for counts, enable, value, start, scale in cases:
        put("lumtra." + counts, -5)
        time.sleep(0.1)
        if not near(getp("lumtra." + value), start):
            raise CheckFailed("%s moved without its enable" % value)
        put("lumtra.%s.count.enable" % enable, 1)
        put("lumtra." + counts, -15)
        expected = start - 10 * scale
        wait_until("lumtra.%s %g" % (value, expected), lambda: near(getp("lumtra." + value), expected))
        put("lumtra.%s.count.enable" % enable, 0)


def check_estop_and_machine(m):
    pulse("lumtra.estop.activate")
    wait_until("e-stop", lambda: getp("lumtra.estop.is-activated"))
    if getp("lumtra.machine.ison"):
        raise CheckFailed("machine on in e-stop")
    pulse("lumtra.estop.reset")
    wait_until("e-stop reset", lambda: not getp("lumtra.estop.is-activated"))
    pulse("lumtra.machine.on")
    wait_until("machine on", lambda: getp("lumtra.machine.ison"))
    pulse("lumtra.machine.off")
    wait_until("machine off", lambda: not getp("lumtra.machine.ison"))
    pulse("lumtra.machine.on")
    wait_until("machine on", lambda: getp("lumtra.machine.ison"))


def check_spindle(m):
    pulse("lumtra.spindle.start")
    wait_until("spindle on", lambda: getp("lumtra.spindle.is-on"))
    pulse("lumtra.spindle.stop")
    wait_until("spindle off", lambda: not getp("lumtra.spindle.is-on"))


def mdi(m, command):
    m.cmd.mode(linuxcnc.MODE_MDI)
    m.cmd.wait_complete()
    m.cmd.mdi(command)
    m.cmd.wait_complete(10)
    m.cmd.mode(linuxcnc.MODE_MANUAL)
    m.cmd.wait_complete()


def check_zeroing(m):
    """zero-x .. zero-a zero their own axis in the work offset; go-to-zero returns X and Y."""
    mdi(m, "G53 G0 X2 Y3 Z4 A5")
    for n, axis in enumerate(AXES):
        pin = "lumtra.axis.%d.pos-relative" % n
        pulse("lumtra.zero-" + axis)
        wait_until("%s zeroed" % axis, lambda: near(getp(pin), 0), show=lambda: "it shows %g" % getp(pin))
        for other in range(n + 1, 4):
            if near(getp("lumtra.axis.%d.pos-relative" % other), 0):
                raise CheckFailed("zero-%s also zeroed axis %d" % (axis, other))
    mdi(m, "G53 G0 X7 Y8")
    pulse("lumtra.go-to-zero")
    wait_until("X and Y back at work zero",
               lambda: near(m.pos("x"), 2, 1e-6) and near(m.pos("y"), 3, 1e-6), timeout=10,
               show=lambda: "X %g Y %g" % (m.pos("x"), m.pos("y")))
    if not near(m.pos("z"), 4, 1e-6):
        raise CheckFailed("go-to-zero moved Z to %g" % m.pos("z"))


def check_program(m):
    """run, pause, resume and stop, with the program state coming back."""
    path = "/tmp/sim/pendant-check.ngc"
    with open(path, "w") as f:
        f.write("G4 P30\nM2\n")
    m.cmd.mode(linuxcnc.MODE_AUTO)
    m.cmd.wait_complete()
    m.cmd.program_open(path)
    m.cmd.wait_complete()
    m.cmd.mode(linuxcnc.MODE_MANUAL)
    m.cmd.wait_complete()
    if not getp("lumtra.program.is-idle"):
        raise CheckFailed("not idle before run")
    for pin, state in (("run", "is-running"), ("pause", "is-paused"), ("resume", "is-running"),
                       ("stop", "is-idle")):
        pulse("lumtra.program." + pin)
        wait_until("program %s" % state, lambda: getp("lumtra.program." + state))


CHECKS = [check_wheel_jog, check_velocity_limit, check_is_moving, check_continuous_jog,
          check_overrides, check_estop_and_machine, check_spindle, check_zeroing, check_program]


def loosen_the_guard():
    """These checks are about the wiring's routes, the guard's timing has tests of its
    own: a stand-in whose heartbeat thread a busy machine holds off for 0.2 s must not
    have its held direction cut."""
    listed = subprocess.run(["halcmd", "-s", "show", "pin", "lumtra-guard.timeout"],
                            capture_output=True, text=True, check=True).stdout
    if "lumtra-guard.timeout" in listed:
        subprocess.run(["halcmd", "setp", "lumtra-guard.timeout", "5"], check=True)


def keep_every_detent():
    """These checks set a whole turn of the wheel at once, faster than any axis follows,
    to see where its counts go; lumtra_follow's bound on them has tests of its own
    (test_follow.py): here each lumtra_follow passes every detent on."""
    listed = subprocess.run(["halcmd", "-s", "show", "pin", "lumtra-follow-"], capture_output=True, text=True,
                            check=True).stdout
    for pin in (w[4] for w in (line.split() for line in listed.splitlines()) if len(w) >= 5):
        if pin.endswith(".keep-all"):
            subprocess.run(["halcmd", "setp", pin, "1"], check=True)


def main():
    m = Machine()
    loosen_the_guard()
    keep_every_detent()
    results = {}
    for check in CHECKS:
        try:
            m.reset()
            check(m)
            results[check.__name__] = None
        except (CheckFailed, linuxcnc.error, subprocess.CalledProcessError) as e:
            results[check.__name__] = str(e)
    json.dump(results, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
