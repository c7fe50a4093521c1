#!/usr/bin/python3
"""The whole chain: emulated pendant -> real lumtra -> examples/lumtra.hal ->
LinuxCNC's simulator -> back to the pendant's display.

    umockdev-wrapper /usr/bin/python3 pendant_in_sim.py LUMTRA

This side owns the emulated pendant (tools/pendant), which has to exist before
LinuxCNC starts lumtra, and plays the operator; it starts run-sim with the
pendant's environment as launcher and this same file as the command inside
("inside" mode), which watches LinuxCNC. The two meet through files in a
directory that run-sim keeps visible. Prints one JSON object: check -> null
when it held, else what went wrong.
"""

import json
import os
import subprocess
import sys
import tempfile
import threading
import time

SIM = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
REPO = os.path.dirname(os.path.dirname(SIM))

# Input report: byte 0 wheel counter, 2 axis selector | flags, 3 mode selector | clock.
AXIS_X, MODE_WHEEL_JOG, ESTOP, HALF_SEC = 0x01, 0x01, 0x20, 0x10
DETENTS = 100     # at the sim's second step size, 0.01 mm: 1 mm
STEP = 0.01


def wait_file(path, timeout):
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


# ------------------------------------------------------------------ inside the simulator

def getp(name):
    return subprocess.run(["halcmd", "getp", name], capture_output=True, text=True).stdout.strip()


def wait_pin(name, test, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = getp(name)
        if value and test(value):
            return None
        time.sleep(0.02)
    return "%s is %s" % (name, getp(name))


def inside(meet):
    results = {}
    problem = wait_pin("lumtra.is-connected", lambda v: v == "TRUE", 10)
    open(os.path.join(meet, "connected"), "w").close()
    if problem:
        json.dump({"connected": problem}, sys.stdout)
        return
    wait_file(os.path.join(meet, "turned"), 20)
    results["wheel_moves_x"] = wait_pin("halui.axis.x.pos-relative",
                                        lambda v: abs(float(v) - DETENTS * STEP) < 1e-6, 10)
    open(os.path.join(meet, "moved"), "w").close()
    wait_file(os.path.join(meet, "estop"), 20)
    results["estop_trips_the_machine"] = wait_pin("halui.estop.is-activated", lambda v: v == "TRUE", 5)
    json.dump(results, sys.stdout)


# ------------------------------------------------------------------ the operator's side

class Operator:
    """Sends a report every 10 ms, as the pendant does, with the state set here."""

    def __init__(self, pendant):
        self.pendant = pendant
        self.counter = 0
        self.flags = AXIS_X
        self.mode = MODE_WHEEL_JOG
        self.displays = []
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        n = 0
        while self.running:
            clock = HALF_SEC if (n // 25) % 2 else 0   # the pendant's half-second bit
            report = bytes([self.counter & 0xFF, 0, self.flags, self.mode | clock, 0, 0, 0, 0])
            out = self.pendant.send(report, timeout=0.5)
            if out:
                self.displays.append(out[:16])
            n += 1
            time.sleep(0.01)

    def turn(self, detents):
        for _ in range(detents // 5):
            self.counter += 5
            time.sleep(0.03)


def operator(lumtra):
    sys.path.insert(0, os.path.join(REPO, "tools", "pendant"))
    from pendant import Pendant

    pendant = Pendant()
    op = Operator(pendant)
    meet = tempfile.mkdtemp(prefix="lumtra-meet.")
    env = pendant.env()
    launcher = "env UMOCKDEV_DIR=%s LD_PRELOAD=%s" % (env["UMOCKDEV_DIR"], env["LD_PRELOAD"])
    clean = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "UMOCKDEV_DIR")}
    sim = subprocess.Popen(
        [os.path.join(SIM, "run-sim"), "--lumtra", lumtra, "--bind", meet, "--bind", env["UMOCKDEV_DIR"],
         "--launcher", launcher, "--", "/usr/bin/python3", os.path.realpath(__file__), "inside", meet],
        env=clean, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    results = {}
    if wait_file(os.path.join(meet, "connected"), 60):
        time.sleep(0.2)  # a few reports at rest first
        op.turn(DETENTS)
        open(os.path.join(meet, "turned"), "w").close()
        if wait_file(os.path.join(meet, "moved"), 20):
            time.sleep(0.3)  # halui and the display catch up
            shown = [d[8:16] for d in op.displays[-20:]]
            results["display_shows_the_new_position"] = (
                None if b" +1.0000" in shown else "display showed %r" % shown[-3:])
            op.flags |= ESTOP
            open(os.path.join(meet, "estop"), "w").close()
    out, err = sim.communicate(timeout=120)
    op.running = False
    try:
        results.update(json.loads(out))
    except ValueError:
        results["simulator"] = "status %d: %s" % (sim.returncode, err[-2000:])
    if sim.returncode != 0:
        results["simulator"] = "status %d: %s" % (sim.returncode, err[-2000:])
    if pendant.errors:
        results["emulator"] = repr(pendant.errors)
    subprocess.run(["rm", "-rf", meet])
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    if sys.argv[1] == "inside":
        inside(sys.argv[2])
    else:
        operator(os.path.realpath(sys.argv[1]))
