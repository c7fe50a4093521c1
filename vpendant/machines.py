"""What the virtual pendant's lumtra runs in: a private HAL, the simulator, or a command.

Both give the same small interface to the rest of the program:
  ``get(pin)`` the pin's value (None while unknown), ``set(pin, value)``,
  ``tick()`` once per report, ``status()`` a line about the machine side,
  ``message()`` the latest word from it (lumtra's stderr, say),
  ``can_set_inputs`` whether the user may play the machine's inputs,
  ``toggle_input(what)`` ("ison" or "estop"), ``stop()`` -> exit status.

``Standalone`` starts lumtra itself, in the HAL of this process (which runs in an
IPC namespace of its own, so that HAL is private), and plays the machine with
``MiniMachine``. ``Simulated`` starts LinuxCNC's simulator through
tools/sim/run-sim; the simulator's ``loadusr`` starts lumtra, inside the
simulator's namespaces but with the emulated pendant's environment, and a bridge
(bridge.py) reads the simulator's HAL from inside and relays it over a socket.
``Command`` runs the user's own command (``linuxcnc my-mill.ini``) with the
emulated pendant's environment, so that its ``loadusr -W lumtra`` finds the
pendant; that HAL is the user's, and the pendant shows only what lumtra writes.
"""

import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import termios
import threading
import time
from pathlib import Path

from gui_close import close_windows_of
from launch import outer_environment
from machine import MiniMachine
from processes import Child

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
RUN_SIM = REPO / "tools" / "sim" / "run-sim"
BRIDGE = HERE / "bridge.py"
PYTHON = "/usr/bin/python3"


class StartError(Exception):
    pass


def simulator_available():
    """Why the simulator cannot run here, or None if it can."""
    if not os.access(RUN_SIM, os.X_OK):
        return "tools/sim/run-sim is missing"
    if shutil.which("linuxcnc") is None:
        return "LinuxCNC (linuxcnc-uspace) is not installed"
    if os.geteuid() != 0:
        return "the simulator needs root"
    return None


def last_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else ""


class Standalone:
    name = "standalone"
    can_set_inputs = True

    def __init__(self, pendant, lumtra, workdir, timeout=10.0):
        from halview import HalView  # LinuxCNC's hal: only this machine needs it

        self.hal = HalView("vpendant")
        self.lumtra = Child([lumtra], pendant.env(), workdir, "lumtra")
        try:
            up = self.hal.wait_until(
                lambda: self.hal.ready("lumtra") or not self.lumtra.alive(), timeout)
            if not up or not self.lumtra.alive():
                raise StartError("lumtra did not come up:\n" + self.lumtra.describe())
            self.machine = MiniMachine(self.hal)
            self.machine.start()
        except BaseException:
            # Left behind, lumtra would wait for its pendant for ever.
            self.stop()
            raise

    def get(self, pin):
        try:
            return self.hal.get(pin)
        except RuntimeError:
            return None

    def set(self, pin, value):
        self.hal.set(pin, value)

    def tick(self):
        if self.lumtra.alive():
            self.machine.step()

    def toggle_input(self, what):
        self.machine.set_input(what, 0 if self.machine.state[what] else 1)

    def status(self):
        state = "running" if self.lumtra.alive() else "ended (%s)" % self.lumtra.returncode
        return "private HAL, lumtra pid %d %s" % (self.lumtra.pid, state)

    def message(self):
        return last_line(self.lumtra.stderr)

    def stop(self):
        status = self.lumtra.stop(signal.SIGTERM)
        self.hal.close()
        return status


class Simulated:
    name = "simulator"
    can_set_inputs = False

    def __init__(self, pendant, lumtra, workdir, pins, timeout=60.0):
        self.snapshot = {}
        self.errors = []
        self.conn = None
        path = os.path.join(workdir, "bridge.sock")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen(1)
        self.child = Child(self._command(pendant, lumtra, workdir, path),
                           self._environment(), workdir, "run-sim")
        try:
            self.conn = self._accept(listener, timeout)
            self.out = self.conn.makefile("w")
            self._send({"watch": list(pins)})
        except BaseException:
            self.stop()
            raise
        finally:
            listener.close()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    @staticmethod
    def _command(pendant, lumtra, workdir, path):
        env = pendant.env()
        # run-sim hands the launcher to the linuxcnc script: lumtra, which loadusr
        # starts from there, sees the emulated pendant, the rest of the machine too.
        launcher = ["env"] + ["%s=%s" % (k, env[k]) for k in ("UMOCKDEV_DIR", "LD_PRELOAD",
                                                               "ASAN_OPTIONS") if env.get(k)]
        if any(" " in word for word in launcher):
            raise StartError("the pendant's environment has blanks: %s" % launcher)
        return [str(RUN_SIM), "--launcher", " ".join(launcher), "--bind", workdir,
                "--bind", pendant.root, "--lumtra", lumtra, "--",
                PYTHON, str(BRIDGE), path]

    @staticmethod
    def _environment():
        env = dict(os.environ)
        for name in ("LD_PRELOAD", "UMOCKDEV_DIR"):
            env.pop(name, None)
        return env

    def _accept(self, listener, timeout):
        listener.settimeout(0.1)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                conn, _ = listener.accept()
                return conn
            except socket.timeout:
                if not self.child.alive():
                    break
        raise StartError("the simulator did not come up:\n" + self.child.describe())

    def _send(self, message):
        try:
            self.out.write(json.dumps(message) + "\n")
            self.out.flush()
        except OSError:
            pass

    def _read(self):
        try:
            for line in self.conn.makefile("r"):
                message = json.loads(line)
                if "pins" in message:
                    self.snapshot = message["pins"]
                if "error" in message:
                    self.errors.append(message["error"])
        except (OSError, ValueError) as exc:
            self.errors.append("bridge: %s" % exc)

    def get(self, pin):
        return self.snapshot.get(pin)

    def set(self, pin, value):
        self._send({"set": [pin, value]})

    def tick(self):
        pass

    def toggle_input(self, what):
        raise NotImplementedError("in the simulator halui drives the machine's inputs")

    def status(self):
        state = "running" if self.child.alive() else "ended (%s)" % self.child.returncode
        return "LinuxCNC simulator, run-sim pid %d %s" % (self.child.pid, state)

    def message(self):
        return self.errors[-1] if self.errors else last_line(self.child.stderr)

    def stop(self):
        # run-sim shuts LinuxCNC down, which ends lumtra with SIGTERM; that takes a while.
        status = self.child.stop(signal.SIGTERM, timeout=30.0)
        if self.conn is not None:
            self.conn.close()
        return status


def processes():
    """(pid, name, the fields after the name) of each process in /proc."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        # The name in brackets may hold spaces: the fields start after the last bracket.
        yield int(pid), stat[stat.index("(") + 1:stat.rindex(")")], stat[stat.rindex(")") + 2:].split()


def describe_processes(pids_and_names):
    """"name (pid N, state S in WCHAN), ...": what a shutdown that hangs waits for."""
    said = []
    for pid, name in pids_and_names:
        try:
            with open("/proc/%d/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open("/proc/%d/wchan" % pid) as f:
                wchan = f.read().strip() or "-"
        except OSError:
            state, wchan = "gone", "-"
        said.append("%s (pid %d, state %s in %s)" % (name, pid, state, wchan))
    return ", ".join(said)


def children_of(parent):
    """The pids of the processes whose parent is ``parent``."""
    return [pid for pid, _, fields in processes() if int(fields[1]) == parent]


def process_name(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return "?"
    return stat[stat.index("(") + 1:stat.rindex(")")]


def group_members(group):
    """(pid, name) of the live processes in process group ``group``."""
    return [(pid, name) for pid, name, fields in processes() if fields[0] != "Z" and int(fields[2]) == group]


class Command:
    name = "command"
    can_set_inputs = False

    def __init__(self, pendant, argv):
        self.argv = list(argv)
        env = outer_environment(pendant.env())
        # The linuxcnc script prints to its output only when its input is a
        # terminal; otherwise it keeps what it and the HAL files print (lumtra.tcl's
        # messages among it) in files in /tmp, removed at a clean end. A terminal
        # of our own as its input, with its output left ours, sends the messages
        # where the user reads this program's.
        self.tty, terminal = os.openpty()
        attrs = termios.tcgetattr(terminal)
        attrs[3] &= ~termios.ECHO
        termios.tcsetattr(terminal, termios.TCSANOW, attrs)
        try:
            # A process group of its own, so that Ctrl-C in the user's terminal
            # reaches this program alone, which then ends the command in order.
            self.proc = subprocess.Popen(self.argv, env=env, stdin=terminal,
                                         process_group=0)
        except OSError as exc:
            os.close(self.tty)
            raise StartError("cannot run %s: %s" % (self.argv[0], exc.strerror)) from None
        finally:
            os.close(terminal)
        threading.Thread(target=self._relay_input, daemon=True).start()
        threading.Thread(target=self._drain_output, daemon=True).start()

    def _relay_input(self):
        # What the user types reaches the command (the linuxcnc script asks before
        # it ends another LinuxCNC); our input's end becomes its end of input. A
        # terminal is read only while this program is in its foreground: a read
        # from the background would stop it.
        try:
            fd = sys.stdin.fileno()
            terminal = os.isatty(fd)
            while True:
                if terminal and os.tcgetpgrp(fd) != os.getpgrp():
                    time.sleep(0.2)
                    continue
                if not select.select([fd], [], [], 0.2)[0]:
                    continue
                data = os.read(fd, 1024)
                if not data:
                    break
                os.write(self.tty, data)
            os.write(self.tty, bytes([termios.tcgetattr(self.tty)[6][termios.VEOF][0]]))
        except (OSError, ValueError, TypeError, IndexError, AttributeError):
            pass

    def _drain_output(self):
        # Nothing echoes, but a program that writes to its input must not block.
        try:
            while os.read(self.tty, 4096):
                pass
        except OSError:
            pass

    def get(self, pin):
        return None

    def set(self, pin, value):
        raise NotImplementedError("the command's HAL is its own")

    def tick(self):
        pass

    def toggle_input(self, what):
        raise NotImplementedError("the command drives the machine's inputs")

    def ended(self):
        return self.proc.poll() is not None

    def status(self):
        state = "running" if not self.ended() else "ended (%s)" % self.proc.returncode
        return "%s, pid %d %s" % (" ".join(self.argv), self.proc.pid, state)

    def message(self):
        return ""

    def stop(self, timeout=30.0, grace=10.0, gui_grace=5.0):
        """Ends the command as closing its GUI would; its exit status.

        The linuxcnc script traps SIGINT and acts on it once the program in its
        foreground (the GUI) has ended: then it unloads lumtra and the rest and
        exits 0; the emulated pendant has to stay until then. So the command
        gets SIGINT, and its own children (the GUI: what the script loads with
        loadusr is not its child) are asked to close through their windows, as
        their user closes them. One that is still there after ``gui_grace``
        seconds gets SIGTERM, and SIGKILL ``gui_grace`` seconds later. LinuxCNC's
        hal module turns SIGTERM into KeyboardInterrupt, and a GUI that meets it
        inside a callback may hang in an error dialog (gmoccapy does); SIGINT to
        the whole group would also end halui, milltask and lumtra under a GUI
        still running. A command still there after
        ``grace`` seconds gets SIGINT with its group, as from Ctrl-C in a
        terminal, and SIGKILL after ``timeout``.
        """
        if self.proc.poll() is None:
            self._ending_since = time.monotonic()
            # Found first: a command that ends at once leaves its children to init.
            gui = children_of(self.proc.pid)
            self._signal(self.proc.pid, signal.SIGINT)
            if not (close_windows_of(gui) and self._gone(gui, gui_grace)):
                for pid in gui:
                    self._signal(pid, signal.SIGTERM)
            if not self._wait(gui_grace):
                for pid in gui:
                    if pid in children_of(self.proc.pid):
                        self._say_still_running([(pid, process_name(pid))], "SIGKILL to the GUI")
                        self._signal(pid, signal.SIGKILL)
                if not self._wait(grace - gui_grace):
                    self._say_still_running(group_members(self.proc.pid), "SIGINT to them all")
                    self._signal_group(signal.SIGINT)
                    if not self._wait(timeout - grace):
                        self._say_still_running(group_members(self.proc.pid), "SIGKILL to them all")
                        self._signal_group(signal.SIGKILL)
                        self.proc.wait()
        self._end_leftovers()
        if self.tty is not None:
            os.close(self.tty)
            self.tty = None
        return self.proc.returncode

    def _say_still_running(self, which, then):
        # Where each one waits tells a hang in the HAL (all of them spinning on its
        # lock) from a GUI that only waits on its own dialog.
        print("lumtra-vpendant: %s's end, %.1f s on: still running: %s; %s" % (
            self.argv[0], time.monotonic() - self._ending_since, describe_processes(which), then),
            file=sys.stderr)

    def _end_leftovers(self):
        # What the command started in its group and its own cleanup left running
        # (Touchy's sample leaves its gladevcp panel) ends with it, as on a hangup
        # of its terminal, and the user is told.
        left = group_members(self.proc.pid)
        if not left:
            return
        print("lumtra-vpendant: %s left %s running: ended" % (self.argv[0], describe_processes(left)),
              file=sys.stderr)
        self._signal_group(signal.SIGTERM)
        deadline = time.monotonic() + 2
        while group_members(self.proc.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        if group_members(self.proc.pid):
            self._signal_group(signal.SIGKILL)

    def _gone(self, pids, seconds):
        """True once none of ``pids`` is a live child of the command any more."""
        deadline = time.monotonic() + seconds
        while True:
            alive = [pid for pid in children_of(self.proc.pid) if pid in pids]
            if not alive or self.proc.poll() is not None:
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.05)

    def _wait(self, seconds):
        try:
            self.proc.wait(max(seconds, 0))
            return True
        except subprocess.TimeoutExpired:
            return False

    @staticmethod
    def _signal(pid, signum):
        try:
            os.kill(pid, signum)
        except ProcessLookupError:
            pass

    def _signal_group(self, signum):
        try:
            os.killpg(self.proc.pid, signum)
        except ProcessLookupError:
            pass
