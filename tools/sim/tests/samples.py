"""LinuxCNC's own sample configurations, wired as the README says, for run-sim.

    prepare(INI, DIR, WIRING) -> the INI file's name in DIR

INI is a path under LinuxCNC's sample configurations (sim/axis/ldelta_demo.ini);
its folder is copied to DIR, and the INI becomes DIR/lumtra-sim.ini, the file
run-sim starts, with these changes only: its GUI is run-sim's headless-ui (which
homes the machine and runs the POSTGUI_HALFILEs, as a GUI would), and the README's
lines are added: HALUI where it has none, HALFILE = lumtra.tcl after its own
HALFILEs, POSTGUI_HALFILE = lumtra-postgui.tcl after its own, and the pendant's MDI
commands. Both files are copied from WIRING beside it, where LinuxCNC (and
headless-ui) find them; a WIRING of None leaves the sample as it comes, headless.
"""

import os
import re
import shutil

SAMPLES = "/usr/share/doc/linuxcnc/examples/sample-configs"
PENDANT_AXES = "XYZA"
MDI = ["G10 L20 P0 X0", "G10 L20 P0 Y0", "G10 L20 P0 Z0", "G90 G0 X0 Y0"]
INI = "lumtra-sim.ini"
# Where run-sim puts the configuration, inside its namespaces.
SIM_DIR = "/tmp/sim"

COMPLAINT = re.compile(r"error|already linked|does not exist|fail|traceback|exception|cannot|can't|not found|"
                       r"invalid|warning", re.I)
# The wiring's own messages say what it did, one line each, and are no complaint.
OWN = ("lumtra.tcl:", "lumtra-postgui.tcl:", "lumtra:", "headless-ui: LinuxCNC says: lumtra:")


def complaints(log):
    """The lines of LinuxCNC's output that complain, with what changes from run to run
    (numbers) left out: the wired start of a sample may hold none that its start as it
    comes does not."""
    return {re.sub(r"\d+", "N", line.strip()) for line in log.splitlines()
            if COMPLAINT.search(line) and not line.strip().startswith(OWN)}


def sections(lines):
    """[name, first line, line after the last] of each section."""
    found = []
    for n, line in enumerate(lines):
        m = re.match(r"\s*\[(\w+)\]", line)
        if m:
            if found:
                found[-1][2] = n
            found.append([m.group(1), n, len(lines)])
    return found


def after_last(lines, section, key):
    _, start, end = section
    keys = [n for n in range(start + 1, end) if re.match(r"\s*%s\s*=" % key, lines[n])]
    return keys[-1] + 1 if keys else None


def wire(lines, extra=(), halui_elsewhere=False):
    """The README's lines into the INI's lines (which hold its [HAL] section), and
    ``extra`` ones at the end of the [HAL] section; the MDI commands go to its
    [HALUI] section unless that is in another file."""
    found = sections(lines)
    hal = next(s for s in found if s[0] == "HAL")
    inserts = [(after_last(lines, hal, "HALFILE") or hal[2], "HALFILE = lumtra.tcl"),
               (after_last(lines, hal, "POSTGUI_HALFILE") or hal[2],
                "POSTGUI_HALFILE = lumtra-postgui.tcl")]
    inserts += [(hal[2], line) for line in extra]
    if after_last(lines, hal, "HALUI") is None:
        inserts.append((hal[1] + 1, "HALUI = halui"))
    halui = [s for s in found if s[0] == "HALUI"]
    commands = "\n".join("MDI_COMMAND = " + c for c in MDI)
    if halui:
        inserts.append((halui[0][2], commands))
    elif not halui_elsewhere:
        inserts.append((len(lines), "\n[HALUI]\n" + commands))
    # From the bottom up, so that the line numbers hold; at one place, in order.
    for _, n, text in sorted(((k, n, t) for k, (n, t) in enumerate(inserts)), key=lambda i: (-i[1], -i[0])):
        lines.insert(n, text)
    return lines


def headless(lines):
    return [re.sub(r"^(\s*DISPLAY\s*=).*$", r"\1 @SIM_DIR@/headless-ui", line) for line in lines]


def included(directory, lines):
    return [os.path.join(directory, m.group(1)) for m in
            (re.match(r"#INCLUDE\s+(\S+)", line) for line in lines) if m]


def prepare(ini, directory, wiring, extra=()):
    source = os.path.join(SAMPLES, ini)
    # Links in the samples point outside their folder (../lathe_postgui.hal): copies
    # of what they point to, and none of those that point nowhere.
    shutil.copytree(os.path.dirname(source), directory, dirs_exist_ok=True,
                    ignore=lambda top, names: [n for n in names if not os.path.exists(os.path.join(top, n))])
    with open(source) as f:
        lines = f.read().splitlines()
    files = {os.path.join(directory, INI): lines}
    for path in included(directory, lines):
        with open(path) as f:
            files[path] = f.read().splitlines()
    if wiring:
        def holding(section):
            return [p for p, text in files.items() if any(re.match(r"\s*\[%s\]" % section, l) for l in text)]
        holder = holding("HAL")[0]
        halui = [p for p in holding("HALUI") if p != holder]
        files[holder] = wire(files[holder], extra, bool(halui))
        if halui:
            # As the README says: among the machine's own MDI commands.
            lines = files[halui[0]]
            end = next((n for n in range(next(n for n, l in enumerate(lines) if re.match(r"\s*\[HALUI\]", l)) + 1,
                                         len(lines)) if re.match(r"\s*\[", lines[n])), len(lines))
            lines[end:end] = ["MDI_COMMAND = " + c for c in MDI]
    for path, text in files.items():
        text = "\n".join(headless(text)) + "\n"
        if not path.endswith(INI):
            # run-sim fills in its folder in lumtra-sim.ini only.
            text = text.replace("@SIM_DIR@", SIM_DIR)
        with open(path, "w") as f:
            f.write(text)
    for name in ("lumtra.tcl", "lumtra-postgui.tcl") if wiring else ():
        shutil.copy(os.path.join(wiring, name), directory)
    return INI
