"""Integration tests: the real lumtra binary, a real HAL, an emulated pendant.

Every test runs in a process of its own, in a private IPC namespace and under
umockdev's preload (see tools/pendant/isolation.py), so each one has a fresh HAL
and a fresh USB bus holding the pendant, and tests can run in parallel (-n).

Fixtures
  pendant       the emulated pendant (tools/pendant/pendant.py has its API);
                ``@pytest.mark.pendant(driver_bound=True)`` starts it bound to usbhid.
  hal           HalView: get(pin), set(pin, value), pins(prefix), wait_value(...),
                occupy(name), halcmd(...).
  start_lumtra  start_lumtra(env=None, wait_ready=True, timeout=10, args=()) -> Child: starts
                the binary with the pendant's environment and, unless told not to,
                waits until its HAL component is ready. At the end of the test it is
                stopped with SIGTERM; a crash, or a need for SIGKILL, fails the test.
  lumtra        a started, ready lumtra (Child: stop(), stderr, returncode, pid,
                cpu_seconds(), wait_output(text), wait(), send_signal(sig)).
  run_lumtra    run_lumtra(timeout=15, env=None, args=()) -> Child: runs the binary until it
                ends by itself, for start-up failures.
  bare_loop     bare_loop(reports=0, timeout_ms=0) -> Child: the plain libusb client
                (tools/bareloop).
  children      Children (tools/pendant/processes.py, the fixture in fixtures.py, shared
                with the guest suite): start(argv, env, name) -> Child, all stopped and
                checked at the end of the test.

Making start-up fail for real: ``pendant.unplug()`` before starting (no pendant),
``pendant.deny_access()`` (open fails with EACCES: the node has mode 000 and, as
root, lumtra runs without CAP_DAC_OVERRIDE), ``pendant.fail_ioctl("CLAIMINTERFACE",
errno.EBUSY)``, ``pendant.fail_ioctl("SETCONFIGURATION", errno.EIO)``, and
``hal.occupy("lumtra")`` (hal_init finds the name taken).

Paths: LUMTRA_BUILD (default <repo>/build), LUMTRA_BIN (default $LUMTRA_BUILD/lumtra),
LUMTRA_BARE_LOOP (default $LUMTRA_BUILD/tools/bare_loop).
"""

import os
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools" / "pendant"))

import isolation  # noqa: E402
from fixtures import children, start_component  # noqa: E402,F401 (children is a fixture)
from processes import command_for  # noqa: E402

BUILD = Path(os.environ.get("LUMTRA_BUILD", REPO / "build"))
LUMTRA_BIN = Path(os.environ.get("LUMTRA_BIN", BUILD / "lumtra"))
BARE_LOOP = Path(os.environ.get("LUMTRA_BARE_LOOP", BUILD / "tools" / "bare_loop"))


def pytest_configure(config):
    isolation.register(config)


def _program(path):
    if not path.is_file():
        pytest.fail("%s is missing: build first (cmake --build build)" % path, pytrace=False)
    return str(path)


@pytest.fixture
def pendant(request):
    if "umockdev" not in os.environ.get("LD_PRELOAD", ""):
        pytest.fail("not under umockdev-wrapper: run through pytest's isolation", pytrace=False)
    from pendant import Pendant

    marker = request.node.get_closest_marker("pendant")
    device = Pendant(**(marker.kwargs if marker else {}))
    yield device
    device.close()
    assert not device.errors, "emulator handler failed: %r" % device.errors


@pytest.fixture
def hal():
    from halview import HalView

    view = HalView()
    yield view
    view.close()


@pytest.fixture
def start_lumtra(pendant, hal, children):
    def start(env=None, wait_ready=True, timeout=10.0, args=()):
        argv = command_for(pendant, [_program(LUMTRA_BIN)] + list(args))
        if wait_ready:
            return start_component(children, hal, argv, pendant.env(env), "lumtra", timeout)
        return children.start(argv, pendant.env(env), "lumtra")

    return start


@pytest.fixture
def lumtra(start_lumtra):
    return start_lumtra()


@pytest.fixture
def run_lumtra(pendant, hal, children):
    def run(timeout=15.0, env=None, args=()):
        argv = command_for(pendant, [_program(LUMTRA_BIN)] + list(args))
        child = children.start(argv, pendant.env(env), "lumtra")
        if child.wait(timeout) is None:
            child.stop()
            pytest.fail("lumtra did not end within %.0f s:\n%s" % (timeout, child.describe()),
                        pytrace=False)
        return child

    return run


@pytest.fixture
def bare_loop(pendant, children):
    def start(reports=0, timeout_ms=0):
        argv = command_for(pendant, [_program(BARE_LOOP), str(reports), str(timeout_ms)])
        return children.start(argv, pendant.env(), "bare_loop")

    return start
