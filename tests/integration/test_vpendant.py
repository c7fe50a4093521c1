"""The virtual pendant as a person uses it: keys in a terminal, the screen read back.

The virtual pendant makes its own emulated pendant and HAL (it re-runs itself
in an IPC namespace of its own under umockdev-wrapper), so these tests start it
as a plain program, in a tmux server of the test's own, and talk to it only
through keys and the text on the screen.
"""

import json
import math
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

import pytest

from conftest import LUMTRA_BIN, REPO

VPENDANT = REPO / "vpendant" / "vpendant.py"
PYTHON = "/usr/bin/python3"
SESSION = "vp"


def clean_env(**extra):
    """Our environment without the test's own umockdev preload, nor a display (these
    tests are of the terminal screen and the demo)."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_PRELOAD", "UMOCKDEV_DIR", "DISPLAY", "WAYLAND_DISPLAY")}
    env.update(extra)
    return env


class Tmux:
    def __init__(self, tmp_path, command):
        conf = tmp_path / "tmux.conf"
        # tmux runs the window's command with $SHELL, or else the user's login shell,
        # which for a system user such as nobody is nologin.
        conf.write_text("set -g default-terminal screen\nset -g default-shell /bin/sh\n")
        self.base = ["tmux", "-L", "vpendant-test", "-f", str(conf)]
        self.env = clean_env(TMUX_TMPDIR=str(tmp_path), SHELL="/bin/sh")
        self.tmux("new-session", "-d", "-x", "100", "-y", "32", "-s", SESSION, command)

    def tmux(self, *args):
        done = subprocess.run(self.base + list(args), env=self.env, capture_output=True,
                              text=True, timeout=10)
        assert done.returncode == 0, "tmux %s: %s" % (" ".join(args), done.stderr)
        return done.stdout

    def keys(self, *keys):
        self.tmux("send-keys", "-t", SESSION, *keys)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", SESSION)

    def wait(self, pattern, timeout=10.0):
        """The first match of ``pattern`` on the screen; fails with the screen if none."""
        deadline = time.monotonic() + timeout
        while True:
            screen = self.screen()
            found = re.search(pattern, screen, re.M)
            if found:
                return found
            if time.monotonic() >= deadline:
                pytest.fail("no %r on the screen:\n%s" % (pattern, screen), pytrace=False)
            time.sleep(0.05)

    def close(self):
        subprocess.run(self.base + ["kill-server"], env=self.env, capture_output=True)


@pytest.fixture
def vpendant(tmp_path):
    program = shlex.join(["timeout", "--foreground", "90", PYTHON, str(VPENDANT), "--standalone",
                          "--lumtra", str(LUMTRA_BIN)])
    # The tmux server is a daemon that outlives a test killed by the harness: the
    # program gets SIGTERM after 90 s at most, and the window closes, and with it the
    # server, a while after the program ended (long enough to read its last words).
    command = program + '; echo "exit status $?"; sleep 20'
    term = Tmux(tmp_path, command)
    yield term
    term.close()


def display(term, pattern, timeout=10.0):
    """Waits for the pendant's display line (16 characters) to match ``pattern``."""
    return term.wait(r"^\|(%s)\|" % pattern, timeout).group(1)


def position_field(value):
    return "%+8.4f" % value


def test_keys_jog_the_axis_and_switch_pages(vpendant):
    vpendant.wait(r"is-connected 1")
    scale = float(vpendant.wait(r"jog-scale (\d+\.\d+)").group(1))

    # Hand-wheel jogging of X: the count, the enable, the position and the display follow
    # the wheel, one detent or ten at a time, both ways.
    for keys, counts in [(["Right"] * 3, 3), (["Up"], 13), (["Left"], 12), (["Down"], 2)]:
        vpendant.keys(*keys)
        vpendant.wait(r"jog-counts %d " % counts)
        scale = float(vpendant.wait(r"jog-scale (\d+\.\d+)").group(1))
        assert scale > 0
        vpendant.wait(r"jog-enable X1  Y0  Z0  A0")
        vpendant.wait(re.escape("position X %+.4f  Y" % (counts * scale)))
        display(vpendant, r".{8}%s" % re.escape(position_field(counts * scale)))

    # Y takes over the wheel; X stays where it was.
    vpendant.keys("y", "Right", "Right")
    vpendant.wait(r"jog-counts 4 ")
    vpendant.wait(r"jog-enable X0  Y1  Z0  A0")
    vpendant.wait(re.escape("position X %+.4f  Y %+.4f " % (2 * scale, 2 * scale)))
    display(vpendant, r".{8}%s" % re.escape(position_field(2 * scale)))

    # Pages: the program page by the axis selector, feed override by the mode selector,
    # where the wheel counts the override instead of jogging.
    vpendant.keys("p")
    display(vpendant, r"PROGRAM START.  ")
    vpendant.keys("x", "4")
    display(vpendant, r"Feed OR   100\.0%")
    vpendant.keys(*["Right"] * 5)
    vpendant.wait(r"counts/enable feed 5/1 ")
    display(vpendant, r"Feed OR   105\.0%")
    vpendant.wait(r"jog-counts 4 ")

    vpendant.keys("q")
    vpendant.wait(r"^vpendant: lumtra ended with status 0$")
    vpendant.wait(r"^exit status 0$")


def demo_lines(output):
    """(step title, [(display, pins text)]) in the order the demo printed them."""
    steps = []
    for line in output.splitlines():
        if line.startswith("# "):
            steps.append((line[2:], []))
        report = re.match(r"^ *\d+ \|(.{16})\| (.*)$", line)
        if report:
            steps[-1][1].append(report.groups())
    return steps


def test_demo_without_a_terminal(tmp_path):
    done = subprocess.run([PYTHON, str(VPENDANT), "--standalone", "--lumtra", str(LUMTRA_BIN)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          env=clean_env(), timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr
    steps = dict(demo_lines(done.stdout))
    assert re.search(r"^(\d+) reports, \1 answered$", done.stdout, re.M), done.stdout

    # The hand-wheel event: three detents up move X by three steps, and the display
    # shows the new position from the next report on.
    before = steps["X in hand, hand-wheel jogging (mode 1)"][-1][1]
    after = steps["wheel 3 detents up"]
    scale = float(re.search(r"jog-scale (\S+)", after[0][1]).group(1))
    assert "jog-counts 0 " in before and "pos X +0.0000" in before
    assert all(re.match(r"jog-counts 3 jog-scale \S+ enable X ", pins) for _d, pins in after)
    assert after[-1][0].endswith(position_field(3 * scale))
    assert "pos X %+.4f" % (3 * scale) in after[-1][1]

    feed = steps["mode 4: feed override, wheel 5 up"]
    assert feed[-1][0] == "Feed OR   105.0%" and "feed 5/1 1.05" in feed[-1][1]
    assert all(d == "Offline         " for d, _p in steps["offline"])


def simulator_missing():
    """Why LinuxCNC's simulator cannot run here (vpendant/ knows), or None."""
    sys.path.insert(0, str(VPENDANT.parent))
    from machines import simulator_available

    return simulator_available()


def test_demo_jogs_the_simulated_machine():
    why_not = simulator_missing()
    if why_not:
        pytest.skip(why_not)
    done = subprocess.run([PYTHON, str(VPENDANT), "--sim", "--demo", "--lumtra", str(LUMTRA_BIN)],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          env=clean_env(), timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    steps = demo_lines(done.stdout)

    # The simulated X has followed the wheel (12 detents net) by the time the demo comes
    # back to it, and lumtra shows that position, read from halui, on the display.
    display_now, pins = steps[-1][1][-1]
    scale = float(re.search(r"jog-scale (\S+)", pins).group(1))
    assert re.search(r"jog-counts 17 jog-scale \S+ enable X ", pins), pins
    assert "pos X %+.4f Y %+.4f" % (12 * scale, 5 * scale) in pins
    assert display_now.endswith(position_field(12 * scale)), display_now


class Display:
    """An X server of the test's own (Xvfb picks a free display) and xdotool on it."""

    def __init__(self, tmp_path):
        self.log = open(tmp_path / "xvfb.log", "w")
        number = tmp_path / "display"
        with open(number, "w") as fd:
            self.server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(fd.fileno()), "-screen", "0", "1024x768x24",
                 "-nolisten", "tcp"], pass_fds=[fd.fileno()], stdout=self.log,
                stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not number.read_text().strip():
            assert time.monotonic() < deadline and self.server.poll() is None, \
                (tmp_path / "xvfb.log").read_text()
            time.sleep(0.05)
        self.name = ":" + number.read_text().strip()

    def x(self, *args):
        done = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True,
                              env=dict(os.environ, DISPLAY=self.name), timeout=10)
        return done.stdout.strip()

    def close(self):
        self.server.terminate()
        self.server.wait(10)
        self.log.close()


# A window's first state includes Tk's start under Xvfb, which a loaded machine slows most.
FIRST_STATE_TIMEOUT = 30.0


def wait_state(path, test, what, timeout=10.0):
    deadline = time.monotonic() + timeout
    state = None
    while time.monotonic() < deadline:
        try:
            state = json.loads(path.read_text())
        except (OSError, ValueError):
            state = None
        if state is not None and test(state):
            return state
        time.sleep(0.02)
    pytest.fail("the window never showed %s; last state %s" % (what, state), pytrace=False)


@pytest.mark.skipif(shutil.which("Xvfb") is None or shutil.which("xdotool") is None,
                    reason="Xvfb and xdotool: scripts/setup installs them")
def test_window_wheel_drag_scroll_keys_and_en_double_click(tmp_path):
    """The window as a hand uses it, through real X events: the model and lumtra follow."""
    display = Display(tmp_path)
    state_path = tmp_path / "state.json"
    env = clean_env(DISPLAY=display.name, LUMTRA_VPENDANT_STATE=str(state_path))
    log = open(tmp_path / "vpendant.log", "w")
    vp = subprocess.Popen(["timeout", "60", PYTHON, str(VPENDANT), "--standalone", "--window",
                           "--lumtra", str(LUMTRA_BIN)], env=env, stdin=subprocess.DEVNULL,
                          stdout=log, stderr=subprocess.STDOUT)
    try:
        state = wait_state(state_path, lambda s: s["answered"] > 0, "an answer from lumtra",
                           timeout=FIRST_STATE_TIMEOUT)
        window = display.x("search", "--name", "^lumtra virtual pendant$").split()[0]
        assert state["display"].endswith(" +0.0000"), state

        # A quarter turn clockwise, dragged along the wheel's rim in small moves:
        # 25 of its 100 detents, and X moves by as many steps.
        cx, cy = state["wheel_center"]
        display.x("mousemove", cx, cy - 50, "mousedown", 1)
        for n in range(1, 11):
            a = math.radians(9 * n)
            display.x("mousemove", round(cx + 50 * math.sin(a)), round(cy - 50 * math.cos(a)))
        display.x("mouseup", 1)
        state = wait_state(state_path, lambda s: s["wheel"] == 25, "25 detents dragged")
        scale = position(wait_state(state_path, lambda s: position(s) != 0.0,
                                    "X moved by the drag")) / 25
        assert scale > 0

        # The scroll wheel over it, one detent a click, then the keys of the terminal.
        display.x("click", "--repeat", 5, "--delay", 30, 5)
        wait_state(state_path, lambda s: s["wheel"] == 20, "five detents scrolled down")
        display.x("key", "--window", window, "Up", "bracketleft")
        state = wait_state(state_path, lambda s: s["wheel"] == 29, "ten up and one down")
        # The mode key only once a report has carried the wheel's last turn: one that
        # brought both would turn the feed override instead.
        sent = state["sent"]
        wait_state(state_path, lambda s: s["answered"] > sent, "the turn reported")
        display.x("key", "--window", window, "4")
        state = wait_state(state_path, lambda s: s["wheel"] == 29 and s["msw"] == 4,
                           "mode 4 from the keys")
        wait_state(state_path, lambda s: s["display"] == "Feed OR   100.0%", "the feed page")

        # A double click on EN: the double-click flag comes up, EN ends where it was.
        ex, ey = state["en_button"]
        display.x("mousemove", ex, ey, "click", "--repeat", 2, "--delay", 60, 1)
        wait_state(state_path, lambda s: s["dclick"], "the double click")
        assert not wait_state(state_path, lambda s: not s["dclick"], "the end of it")["en"]

        display.x("key", "--window", window, "q")
        assert vp.wait(30) == 0, (tmp_path / "vpendant.log").read_text()
    finally:
        if vp.poll() is None:
            vp.kill()
        log.close()
        display.close()


def position(state):
    """X as the display's jog page shows it (its last eight characters)."""
    return float(state["display"][-8:])


LUMTRA_VPENDANT = REPO / "vpendant" / "lumtra-vpendant"

# A command shaped as the linuxcnc script is: it prints only when its input is a
# terminal, traps SIGINT to clean up once its foreground program (the GUI) has
# ended, and that program ignores SIGINT and SIGTERM, as a GUI caught in an error
# dialog does.
LINUXCNC_LIKE = r"""
trap 'echo "cleanup ran"; exit 0' INT TERM
tty -s && echo "input is a terminal"
read answer
echo "answered $answer"
read more || echo "then the end of input"
echo "a message on stderr" >&2
sh -c 'echo "gui $$"; trap "" INT TERM; exec sleep 60'
echo "the gui ended by itself"
exit 3
"""


@pytest.mark.skipif(shutil.which("Xvfb") is None or shutil.which("xdotool") is None,
                    reason="Xvfb and xdotool: scripts/setup installs them")
def test_command_prints_here_and_closing_the_window_ends_its_gui_first(tmp_path):
    display = Display(tmp_path)
    state_path = tmp_path / "state.json"
    env = clean_env(DISPLAY=display.name, LUMTRA_VPENDANT_STATE=str(state_path))
    # What the user types reaches the command, and so does the end of it.
    typed = tmp_path / "typed"
    typed.write_text("yes\n")
    vp = subprocess.Popen(["timeout", "90", PYTHON, str(LUMTRA_VPENDANT), "sh", "-c",
                           LINUXCNC_LIKE], env=env, stdin=typed.open(),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_state(state_path, lambda s: s["sent"] > 0, "the window's first report",
                   timeout=FIRST_STATE_TIMEOUT)
        window = display.x("search", "--name", "^lumtra virtual pendant$").split()[0]
        time.sleep(0.5)
        asked = time.monotonic()
        display.x("mousemove", "--window", window, 20, 20, "key", "--window", window, "q")
        out, err = vp.communicate(timeout=60)
        took = time.monotonic() - asked
    finally:
        if vp.poll() is None:
            vp.kill()
        display.close()
    assert "input is a terminal" in out, out + err
    assert "answered yes" in out and "then the end of input" in out, out + err
    assert "a message on stderr" in err, out + err
    # Its own cleanup ran, and its status is the command's: the GUI alone was
    # ended, well before the group would get SIGINT (10 s) or SIGKILL (30 s).
    assert "cleanup ran" in out and "the gui ended by itself" not in out, out + err
    assert vp.returncode == 0, out + err
    assert took < 9, "the command took %.1f s to end: %s" % (took, out + err)
    gui = int(re.search(r"^gui (\d+)$", out, re.M).group(1))
    assert not os.path.exists("/proc/%d" % gui) or \
        open("/proc/%d/stat" % gui).read().split(") ")[1][0] == "Z"
