"""The benchmark's Markdown: the figures with their goals, the cost of each mode, and
how they were counted."""

import os
import platform
import statistics
import subprocess

INSTRUCTION_GOAL = 2000
OWN_WORK_GOAL = 400
IDLE_GOAL = 0.0
PLUG_GOAL_MS = 100.0


def _n(value, digits=0):
    return "{:,.{d}f}".format(value, d=digits)


def _met(ok):
    return "yes" if ok else "**no**"


def _row(*cells):
    return "| " + " | ".join(str(c) for c in cells) + " |"


def _missing(group, errors):
    return "not measured (%s failed)" % group if group in errors else "not measured"


class Figures:
    """The figures derived from the raw results of the groups."""

    def __init__(self, results):
        self.r = results

    def modes(self):
        """(name, reports, mean, max, mean in snprintf, last display) per segment."""
        data = self.r["instructions"]
        rows, at = [], 0
        for name, n in data["segments"]:
            costs = data["costs"][at:at + n]
            printing = sum(data["snprintf"][at:at + n]) / n
            rows.append((name, n, sum(costs) / n, max(costs), printing,
                         data["displays"][at + n - 1]))
            at += n
        return rows

    def instructions(self):
        costs = self.r["instructions"]["costs"]
        worst = max(self.modes(), key=lambda m: m[2])
        return statistics.median(costs), sum(costs) / len(costs), len(costs), worst

    def per_report(self, runs, key, reports):
        """(2N run - N run) / N."""
        return (runs["2"][key] - runs["1"][key]) / reports

    def heap(self, program):
        """Blocks, bytes and blocks inside report_cycle() allocated per report in steady
        state, and the blocks per report of each site."""
        h = self.r["heap"]
        one, two = h[program]["1"], h[program]["2"]
        grown = {site: [b - one.get(site, [0, 0])[0], n - one.get(site, [0, 0])[1], cycle]
                 for site, (b, n, cycle) in two.items()}
        per = lambda total: total / h["reports"]  # noqa: E731
        blocks = per(sum(g[0] for g in grown.values()))
        size = per(sum(g[1] for g in grown.values()))
        in_cycle = per(sum(g[0] for g in grown.values() if g[2]))
        sites = {site: per(g[0]) for site, g in grown.items() if g[0]}
        return blocks, size, in_cycle, sites

    def syscalls(self, program, key):
        s = self.r["syscalls"]
        return self.per_report(s[program], key, s["reports"])

    def own_work(self):
        """Whole-process instructions per report of lumtra and of the floor loop."""
        f = self.r["floor"]
        least = lambda v: min(v) if isinstance(v, list) else v  # noqa: E731
        per = lambda runs: (least(runs["2"]) - least(runs["1"])) / f["reports"]  # noqa: E731
        return per(f["lumtra"]), per(f["async_loop"])

    def syscall_names(self, program):
        s = self.r["syscalls"]
        one, two = s[program]["1"]["by_name"], s[program]["2"]["by_name"]
        calls = {k: (two.get(k, 0) - one.get(k, 0)) / s["reports"] for k in set(one) | set(two)}
        return ", ".join("%s %s" % (k, _n(v, 2)) for k, v in
                         sorted(calls.items(), key=lambda kv: -kv[1]) if abs(v) >= 0.005)


def _instruction_rows(f, errors):
    if "instructions" not in f.r:
        return [_row("Own instructions per report", _missing("instructions", errors),
                     "<= 2,000", "", "")]
    median, mean, reports, worst = f.instructions()
    of_modes = statistics.median(m[2] for m in f.modes())
    return [
        _row("Own instructions per report, median over the mix (%s reports; mean %s)"
             % (_n(reports), _n(mean)), _n(median), "<= 2,000", "",
             _met(median <= INSTRUCTION_GOAL)),
        _row("Own instructions per report, median of the %d modes' means" % len(f.modes()),
             _n(of_modes), "<= 2,000", "", _met(of_modes <= INSTRUCTION_GOAL)),
        _row("Own instructions per report, most expensive mode: %s" % worst[0], _n(worst[2]),
             "<= 2,000", "", _met(worst[2] <= INSTRUCTION_GOAL)),
    ]


def _floor_rows(f, errors):
    if "floor" not in f.r:
        return [_row("Own work over the floor", _missing("floor", errors), "<= 400", "", "")]
    lumtra, floor = f.own_work()
    return [
        _row("Whole process, instructions per report (floor: async loop)", _n(lumtra), "",
             _n(floor), ""),
        _row("Own work over the floor, instructions per report", _n(lumtra - floor),
             "<= 400", "", _met(lumtra - floor <= OWN_WORK_GOAL)),
    ]


def _heap_rows(f, errors):
    if "heap" not in f.r:
        return [_row("Heap allocations per report", _missing("heap", errors), "0", "", "")]
    blocks, size, in_cycle, _ = f.heap("lumtra")
    return [_row("Heap allocations per report, steady state (%s bytes)" % _n(size, 1),
                 _n(blocks, 2), "0", _n(f.heap("bare_loop")[0], 2), _met(blocks == 0)),
            _row("Heap allocations per report inside the report cycle's steps", _n(in_cycle, 2),
                 "0", "", _met(in_cycle == 0))]


def _syscall_rows(f, errors):
    if "syscalls" not in f.r:
        return [_row("System calls per report", _missing("syscalls", errors), "<= bare loop",
                     "", "")]
    real, bare = f.syscalls("lumtra", "real"), f.syscalls("bare_loop", "real")
    rows = []
    if "async_loop" in f.r["syscalls"]:
        floor = f.syscalls("async_loop", "real")
        rows.append(_row("System calls per report, on a real bus (floor: async loop)",
                         _n(real, 2), "= floor", _n(floor, 2), _met(real <= floor + 0.005)))
    rows += [
        _row("System calls per report, on a real bus (synchronous bare loop)", _n(real, 2),
             "<= bare loop", _n(bare, 2), _met(real <= bare + 0.005)),
        _row("System calls per report, as traced under the emulator",
             _n(f.syscalls("lumtra", "traced"), 2), "", _n(f.syscalls("bare_loop", "traced"), 2),
             ""),
    ]
    return rows


def _idle_rows(f, errors):
    if "idle" not in f.r:
        return [_row("Idle: system calls per second", _missing("idle", errors), "<= 10", "", "")]
    i = f.r["idle"]
    real = i["lumtra"]["real"]
    rows = [
        _row("Idle, pendant attached and silent: system calls per second", _n(real, 1),
             "0", _n(i["bare_loop"]["real"], 1), _met(real <= IDLE_GOAL)),
    ]
    if "absent" in i:
        absent = i["absent"]["real"]
        rows.append(_row("Idle, no pendant plugged in: system calls per second", _n(absent, 1),
                         "0", "", _met(absent <= IDLE_GOAL)))
    rows.append(_row("Idle: context switches per second (untraced)",
                     _n(i["lumtra_switches"], 1), "", "", ""))
    return rows


def _plug_rows(f, errors):
    if "plug" not in f.r:
        return [_row("Plug to first output report", _missing("plug", errors), "<= 100 ms",
                     "", "")]
    ms = sorted(1000 * t for t in f.r["plug"]["seconds"])
    return [_row("Plug to first output report, median of %d plugs (max %s ms)"
                 % (len(ms), _n(ms[-1], 1)), "%s ms" % _n(statistics.median(ms), 1),
                 "<= 100 ms", "", _met(ms[-1] <= PLUG_GOAL_MS))]


def _memory_rows(f, errors):
    rows = []
    if "memory" in f.r:
        m = f.r["memory"]
        rows.append(_row("Resident memory after 10,000 reports (after 1,000: %s kB; peak %s kB)"
                         % (_n(m["1000"]), _n(m["hwm"])), "%s kB" % _n(m["10000"]), "", "", ""))
    else:
        rows.append(_row("Resident memory after 10,000 reports", _missing("memory", errors),
                         "", "", ""))
    if "startup" in f.r:
        ms = sorted(1000 * t for t in f.r["startup"]["seconds"])
        rows.append(_row("Start to hal_ready, median of %d starts (range %s to %s ms)"
                         % (len(ms), _n(ms[0], 1), _n(ms[-1], 1)),
                         "%s ms" % _n(statistics.median(ms), 1), "", "", ""))
    else:
        rows.append(_row("Start to hal_ready", _missing("startup", errors), "", "", ""))
    return rows


def _display(text):
    shown = "".join(c if 32 <= ord(c) < 127 else "." for c in text)
    return "`" + shown.replace("|", "\\|") + "`"


def _mode_table(f):
    lines = ["", "Own instructions per report by mode (the mix in order):", "",
             _row("Mode", "Reports", "Mean", "Max", "Of the mean in snprintf",
                  "Display after the last report"),
             _row("---", "---:", "---:", "---:", "---:", "---")]
    for name, n, mean, worst, printing, display in f.modes():
        lines.append(_row(name, n, _n(mean), _n(worst), _n(printing), _display(display)))
    return lines


def _tool_version(argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True, timeout=10)
        return (out.stdout or out.stderr).splitlines()[0].strip()
    except (OSError, IndexError, subprocess.SubprocessError):
        return "?"


def _footer(f, build):
    lines = ["", "How to reproduce: `bench/run` in the repository (it builds `build/` first if"
             " the binaries are missing; `LUMTRA_BUILD=DIR bench/run` measures another build)."
             " Machine: %s, %d cores, %s, %s, %s; build %s."
             % (platform.machine(), os.cpu_count() or 0, _tool_version(["ldd", "--version"]),
                _tool_version(["valgrind", "--version"]), _tool_version(["strace", "-V"]),
                os.path.basename(build)),
             "",
             "How it counts. Every program runs against the emulated pendant (tools/pendant)"
             " in its own IPC namespace and HAL, fed the mix above in lock-step, one report"
             " answered before the next is sent."
             " Instructions: `valgrind --tool=callgrind --toggle-collect='report_cycle()'"
             " --dump-after='report_cycle()'`, so each dump is one report's cycle and nothing"
             " of the USB transfers."
             " Own work over the floor: whole-process callgrind totals (every thread, libusb"
             " and the C library included) of one and two passes of the mix, the least of"
             " three runs of each, the difference per report, for lumtra and for"
             " tools/bareloop/async_loop, which opens the"
             " pendant the same way and then only resubmits one IN and one OUT transfer from"
             " libusb's event handling."
             " Allocations: `valgrind --tool=dhat`, one and two passes of the mix,"
             " (blocks of 2 passes - blocks of 1 pass) / reports in a pass."
             " System calls: `strace -f` of the program alone (not of the wrapper), one and"
             " two passes, the difference per report; under umockdev each ioctl on the"
             " pendant's node is forwarded over a socket with the signals masked, so the"
             " real-bus figure counts that traffic as the one ioctl it stands for."
             " Idle: `strace -f -ttt` from the start, the calls in 5 s of silence after 20"
             " reports, and in 5 s with no pendant plugged in; context switches from"
             " /proc/PID/task/*/status of an untraced run."
             " Plug: from the emulated pendant's plug-in (its udev add event) until lumtra's"
             " first output report, lumtra waiting for it (a time: it varies with the load)."
             " Resident memory: VmRSS in /proc/PID/status, the HAL's shared memory included."
             " Start: from spawning the process until the HAL shows the component ready,"
             " polled every 0.5 ms (a time, so it varies with the machine's load)."]
    if "syscalls" in f.r:
        lines += ["", "System calls per report on a real bus: lumtra %s; bare loop %s."
                  % (f.syscall_names("lumtra"), f.syscall_names("bare_loop"))]
        if "async_loop" in f.r["syscalls"]:
            lines[-1] += " Floor: %s." % f.syscall_names("async_loop")
    if "heap" in f.r:
        sites = f.heap("lumtra")[3]
        lines += ["", "Allocations per report of lumtra, by site: %s." % (
            "; ".join("%s: %s" % (site, _n(n, 2)) for site, n in sorted(sites.items()))
            or "none")]
    if "idle" in f.r:
        names = f.r["idle"]["lumtra"]["by_name"]
        lines += ["", "Idle calls of lumtra over %g s: %s." % (
            f.r["idle"]["seconds"], ", ".join("%s %d" % kv for kv in sorted(names.items())))]
    return lines


def render(results, errors, build):
    f = Figures(results)
    lines = ["### Per-report cost of lumtra", "",
             _row("Figure", "lumtra", "Goal", "Bare loop", "Met"),
             _row("---", "---:", "---", "---:", "---")]
    for rows in (_instruction_rows, _floor_rows, _heap_rows, _syscall_rows, _idle_rows,
                 _plug_rows, _memory_rows):
        lines += rows(f, errors)
    if "instructions" in results:
        lines += _mode_table(f)
    lines += _footer(f, build)
    return "\n".join(lines)
