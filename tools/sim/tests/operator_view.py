#!/usr/bin/python3
"""What the operator at the screen sees of lumtra-vpendant and of LinuxCNC's GUIs: the
windows of the X server, the pendant window (its state file and X events), HAL pins
through halcmd, and the machine through LinuxCNC's Python interface.

gui_with_vpendant.py plays the operator with these, inside the namespaces it makes;
they expect DISPLAY to be that X server and LUMTRA_GUI_ARTIFACTS the folder for
screenshots.
"""

import json
import os
import subprocess
import time

DISPLAY = ":7"
TITLE = "lumtra virtual pendant"


class Failed(Exception):
    pass


def wait_for(test, what, timeout):
    deadline = time.monotonic() + timeout
    while True:
        value = test()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failed("timed out waiting for " + what)
        time.sleep(0.05)


def within(test, what, timeout):
    """True once test() holds, False when timeout passes first: for a check whose
    caller judges what was reached, not that the wait ended in time."""
    try:
        wait_for(test, what, timeout)
        return True
    except Failed:
        return False


def x(*args, check=True):
    done = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20)
    if check and done.returncode != 0:
        raise Failed("xdotool %s: %s" % (" ".join(args), done.stderr.strip()))
    return done.stdout.strip()


def window(name, timeout=60):
    found = wait_for(lambda: x("search", "--onlyvisible", "--name", name, check=False),
                     "a window " + name, timeout)
    return found.split()[0]


def geometry(window_id):
    values = dict(line.split("=", 1) for line in x("getwindowgeometry", "--shell", window_id)
                  .splitlines() if "=" in line)
    return {k: int(v) for k, v in values.items() if k in ("X", "Y", "WIDTH", "HEIGHT")}


def area(window_id):
    """The window's area in pixels, or None for one that has gone since it was listed (a
    GUI's start opens and closes windows of its own)."""
    try:
        g = geometry(window_id)
    except Failed:
        if window_id in x("search", "--onlyvisible", "--name", ".", check=False).split():
            raise
        return None
    return g["WIDTH"] * g["HEIGHT"]


class Pendant:
    """The pendant window as seen from outside: its state file and X events."""

    def __init__(self, state_path):
        self.path = state_path
        self._id = window(TITLE)

    @property
    def id(self):
        """The pendant window's id, found again where the one first seen has gone: the
        first window of its title can be one that its start replaces."""
        if self._id not in x("search", "--onlyvisible", "--name", TITLE, check=False).split():
            self._id = window(TITLE)
        return self._id

    def state(self):
        try:
            with open(self.path) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def keys(self, *names):
        # Keys go where the pointer is (there is no window manager to give focus).
        g = geometry(self.id)
        x("mousemove", str(g["X"] + 20), str(g["Y"] + 20))
        x("key", "--window", self.id, "--delay", "40", *names)

    def scroll(self, button, count):
        cx, cy = self.state()["wheel_center"]
        x("mousemove", str(cx), str(cy))
        x("click", "--repeat", str(count), "--delay", "40", str(button))

    def display_until(self, test, what, timeout=10):
        """The display line once ``test(line)`` holds, seen in both clock phases."""
        seen = {}

        def both():
            s = self.state()
            if s and test(s["display"]):
                seen[s["half"]] = s["display"]
            return len(seen) == 2 and seen

        return wait_for(both, what, timeout)


def hal(pin):
    done = subprocess.run(["halcmd", "-s", "getp", pin], capture_output=True, text=True,
                          timeout=10)
    return done.stdout.strip()


class Machine:
    def __init__(self):
        # linuxcnc.stat maps the tool table that milltask shares in $HOME once, at
        # its first poll: a poll before milltask made it fails for good.
        wait_for(lambda: os.path.exists(os.path.join(os.environ["HOME"], ".tool.mmap")),
                 "milltask's tool table", 60)
        import linuxcnc

        self.lc = linuxcnc
        self.why = "task_state 0"
        try:
            self.stat = wait_for(self._stat, "LinuxCNC's task", 60)
        except Failed as exc:
            raise Failed("%s (%s)" % (exc, self.why)) from None
        self.cmd = linuxcnc.command()

    def _stat(self):
        # Until milltask is up, poll() fails (with a SystemError while the tool
        # table's shared memory does not exist yet).
        try:
            s = self.lc.stat()
            s.poll()
            return s if s.task_state else None
        except (self.lc.error, SystemError) as exc:
            self.why = "%s: %s" % (type(exc).__name__, exc)
            return None

    def poll(self):
        for _ in range(100):
            try:
                self.stat.poll()
                return self.stat
            except SystemError:
                time.sleep(0.05)
        raise Failed("linuxcnc.stat keeps failing")

    def ready(self, timeout=90):
        """Out of e-stop, on, homed and in teleop, whatever the GUI does meanwhile
        (gmoccapy switches the machine off once more as it comes up)."""
        lc, cmd = self.lc, self.cmd
        deadline = time.monotonic() + timeout
        homing_since = None
        while True:
            s = self.poll()
            homed = all(s.homed[:s.joints])
            if homed and s.task_state == lc.STATE_ON:
                break
            if time.monotonic() > deadline:
                raise Failed("the machine not ready: task state %d, homed %s" % (s.task_state,
                                                                                 s.homed))
            if s.task_state == lc.STATE_ESTOP:
                cmd.state(lc.STATE_ESTOP_RESET)
            elif s.task_state != lc.STATE_ON:
                cmd.state(lc.STATE_ON)
            elif homing_since is None or time.monotonic() - homing_since > 20:
                cmd.mode(lc.MODE_MANUAL)
                cmd.wait_complete()
                cmd.home(-1)
                cmd.wait_complete()
                homing_since = time.monotonic()
            time.sleep(0.3)
        cmd.teleop_enable(1)
        cmd.wait_complete()
        wait_for(lambda: self.poll().motion_mode == lc.TRAJ_MODE_TELEOP, "teleop", 10)

    def x(self):
        return self.poll().actual_position[0]

    def relative_x(self):
        s = self.poll()
        return s.actual_position[0] - s.g5x_offset[0] - s.g92_offset[0] - s.tool_offset[0]

    def settled_x(self, expected, what, timeout=10):
        wait_for(lambda: abs(self.x() - expected) < 1e-6 and self.poll().inpos, what, timeout)
        return self.x()

    def x_reached(self, expected, what, timeout=10):
        """X once it stands at expected, else where it is after timeout: the check
        compares."""
        try:
            return self.settled_x(expected, what, timeout)
        except Failed:
            return self.x()


def running(names):
    """Those of ``names`` that still run (zombies are orphans this process never reaps)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        name, state = stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2]
        if name in names and state != "Z":
            found.append(name)
    return found


def screenshot(name, windows=()):
    """The screen, or the part of it that ``windows`` cover."""
    path = os.path.join(os.environ["LUMTRA_GUI_ARTIFACTS"], name)
    crop = []
    if windows:
        boxes = [geometry(w) for w in windows]
        right = max(b["X"] + b["WIDTH"] for b in boxes)
        bottom = max(b["Y"] + b["HEIGHT"] for b in boxes)
        crop = ["-crop", "%dx%d+0+0" % (right, bottom)]
    # /usr/bin: ImageMagick's own import, whatever else is on PATH.
    subprocess.run(["/usr/bin/import", "-display", DISPLAY, "-window", "root", *crop, "+repage",
                    path],
                   check=True, timeout=30, capture_output=True)
    return path


def visible_windows():
    found = x("search", "--onlyvisible", "--name", ".", check=False).split()
    names = []
    for w in found:
        try:
            names.append((w, x("getwindowname", w, check=False)))
        except Failed:
            pass
    return names


class Operator:
    """Keys on the pendant window, each seen reported before the next."""

    def __init__(self, pendant):
        self.pendant = pendant

    def state(self):
        return wait_for(self.pendant.state, "the window's state", 5)

    def settle(self):
        # Two answers more: lumtra has read a report made after the last key.
        answered = self.state()["answered"]
        wait_for(lambda: self.state()["answered"] >= answered + 2, "reports answered", 5)

    def keys(self, *names):
        self.pendant.keys(*names)
        time.sleep(0.1)
        self.settle()

    def scroll(self, button, count):
        self.pendant.scroll(button, count)
        time.sleep(0.1)
        self.settle()

    def close(self):
        # The window is gone before q's key release reaches it: xdotool complains.
        g = geometry(self.pendant.id)
        x("mousemove", str(g["X"] + 20), str(g["Y"] + 20))
        x("key", "--window", self.pendant.id, "q", check=False)
