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
import shutil
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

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


class Command:
    name = "command"
    can_set_inputs = False

    def __init__(self, pendant, argv):
        self.argv = list(argv)
        env = outer_environment(pendant.env())
        try:
            # Its output is the user's to read, on the terminal it was started from.
            # A process group of its own, so that ending it is what Ctrl-C does to
            # a LinuxCNC started from a terminal.
            self.proc = subprocess.Popen(self.argv, env=env, stdin=subprocess.DEVNULL,
                                         process_group=0)
        except OSError as exc:
            raise StartError("cannot run %s: %s" % (self.argv[0], exc.strerror)) from None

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

    def stop(self, timeout=30.0):
        """Ends the command as Ctrl-C would (SIGINT to its process group); its status.

        The linuxcnc script acts on a signal only once its GUI has ended, then
        unloads lumtra and the rest: the emulated pendant has to stay until then.
        """
        if self.proc.poll() is None:
            self._signal_group(signal.SIGINT)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self._signal_group(signal.SIGKILL)
                self.proc.wait()
        return self.proc.returncode

    def _signal_group(self, signum):
        try:
            os.killpg(self.proc.pid, signum)
        except ProcessLookupError:
            pass
