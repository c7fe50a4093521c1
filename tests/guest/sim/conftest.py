"""LinuxCNC's simulator in the guest, started by the plain user as LinuxCNC is started
on a machine: tools/sim/config's headless XYZA mill, with examples/lumtra.hal loading
build/lumtra. pytest collects this folder after the files beside it; the HAL those
tests share is stopped first, as LinuxCNC starts realtime of its own."""

import os
import re
import shutil
import signal
import subprocess
import time

import pytest
from guest_setup import BUILD, REALTIME, REPO  # on the path by the folder above's conftest

# LinuxCNC comes up in a second or two on the host; under TCG it takes some twenty.
READY_TIMEOUT = 120.0


@pytest.fixture(scope="session")
def realtime():
    """LinuxCNC starts and stops its own realtime here."""
    yield


def make_config(sim):
    shutil.copytree(REPO / "tools" / "sim" / "config", sim)
    ini = sim / "lumtra-sim.ini"
    text = ini.read_text().replace("@SIM_DIR@", str(sim))
    text = re.sub(r"(?m)^HALFILE = machine.hal$",
                  "HALFILE = machine.hal\nHALFILE = %s\nPOSTGUI_HALFILE = %s" % (
                      REPO / "examples" / "lumtra.hal", REPO / "examples" / "lumtra-postgui.hal"),
                  text)
    ini.write_text(text)
    (sim / "bin").mkdir()
    (sim / "bin" / "lumtra").symlink_to(BUILD / "lumtra")
    # lumtra.hal starts lumtra through lumtra-keeper, as the package's wiring does.
    (sim / "bin" / "lumtra-keeper").symlink_to(BUILD / "lumtra-keeper")
    return ini


@pytest.fixture(scope="module")
def simulator(tmp_path_factory):
    subprocess.run([REALTIME, "stop"], timeout=60)
    sim = tmp_path_factory.mktemp("run") / "sim"
    ini = make_config(sim)
    ready = sim / "ready"
    # headless-ui, the GUI's stand-in, writes what the operator was shown, with times,
    # to LUMTRA_SIM_DIR/operator-messages: it takes LinuxCNC's error channel for itself.
    env = dict(os.environ, PATH="%s:%s" % (sim / "bin", os.environ["PATH"]),
               LUMTRA_SIM_READY=str(ready), LUMTRA_SIM_DIR=str(sim))
    log = open(sim / "linuxcnc.log", "w")
    proc = subprocess.Popen(["linuxcnc", "-r", str(ini)], cwd=str(sim), env=env,
                            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + READY_TIMEOUT
    while not (ready.exists() and ready.read_text().strip()):
        if proc.poll() is not None or time.monotonic() > deadline:
            proc.kill()
            pytest.fail("the simulator did not come up:\n" + (sim / "linuxcnc.log").read_text())
        time.sleep(0.1)
    started = READY_TIMEOUT - (deadline - time.monotonic())
    yield {"log": sim / "linuxcnc.log", "started": started, "messages": sim / "operator-messages"}
    # Ending the display program is LinuxCNC's own way out: the script then unloads
    # every component, lumtra with SIGTERM, and stops realtime.
    ui = int(re.search(r"pid (\d+)", ready.read_text()).group(1))
    os.kill(ui, signal.SIGTERM)
    try:
        proc.wait(60)
    except subprocess.TimeoutExpired:
        proc.kill()
        pytest.fail("the simulator did not shut down")
    log.close()
