"""One measurement group, run inside its own IPC namespace under umockdev-wrapper.

Each group gets a fresh HAL and a fresh emulated pendant (tools/pendant), starts
lumtra or bare_loop as often as it needs (plainly, under valgrind or under
strace), plays the report mix through the pendant in lock-step and returns plain
numbers, which bench.py writes out as JSON for the outer process.
"""

import os
import signal
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tools" / "pendant"))

import mix  # noqa: E402
import parse  # noqa: E402
from processes import Child  # noqa: E402

SEND_TIMEOUT = 20.0     # per report; valgrind on a loaded machine is slow
READY_TIMEOUT = 60.0
IDLE_SECONDS = 5.0
# The start-up's share of a whole-process count varies by a few hundred thousand
# instructions from one run to the next (libudev's enumeration of the emulated bus), which
# the difference of two runs would spread over the reports; the least of a few runs of
# each is the one without that extra.
FLOOR_RUNS = 3
RSS_REPORTS = (1000, 10000)


class Session:
    def __init__(self, build, workdir):
        from halview import HalView
        from pendant import Pendant

        self.lumtra = str(Path(build) / "lumtra")
        self.bare_loop = str(Path(build) / "tools" / "bare_loop")
        self.async_loop = str(Path(build) / "tools" / "async_loop")
        self.workdir = workdir
        self.pendant = Pendant()
        self.hal = HalView("bench")
        self.mix = mix.build()
        self.runs = 0

    def close(self):
        self.hal.close()
        self.pendant.close()

    # --- starting and stopping ------------------------------------------------

    def start(self, argv, name):
        self.runs += 1
        return Child(argv, self.pendant.env(), self.workdir, "%s-%d" % (name, self.runs))

    def start_lumtra(self, prefix=(), name="lumtra", wait=True):
        """Starts lumtra and waits until it is ready and, unless ``wait`` is false (no
        pendant plugged in), until it asks the pendant for a report."""
        child = self.start(list(prefix) + [self.lumtra], name)
        up = self.hal.wait_until(lambda: self.hal.ready("lumtra") or not child.alive(),
                                 READY_TIMEOUT)
        if not up or not child.alive():
            raise RuntimeError("lumtra did not come up:\n" + child.describe())
        self.set_pins(mix.MACHINE)
        if wait:
            self.wait_asking(child)
        return child

    def wait_asking(self, child):
        if not self.pendant.wait_in_pending(READY_TIMEOUT):
            raise RuntimeError("no input transfer in flight:\n" + child.describe())

    def stop_lumtra(self, child, pid=None):
        """SIGTERM to lumtra itself (``pid``, when a tracer started it), then waits."""
        if self.pendant.plugged:
            self.wait_asking(child)
        os.kill(pid or child.pid, signal.SIGTERM)
        status = child.wait(READY_TIMEOUT)
        if status is None:
            child.stop(signal.SIGKILL)
            raise RuntimeError("lumtra did not end on SIGTERM:\n" + child.describe())
        # Only an orderly end leaves the HAL clean for the next start.
        self.hal.wait_until(lambda: not self.hal.exists("lumtra"), 10)
        return status

    def set_pins(self, pins):
        for pin, value in pins.items():
            self.hal.set(pin, value)

    # --- the mix --------------------------------------------------------------

    def play(self, passes=1, limit=None, pins=True, first=0):
        """Plays the mix ``passes`` times (or ``limit`` reports from step ``first`` on,
        round the mix); the outputs, in order. ``pins=False`` for bare_loop: without
        lumtra the HAL has no pins to set."""
        outputs = []
        steps = self.mix.steps()
        total = limit if limit is not None else passes * len(steps)
        for n in range(total):
            report, step_pins = steps[(first + n) % len(steps)]
            if pins and step_pins:
                self.set_pins(step_pins)
            out = self.pendant.send(report, timeout=SEND_TIMEOUT)
            if out is None:
                raise RuntimeError("no output report for report %d" % n)
            outputs.append(out)
        return outputs

    def ioctls(self):
        return sum(self.pendant.counts.values())


def traced_pid(tracer):
    """The program that strace started: its only child."""
    deadline = time.monotonic() + READY_TIMEOUT
    path = "/proc/%d/task/%d/children" % (tracer.pid, tracer.pid)
    while time.monotonic() < deadline:
        with open(path) as f:
            pids = f.read().split()
        if pids:
            return int(pids[0])
        time.sleep(0.01)
    raise RuntimeError("strace started nothing")


# --- groups ---------------------------------------------------------------------


def instructions(s):
    out_file = os.path.join(s.workdir, "callgrind.out")
    child = s.start_lumtra(["valgrind", "--tool=callgrind", "--toggle-collect=report_cycle()",
                            "--dump-after=report_cycle()", "--callgrind-out-file=" + out_file],
                           "callgrind")
    outputs = s.play()
    s.stop_lumtra(child)
    parts = parse.callgrind_parts(out_file, "snprintf")
    if len(parts) != len(outputs):
        raise RuntimeError("%d reports sent, %d cycles counted" % (len(outputs), len(parts)))
    if not any(total for total, _ in parts):
        raise RuntimeError("callgrind counted nothing in report_cycle()")
    segments = [(seg.name, len(seg.steps)) for seg in s.mix.segments]
    displays = [o[:16].decode("latin-1") for o in outputs]
    return {"costs": [total for total, _ in parts], "snprintf": [inside for _, inside in parts],
            "segments": segments, "displays": displays}


def _dhat_run(s, passes, program):
    out_file = os.path.join(s.workdir, "dhat-%s-%d.out" % (program, passes))
    dhat = ["valgrind", "--tool=dhat", "--dhat-out-file=" + out_file]
    if program == "lumtra":
        child = s.start_lumtra(dhat, "dhat")
        s.play(passes)
        s.stop_lumtra(child)
    else:
        child = s.start(dhat + [s.bare_loop, str(passes * len(s.mix.steps()))], "dhat-bare")
        s.wait_asking(child)
        s.play(passes, pins=False)
        if child.wait(READY_TIMEOUT) != 0:
            raise RuntimeError("bare_loop failed:\n" + child.describe())
    return parse.dhat_sites(out_file)


def heap(s):
    """Allocation sites with their (blocks, bytes) after one and after two passes."""
    result = {"reports": len(s.mix.steps())}
    for program in ("lumtra", "bare_loop"):
        result[program] = {str(p): _dhat_run(s, p, program) for p in (1, 2)}
    return result


def _strace_lumtra(s, passes):
    log = os.path.join(s.workdir, "strace-lumtra-%d.log" % passes)
    before = s.ioctls()
    child = s.start_lumtra(["strace", "-f", "-qq", "-yy", "-o", log], "strace-lumtra")
    s.play(passes)
    s.stop_lumtra(child, traced_pid(child))
    return parse.SyscallLog(log), s.ioctls() - before


def _strace_loop(s, passes, loop):
    log = os.path.join(s.workdir, "strace-%s-%d.log" % (os.path.basename(loop), passes))
    reports = passes * len(s.mix.steps())
    before = s.ioctls()
    child = s.start(["strace", "-f", "-qq", "-yy", "-o", log, loop, str(reports)],
                    "strace-" + os.path.basename(loop))
    s.wait_asking(child)
    s.play(passes, pins=False)
    if child.wait(READY_TIMEOUT) != 0:
        raise RuntimeError("%s failed:\n%s" % (loop, child.describe()))
    return parse.SyscallLog(log), s.ioctls() - before


def syscalls(s):
    result = {"reports": len(s.mix.steps())}
    for name, run in (("lumtra", _strace_lumtra),
                      ("bare_loop", lambda s, p: _strace_loop(s, p, s.bare_loop)),
                      ("async_loop", lambda s, p: _strace_loop(s, p, s.async_loop))):
        runs = {passes: run(s, passes) for passes in (1, 2)}
        result[name] = {str(p): {"traced": log.traced, "real": log.real(fwd),
                                 "by_name": log.real_by_name(fwd)}
                        for p, (log, fwd) in runs.items()}
    return result


def _context_switches(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, task)) as f:
            for line in f:
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    total += int(line.split()[1])
    return total


def _quiet_window(s, log):
    """Calls in IDLE_SECONDS of silence, from a second after the last report on (so the
    answer to it is not counted), per second: as traced, and on a real bus."""
    time.sleep(1.0)
    window = (time.time(), time.time() + IDLE_SECONDS)
    before = s.ioctls()
    time.sleep(IDLE_SECONDS)
    forwarded = s.ioctls() - before
    time.sleep(0.2)
    calls = parse.SyscallLog(log, window=window)
    return {"traced": calls.traced / IDLE_SECONDS,
            "real": calls.real(forwarded) / IDLE_SECONDS,
            "by_name": calls.real_by_name(forwarded)}


def _strace_idle(name):
    return ["strace", "-f", "-qq", "-yy", "-ttt", "-o", name]


def idle(s):
    """The pendant attached and answered 20 reports, then silent. Traced from the start
    rather than attached to: attaching needs a ptrace right that a plain user may lack.
    The context switches come from a run of its own, as tracing adds its own."""
    result = {"seconds": IDLE_SECONDS}
    child = s.start_lumtra()
    s.play(limit=20)
    s.wait_asking(child)
    time.sleep(1.0)
    switches = _context_switches(child.pid)
    time.sleep(IDLE_SECONDS)
    result["lumtra_switches"] = (_context_switches(child.pid) - switches) / IDLE_SECONDS
    s.stop_lumtra(child)

    log = os.path.join(s.workdir, "idle-lumtra.log")
    child = s.start_lumtra(_strace_idle(log), "idle-lumtra")
    s.play(limit=20)
    s.wait_asking(child)
    result["lumtra"] = _quiet_window(s, log)
    s.stop_lumtra(child, traced_pid(child))

    # No pendant at all: lumtra waits for one to be plugged in.
    s.pendant.unplug()
    log = os.path.join(s.workdir, "idle-absent.log")
    child = s.start_lumtra(_strace_idle(log), "idle-absent", wait=False)
    result["absent"] = _quiet_window(s, log)
    s.stop_lumtra(child, traced_pid(child))
    s.pendant.replug()

    log = os.path.join(s.workdir, "idle-bare.log")
    loop = s.start(_strace_idle(log) + [s.bare_loop, "21"], "idle-bare")
    s.wait_asking(loop)
    s.play(limit=20, pins=False)
    s.wait_asking(loop)
    result["bare_loop"] = _quiet_window(s, log)
    s.play(limit=1, pins=False)  # its last report: it ends by itself
    loop.wait(READY_TIMEOUT)
    return result


def _callgrind_whole(s, passes, program):
    out_file = os.path.join(s.workdir, "callgrind-%s-%d.out" % (program, passes))
    grind = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out_file]
    if program == "lumtra":
        child = s.start_lumtra(grind, "grind-lumtra")
        s.play(passes)
        s.stop_lumtra(child)
    else:
        child = s.start(grind + [s.async_loop, str(passes * len(s.mix.steps()))], "grind-floor")
        s.wait_asking(child)
        s.play(passes, pins=False)
        if child.wait(READY_TIMEOUT) != 0:
            raise RuntimeError("async_loop failed:\n" + child.describe())
    return parse.callgrind_total(out_file)


def floor(s):
    """Whole-process instructions, every thread and libusb included, of one and two
    passes of the mix, for lumtra and for the asynchronous floor loop, FLOOR_RUNS runs
    of each, taken in turns: the difference per report of the least totals is what a
    report costs each, start and end left out."""
    result = {"reports": len(s.mix.steps()), "lumtra": {"1": [], "2": []},
              "async_loop": {"1": [], "2": []}}
    for _ in range(FLOOR_RUNS):
        for program in ("lumtra", "async_loop"):
            for passes in (1, 2):
                result[program][str(passes)].append(_callgrind_whole(s, passes, program))
    return result


def plug(s, times=10):
    """Seconds from the pendant's plug-in to its first output report, lumtra waiting."""
    s.pendant.unplug()
    child = s.start_lumtra(wait=False)
    seconds = []
    for _ in range(times):
        time.sleep(0.3)
        start = time.monotonic()
        s.pendant.replug()
        if s.pendant.send(bytes(8), timeout=SEND_TIMEOUT) is None:   # no mode selected
            raise RuntimeError("no output report after the plug:\n" + child.describe())
        seconds.append(time.monotonic() - start)
        s.pendant.unplug()
        if not s.hal.wait_value("lumtra.is-connected", 0, READY_TIMEOUT):
            raise RuntimeError("the unplug was not seen:\n" + child.describe())
    s.pendant.replug()
    s.stop_lumtra(child)
    return {"seconds": seconds}


def _status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError("no %s in /proc/%d/status" % (field, pid))


def memory(s):
    child = s.start_lumtra()
    result = {"start": _status_kb(child.pid, "VmRSS")}
    done = 0
    for mark in RSS_REPORTS:
        s.play(limit=mark - done, first=done)
        done = mark
        s.wait_asking(child)
        result[str(mark)] = _status_kb(child.pid, "VmRSS")
    result["hwm"] = _status_kb(child.pid, "VmHWM")
    s.stop_lumtra(child)
    return result


def startup(s, runs=7):
    times = []
    for _ in range(runs):
        start = time.monotonic()
        child = s.start([s.lumtra], "startup")
        s.hal.wait_until(lambda: s.hal.ready("lumtra") or not child.alive(), READY_TIMEOUT,
                         interval=0.0005)
        times.append(time.monotonic() - start)
        if not child.alive():
            raise RuntimeError("lumtra ended at start:\n" + child.describe())
        s.stop_lumtra(child)
    return {"seconds": times}


GROUPS = {"instructions": instructions, "floor": floor, "heap": heap, "syscalls": syscalls,
          "idle": idle, "memory": memory, "startup": startup, "plug": plug}
