"""Scenario tests on the guest's real USB stack (scripts/guest boots the guest).

The pendant is tools/guest/pendant_gadget on dummy_hcd, started unplugged by
tools/guest/run-in-guest as root; these tests run as a plain user in plugdev, in one
HAL of that user for the whole session (``realtime start``, as LinuxCNC does it).

Fixtures
  gadget        Gadget (tools/guest/gadget.py): plug(), unplug(), report(data),
                silent(), refuse(), period(ms), events(since), mark(); unplugged,
                talking, taking outputs and reporting every 10 ms at the start of
                every test.
  hal           HalView (tools/pendant/halview.py) on the session's HAL.
  usbmon        Usbmon (tools/guest/usbmon.py): the host's side of every transfer,
                mark() and urbs(since), in the kernel's order with its times.
  start_lumtra  start_lumtra() -> Child: build/lumtra, ready in the HAL; stopped with
                SIGTERM at the end of the test, which fails on a crash or a SIGKILL.
  program       program(name, *args) -> Child: a tool of build/tools as the same user.
  children      the integration suite's (tools/pendant/fixtures.py): what the test
                started, stopped and checked at its end.
"""

import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "guest"))
from guest_setup import BUILD, hal_session  # noqa: E402 (it puts the helpers on the path)
from fixtures import children, start_component  # noqa: E402,F401 (children is a fixture)
from gadget import Gadget, interface_driver, node_for_plugdev  # noqa: E402
from processes import wait_until  # noqa: E402

# Under qemu's TCG everything runs some ten times slower than on the host.
START_TIMEOUT = 30.0


@pytest.fixture(scope="session", autouse=True)
def realtime():
    assert os.geteuid() != 0, "the guest's tests run as a plain user"
    with hal_session():
        yield


# A report every 10 ms unless a test asks for the bus's full rate: usbmon's text reader
# keeps up with that, and a pendant has a pace of its own.
PACE_MS = 10


@pytest.fixture
def gadget():
    device = Gadget()
    device.unplug()
    device.report(bytes(8))
    device.period(PACE_MS)
    yield device
    device.refuse(False)
    device.silent(False)
    device.unplug()
    device.report(bytes(8))
    device.close()


@pytest.fixture
def usbmon():
    from usbmon import Usbmon

    return Usbmon()


@pytest.fixture
def hal(realtime):
    from halview import HalView

    view = HalView()
    yield view
    view.close()


@pytest.fixture
def program(children):
    def start(name, *args):
        path = BUILD / "tools" / name
        assert path.is_file(), "%s is missing: build first" % path
        return children.start([str(path)] + [str(a) for a in args], dict(os.environ), name)

    return start


@pytest.fixture
def start_lumtra(hal, children, gadget):
    def start():
        return start_component(children, hal, [str(BUILD / "lumtra")], dict(os.environ), "lumtra", START_TIMEOUT)

    yield start
    # The next test's lumtra needs the name: the component must be gone from the HAL.
    children.stop_all()
    assert hal.wait_until(lambda: not hal.exists("lumtra"), 10), "lumtra stayed in the HAL"


@pytest.fixture
def plugged(gadget, usbmon):
    """Plugs the pendant in and waits until usbhid has its interface, as at a user's desk.

    ``gadget.plugged_at`` is usbmon's mark from just before the plug.
    """
    gadget.plugged_at = usbmon.mark()
    gadget.plug()
    assert wait_until(lambda: interface_driver() == "usbhid", 10), \
        "usbhid did not bind the pendant: %r" % interface_driver()
    # usbhid binds before udevd has given the node to plugdev: a program opening it in
    # between is refused (lumtra at its start tries again a second later).
    assert wait_until(node_for_plugdev, 10), "udevd did not apply the rule"
    return gadget
