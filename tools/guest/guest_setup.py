"""What the guest's scenario tests and its benchmark both stand on: the tree's Python
helpers on the path, the build, and the plain user's HAL, started as LinuxCNC starts
realtime for itself."""

import contextlib
import os
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools" / "pendant"))
sys.path.insert(0, str(REPO / "tools" / "guest"))
sys.path.insert(0, str(REPO / "tests" / "integration"))

BUILD = Path(os.environ.get("LUMTRA_BUILD", REPO / "build"))
REALTIME = "/usr/lib/linuxcnc/realtime"


@contextlib.contextmanager
def hal_session():
    subprocess.run([REALTIME, "start"], check=True, timeout=60)
    try:
        yield
    finally:
        subprocess.run([REALTIME, "stop"], timeout=60)
