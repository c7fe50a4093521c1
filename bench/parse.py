"""Reading what valgrind and strace leave behind."""

import glob
import json
import re


def callgrind_parts(out_file, callee="snprintf"):
    """(instructions, instructions inside calls to ``callee``) per dump, in dump order.

    With --dump-after=report_cycle() and collection toggled on report_cycle(), dump k
    holds exactly report k's own cost."""
    parts = []
    for path in glob.glob(glob.escape(out_file) + ".*"):
        suffix = path.rsplit(".", 1)[1]
        if suffix.isdigit():
            parts.append((int(suffix), _callgrind_costs(path, callee)))
    return [costs for _, costs in sorted(parts)]


def callgrind_total(out_file):
    """The whole program's instructions, every thread, from a run without dumps."""
    return _callgrind_costs(out_file, None)[0]


def _callgrind_costs(path, callee):
    """The summary line, and the inclusive costs of the calls to ``callee``: in the
    format, a "calls=" line is followed by a line whose last number is the call's cost."""
    total, inside, names = None, 0, {}
    target = after_calls = False
    with open(path) as f:
        for line in f:
            if after_calls:
                if target:
                    inside += int(line.split()[-1])
                after_calls = False
            elif line.startswith("summary:"):
                total = int(line.split()[1])
            elif line.startswith("cfn="):
                target = _compressed_name(line[4:], names) == callee
            elif line.startswith("calls="):
                after_calls = True
            elif line.startswith("fn="):
                _compressed_name(line[3:], names)
    if total is None:
        raise ValueError("no summary line in %s" % path)
    return total, inside


def _compressed_name(text, names):
    """"(12) name" defines id 12, "(12)" uses it again."""
    ident, _, name = text.strip().partition(" ")
    if name:
        names[ident] = name
    return names.get(ident, ident)


def dhat_sites(path):
    """[blocks, bytes, in the cycle] allocated over a run per allocation site, from
    DHAT's JSON. A site is the library function that allocated and the program's own
    frame that called it, e.g. "libusb_submit_transfer <- submit_input (usb_link.cc:173)";
    "in the cycle" says whether report_cycle() is on its stack."""
    with open(path) as f:
        data = json.load(f)
    frames = [entry.split(": ", 1)[-1] for entry in data["ftbl"]]
    sites = {}
    for point in data["pps"]:
        stack = [frames[i] for i in point["fs"]]
        entry = sites.setdefault(_site(stack), [0, 0, False])
        entry[0] += point["tbk"]
        entry[1] += point["tb"]
        entry[2] = entry[2] or any(frame.startswith("report_cycle()") for frame in stack)
    return sites


def _site(stack):
    stack = [frame for frame in stack if "vgpreload" not in frame]
    own = next((i for i, frame in enumerate(stack) if ".cc:" in frame), None)
    if own is None:
        return " <- ".join(stack[:2]) or "?"
    named = [frame for frame in stack[:own] if not frame.startswith("???")]
    library = (named[-1] if named else stack[0]).split(" (")[0]
    return "%s <- %s" % (library, stack[own]) if own else stack[0]


# One traced call per line of `strace -f -yy [-ttt] -o LOG`: "PID [TIME] name(args) = result".
_CALL = re.compile(r"^\d+\s+(?:(\d+\.\d+)\s+)?([a-z_0-9]+)\(")
_EMULATOR_SOCKET = re.compile(r"connect\(\d+<UNIX-STREAM:\[(\d+)\]>, \{sa_family=AF_UNIX, "
                              r"sun_path=\"[^\"]*/ioctl/")
# umockdev's preload blocks signals around each ioctl it forwards, restores the
# program's own mask (empty, or the stop signals lumtra leaves to its watcher thread),
# and then yields.
_PRELOAD_MASK = re.compile(r"rt_sigprocmask\(SIG_SETMASK, (~\[RTMIN RT_1\]|\[[A-Z0-9 _]*\], NULL)")
_PRELOAD_YIELD = "{tv_sec=0, tv_nsec=0}"


class SyscallLog:
    """Calls in one strace log, split into the program's own and the emulator's.

    Under umockdev an ioctl on the pendant's node never reaches the kernel: the
    preload forwards it to the emulator over a socket. ``emulation`` counts those
    stand-in calls (the socket traffic, the preload's signal masking and yield), so
    ``traced - emulation + forwarded ioctls`` is what the program makes on a real bus.

    ``window`` (start, end), wall-clock seconds, keeps only the calls that began in
    it (the log needs -ttt).
    """

    def __init__(self, path, window=None):
        self.traced = 0
        self.emulation = 0
        self.by_name = {}
        self._emulated_by_name = {}
        self._sockets = set()
        with open(path, errors="replace") as f:
            for line in f:
                self._take(line, window)

    def _take(self, line, window):
        match = _CALL.match(line)
        if not match:
            return  # "<... resumed>", signals, exits
        stamp, name = match.groups()
        socket = _EMULATOR_SOCKET.search(line)
        if socket:
            self._sockets.add(socket.group(1))
        if window and not (stamp and window[0] <= float(stamp) < window[1]):
            return
        self.traced += 1
        self.by_name[name] = self.by_name.get(name, 0) + 1
        if self._is_emulation(line, name):
            self.emulation += 1
            self._emulated_by_name[name] = self._emulated_by_name.get(name, 0) + 1

    def _is_emulation(self, line, name):
        if any("UNIX-STREAM:[%s" % s in line for s in self._sockets):
            return True
        if name == "rt_sigprocmask":
            call = line[line.index(name):]
            return _PRELOAD_MASK.match(call) is not None
        return name == "clock_nanosleep" and _PRELOAD_YIELD in line

    def real(self, forwarded_ioctls):
        return self.traced - self.emulation + forwarded_ioctls

    def real_by_name(self, forwarded_ioctls):
        calls = {name: n - self._emulated_by_name.get(name, 0) for name, n in self.by_name.items()}
        calls["ioctl"] = calls.get("ioctl", 0) + forwarded_ioctls
        return {name: n for name, n in calls.items() if n}
