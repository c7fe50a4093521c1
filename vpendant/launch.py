"""Where the virtual pendant's modules are, and how it re-runs itself.

The emulated pendant is a umockdev testbed in this very process, so the process
has to run under umockdev-wrapper (its preload library); the standalone machine
also wants a HAL nobody else sees, which an IPC namespace of its own gives.
``relaunch`` starts the program again that way, once.

In a source tree the emulated pendant's modules are in tools/pendant beside this
folder; the package installs them beside these modules.
"""

import os
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
PYTHON = "/usr/bin/python3"  # Debian's: it has gi, UMockdev, Tk, curses and LinuxCNC's hal
INNER = "VPENDANT_INNER"


def add_module_paths():
    tree_tools = HERE.parent / "tools" / "pendant"
    for path in (tree_tools, HERE):
        if path.is_dir() and str(path) not in sys.path:
            sys.path.insert(0, str(path))


def is_inner():
    return os.environ.get(INNER) == "1" and "umockdev" in os.environ.get("LD_PRELOAD", "")


def namespace_prefix():
    if os.geteuid() == 0:
        return ["unshare", "--ipc"]
    # Our uid mapped to itself: the HAL is private, the rights stay the user's.
    return ["unshare", "--user", "--map-current-user", "--ipc"]


def relaunch(program, argv, private_ipc):
    """Runs ``program argv`` again under umockdev's preload (never returns)."""
    env = dict(os.environ, **{INNER: "1"})
    command = ["umockdev-wrapper", PYTHON, str(program)] + list(argv)
    if private_ipc:
        command = namespace_prefix() + command
    try:
        os.execvpe(command[0], command, env)
    except OSError as exc:
        sys.exit("%s: cannot run %s: %s" % (Path(program).name, command[0], exc.strerror))


def outer_environment(env):
    """``env`` without the marker, for the programs this one starts."""
    env = dict(env)
    env.pop(INNER, None)
    return env
