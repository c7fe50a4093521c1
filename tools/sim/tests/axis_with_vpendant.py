#!/usr/bin/python3
"""lumtra-vpendant in front of LinuxCNC's AXIS on one of LinuxCNC's own sample machines.

    axis_with_vpendant.py WORK ARTIFACTS LUMTRA MODULE

As a user would: the sim/axis mm mill from LinuxCNC's sample configurations,
copied to WORK and wired with examples/lumtra.tcl and lumtra-postgui.tcl as the
README says, started as `lumtra-vpendant linuxcnc axis_mm.ini` on an X server
of its own (Xvfb). This process then plays the operator: it brings the machine
out of e-stop, powers it on and homes it with LinuxCNC's Python interface,
turns the pendant window's wheel with X events (keys, then the scroll wheel over
the wheel), and reads the machine back with linuxcnc.stat and the window's
display from the window's state file. Screenshots of the window beside AXIS go
to ARTIFACTS.

It runs as root in pid, IPC, mount, network and UTS namespaces of its own with a
private /tmp (the linuxcnc script kills LinuxCNC programs by name, uses fixed
files in /tmp and a TCP port, and HAL is system-wide), where LUMTRA stands in
for /usr/bin/lumtra and MODULE (lumtra_guard.so) joins LinuxCNC's modules, by
overlay mounts. Prints one JSON object: what was seen, or "error".
"""

import json
import os
import shutil
import subprocess
import sys
import time

TESTS = os.path.dirname(os.path.realpath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(TESTS)))
VPENDANT = os.path.join(REPO, "vpendant", "lumtra-vpendant")
SAMPLES = "/usr/share/doc/linuxcnc/examples/sample-configs"
SAMPLE = os.path.join(SAMPLES, "sim", "axis")
INI = "axis_mm.ini"
DISPLAY = ":7"
TITLE = "lumtra virtual pendant"
MODULES = "/usr/lib/linuxcnc/modules"

WIRING = """
[HALUI]
MDI_COMMAND = G10 L20 P0 X0
MDI_COMMAND = G10 L20 P0 Y0
MDI_COMMAND = G10 L20 P0 Z0
MDI_COMMAND = G90 G0 X0 Y0
"""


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


# ------------------------------------------------------------------ outside

PRELUDE = r"""
set -e
work=$1 lumtra=$2 module=$3
shift 3
ip link set lo up
root=$work/root
mkdir -p "$root" "$work/bin" "$work/rtlib"
mount -t tmpfs -o mode=1777 lumtra-axis "$root"
for dir in "$@"; do
    case $dir in /tmp/*) mkdir -p "$root${dir#/tmp}" && mount --bind "$dir" "$root${dir#/tmp}" ;; esac
done
mount --move "$root" /tmp
mount -t tmpfs -o mode=1777 lumtra-axis-shm /dev/shm
# The linuxcnc script puts /usr/bin first on PATH: this lumtra has to be there.
ln -sf "$lumtra" "$work/bin/lumtra"
mount -t overlay overlay -o "lowerdir=$work/bin:/usr/bin" /usr/bin
ln -sf "$module" "$work/rtlib/"
mount -t overlay overlay -o "lowerdir=$work/rtlib:$MODULES" "$MODULES"
exec /usr/bin/python3 "$DRIVER" --inner "$work"
"""


def outer(work, artifacts, lumtra, module):
    work, lumtra, module = (os.path.realpath(p) for p in (work, lumtra, module))
    os.makedirs(artifacts, exist_ok=True)
    env = dict(os.environ, MODULES=MODULES, DRIVER=os.path.realpath(__file__),
               LUMTRA_AXIS_ARTIFACTS=os.path.realpath(artifacts))
    for name in ("LD_PRELOAD", "UMOCKDEV_DIR", "DISPLAY"):
        env.pop(name, None)
    keep = [work, REPO, os.path.dirname(lumtra), os.path.dirname(module),
            os.path.realpath(artifacts)]
    command = ["unshare", "--ipc", "--pid", "--mount", "--net", "--uts", "--fork",
               "--mount-proc", "--kill-child", "sh", "-c", PRELUDE, "sh", work, lumtra, module]
    done = subprocess.run(command + keep, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=240)
    sys.stderr.write(done.stderr)
    sys.stdout.write(done.stdout)
    return done.returncode


# ------------------------------------------------------------------ inside

def make_config(work):
    config = os.path.join(work, "mill")
    os.makedirs(config)
    for name in os.listdir(SAMPLE):
        path = os.path.join(SAMPLE, name)
        if os.path.isfile(path):
            shutil.copy(path, config)
    for name in ("lumtra.tcl", "lumtra-postgui.tcl"):
        shutil.copy(os.path.join(REPO, "examples", name), config)
    ini = os.path.join(config, INI)
    lines = []
    with open(ini) as f:
        for line in f:
            if line.startswith("PROGRAM_PREFIX"):
                line = "PROGRAM_PREFIX = %s/nc_files/\n" % SAMPLES
            lines.append(line)
            # After the configuration's own HAL files, as the README says.
            if line.strip() == "HALFILE = simulated_home.hal":
                lines.append("HALFILE = lumtra.tcl\nPOSTGUI_HALFILE = lumtra-postgui.tcl\n")
    text = "".join(lines) + WIRING
    if "HALFILE = lumtra.tcl" not in text or "\nHALUI = halui" not in text:
        raise Failed("the sample's [HAL] section is not as expected")
    with open(ini, "w") as f:
        f.write(text)
    return ini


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


class Pendant:
    """The pendant window as seen from outside: its state file and X events."""

    def __init__(self, state_path):
        self.path = state_path
        self.id = window(TITLE)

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

    def ready(self):
        lc = self.lc
        wait_for(lambda: self.poll().task_state == lc.STATE_ESTOP, "e-stop at start", 20)
        self.cmd.state(lc.STATE_ESTOP_RESET)
        wait_for(lambda: self.poll().task_state == lc.STATE_ESTOP_RESET, "e-stop reset", 10)
        self.cmd.state(lc.STATE_ON)
        wait_for(lambda: self.poll().task_state == lc.STATE_ON, "machine on", 10)
        self.cmd.mode(lc.MODE_MANUAL)
        self.cmd.wait_complete()
        self.cmd.home(-1)
        self.cmd.wait_complete()
        wait_for(lambda: all(self.poll().homed[:self.stat.joints]), "homed", 30)
        self.cmd.teleop_enable(1)
        self.cmd.wait_complete()
        wait_for(lambda: self.poll().motion_mode == lc.TRAJ_MODE_TELEOP, "teleop", 10)

    def x(self):
        return self.poll().actual_position[0]

    def relative_x(self):
        s = self.poll()
        return s.actual_position[0] - s.g5x_offset[0] - s.g92_offset[0] - s.tool_offset[0]

    def settled_x(self, expected, what, timeout=10):
        wait_for(lambda: abs(self.x() - expected) < 1e-6 and self.poll().inpos, what, timeout)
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
    path = os.path.join(os.environ["LUMTRA_AXIS_ARTIFACTS"], name)
    crop = []
    if windows:
        boxes = [geometry(w) for w in windows]
        right = max(b["X"] + b["WIDTH"] for b in boxes)
        bottom = max(b["Y"] + b["HEIGHT"] for b in boxes)
        crop = ["-crop", "%dx%d+0+0" % (right, bottom)]
    # /usr/bin: ImageMagick's own import, whatever else is on PATH.
    subprocess.run(["/usr/bin/import", "-display", DISPLAY, "-window", "root", *crop, path],
                   check=True, timeout=30, capture_output=True)
    return path


def place_side_by_side(pendant, result):
    window("^AXIS", 60)
    # AXIS shows its splash image for a few seconds first; then its main window
    # (named after the machine) is the largest of the others.
    wait_for(lambda: not x("search", "--onlyvisible", "--name", "^popimage$", check=False),
             "AXIS's splash image to go", 30)
    found = [w for w in x("search", "--onlyvisible", "--name", ".").split() if w != pendant.id]
    axis = max(found, key=lambda w: geometry(w)["WIDTH"] * geometry(w)["HEIGHT"])
    # No window manager: AXIS stays where it opened, the pendant goes to its right.
    g = geometry(axis)
    result["axis_window"] = [x("getwindowname", axis), g]
    x("windowmove", pendant.id, str(g["X"] + g["WIDTH"] + 8), "0")
    return axis


def play(work, result):
    ini = make_config(work)
    os.makedirs("/tmp/rtapi", exist_ok=True)
    os.chown("/tmp/rtapi", 65534, -1)
    env = dict(os.environ, HOME=os.path.join(work, "home"), DISPLAY=DISPLAY,
               RTAPI_UID="65534", RTAPI_FIFO_PATH="/tmp/rtapi/fifo",
               LUMTRA_VPENDANT_STATE=os.path.join(work, "state.json"))
    os.makedirs(env["HOME"])
    os.environ.update(env)
    log = open(os.path.join(work, "xvfb.log"), "w")
    xvfb = subprocess.Popen(["Xvfb", DISPLAY, "-screen", "0", "1680x900x24", "-nolisten", "tcp"],
                            stdout=log, stderr=log)
    wait_for(lambda: os.path.exists("/tmp/.X11-unix/X" + DISPLAY[1:]), "Xvfb", 20)
    vlog = open(os.path.join(work, "vpendant.log"), "w")
    started = time.monotonic()
    vp = subprocess.Popen([VPENDANT, "linuxcnc", ini], stdin=subprocess.DEVNULL, stdout=vlog,
                          stderr=subprocess.STDOUT, cwd=os.path.dirname(ini))
    try:
        pendant = Pendant(env["LUMTRA_VPENDANT_STATE"])
        result["window"] = True
        axis = place_side_by_side(pendant, result)
        machine = Machine()
        wait_for(lambda: hal("lumtra.is-connected") == "TRUE", "lumtra on the pendant", 30)
        result["started_s"] = round(time.monotonic() - started, 1)
        machine.ready()
        jog(pendant, machine, result)
        result["screenshots"] = [screenshot("axis-vpendant.png", [axis, pendant.id])]
        result["vpendant_alive"] = vp.poll() is None
        # The window is gone before q's key release reaches it: xdotool complains.
        g = geometry(pendant.id)
        x("mousemove", str(g["X"] + 20), str(g["Y"] + 20))
        x("key", "--window", pendant.id, "q", check=False)
        result["vpendant_status"] = vp.wait(60)
        result["left_running"] = running(["milltask", "halui", "axis", "lumtra", "rtapi_app"])
    except Failed as exc:
        result["error"] = str(exc)
        try:
            result["screenshots"] = [screenshot("axis-vpendant-failed.png")]
        except (subprocess.SubprocessError, OSError):
            pass
    finally:
        if vp.poll() is None:
            vp.terminate()
            try:
                vp.wait(30)
            except subprocess.TimeoutExpired:
                vp.kill()
        xvfb.terminate()
        vlog.close()
        with open(os.path.join(work, "vpendant.log")) as f:
            result["log"] = f.read()[-3000:]


def jog(pendant, machine, result):
    """Keys, then the scroll wheel over the window's hand wheel: X follows each detent."""
    on_x = lambda line: line.startswith("X") or line.startswith(" ")
    before = machine.settled_x(machine.x(), "X at rest")
    result["display_before"] = pendant.display_until(on_x, "the X page")
    steps, scale = [], None
    for how, act, detents in [("keys Right x3", lambda: pendant.keys("Right", "Right", "Right"), 3),
                              ("scroll up x5", lambda: pendant.scroll(4, 5), 5),
                              ("scroll down x2", lambda: pendant.scroll(5, 2), -2),
                              ("key Down (ten)", lambda: pendant.keys("Down"), -10)]:
        act()
        if scale is None:
            # The wheel's step, as lumtra scales it once the wheel has moved.
            scale = float(wait_for(lambda: float(hal("lumtra.jog-scale") or 0) and
                                   hal("lumtra.jog-scale"), "lumtra's jog-scale", 10))
            result["scale"] = scale
        expected = before + detents * scale
        try:
            now = machine.settled_x(expected, "X at %.4f after %s" % (expected, how))
        except Failed:
            now = machine.x()
        relative = "%+8.4f" % machine.relative_x()
        try:
            shown = pendant.display_until(lambda line: line.endswith(relative),
                                          "the display to show %s" % relative)
        except Failed:
            shown = pendant.state()["display"]
        steps.append({"how": how, "detents": detents, "x_before": before, "x_after": now,
                      "relative": relative, "display": shown,
                      "wheel": pendant.state()["wheel"]})
        before = now
    result["steps"] = steps


def inner(work):
    result = {}
    try:
        play(work, result)
    except Exception as exc:  # the JSON must come out whatever broke
        result["error"] = "%s: %s" % (type(exc).__name__, exc)
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    if sys.argv[1:2] == ["--inner"]:
        sys.exit(inner(sys.argv[2]))
    if len(sys.argv) != 5:
        sys.exit("usage: axis_with_vpendant.py WORK ARTIFACTS LUMTRA MODULE")
    sys.exit(outer(*sys.argv[1:]))
