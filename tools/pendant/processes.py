"""Starting and stopping the programs under test (lumtra, bare_loop, the guest's tools),
and waiting for what they do.

Each child gets the environment it is given (next to a Pendant, UMOCKDEV_DIR and the
preload), writes stdout and stderr to files (nothing blocks on a full pipe), and is
stopped with SIGTERM, then SIGKILL if it does not end in time. ``Children`` holds
what one test started; ``wait_until`` is the one poll every suite waits with.
"""

import os
import signal
import subprocess
import time

# A root process opens any file whatever its mode; without these two capabilities a
# node with mode 000 refuses it, as a node without an udev rule refuses a user.
_WITHOUT_DAC = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"]
CRASH_SIGNALS = {signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS, signal.SIGILL, signal.SIGFPE}


def wait_until(predicate, timeout=5.0, interval=0.01):
    """Polls ``predicate()`` until it is true; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def cpu_seconds(pid):
    """User plus system CPU time of a running process, all threads."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def command_for(pendant, argv):
    if pendant is not None and pendant.access_denied and os.geteuid() == 0:
        return _WITHOUT_DAC + list(argv)
    return list(argv)


class Child:
    """One running program; ``stop()`` ends it and returns its exit status."""

    def __init__(self, argv, env, logdir, name):
        self.argv = list(argv)
        self.name = name
        self.stdout_path = os.path.join(logdir, name + ".stdout")
        self.stderr_path = os.path.join(logdir, name + ".stderr")
        with open(self.stdout_path, "w") as out, open(self.stderr_path, "w") as err:
            self.proc = subprocess.Popen(self.argv, env=env, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=err)
        self.pid = self.proc.pid
        self.killed = False

    @property
    def returncode(self):
        return self.proc.poll()

    def alive(self):
        return self.proc.poll() is None

    @property
    def stdout(self):
        with open(self.stdout_path, errors="replace") as f:
            return f.read()

    @property
    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def wait_output(self, text, timeout=5.0, stream="stderr"):
        """Waits until ``text`` appears on stderr (or stdout); True if it did."""
        deadline = time.monotonic() + timeout
        while text not in getattr(self, stream):
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.01)
        return True

    def wait(self, timeout=10.0):
        """Waits for the program to end by itself; its exit status, None on timeout."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def cpu_seconds(self):
        return cpu_seconds(self.pid)

    def send_signal(self, signum):
        if self.alive():
            self.proc.send_signal(signum)

    def stop(self, signum=signal.SIGTERM, timeout=5.0):
        """Sends ``signum`` and waits; SIGKILL after ``timeout`` (then ``killed``)."""
        if self.alive():
            self.proc.send_signal(signum)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.killed = True
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode

    def describe(self):
        status = self.proc.poll()
        how = "running" if status is None else (
            "killed by signal %d" % -status if status < 0 else "exit status %d" % status)
        return "%s (%s)%s\n--- stderr ---\n%s" % (
            " ".join(self.argv), how, " after SIGKILL" if self.killed else "", self.stderr)


class Children:
    """The programs one test started, their logs in ``logdir``; ``problems()`` stops
    them all and says which crashed or needed SIGKILL."""

    def __init__(self, logdir):
        self.logdir = str(logdir)
        self.started = []

    def start(self, argv, env, name):
        child = Child(argv, env, self.logdir, "%s-%d" % (name, len(self.started)))
        self.started.append(child)
        return child

    def stop_all(self):
        for child in self.started:
            child.stop()

    def problems(self):
        found = []
        for child in self.started:
            child.stop()
            print(child.describe())
            status = child.returncode
            if child.killed:
                found.append("%s did not end on SIGTERM" % child.name)
            elif status is not None and status < 0 and -status in CRASH_SIGNALS:
                found.append("%s crashed (signal %d)" % (child.name, -status))
        return found
