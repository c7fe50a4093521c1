"""The pytest side of processes.py, shared by the integration and the guest suites:
the ``children`` fixture and the start of a program that is ready once its HAL
component is."""

import pytest

from processes import Children


@pytest.fixture
def children(tmp_path):
    """Children of the test; at its end each is stopped with SIGTERM, and a crash or a
    need for SIGKILL fails the test."""
    started = Children(tmp_path)
    yield started
    problems = started.problems()
    assert not problems, "; ".join(problems)


def start_component(children, hal, argv, env, name, timeout):
    """Starts argv and waits until the HAL has component name ready; fails the test if
    the program ends first or the component does not come within timeout seconds."""
    child = children.start(argv, env, name)
    up = hal.wait_until(lambda: hal.ready(name) or not child.alive(), timeout)
    if not up or not child.alive():
        pytest.fail("%s did not come up:\n%s" % (name, child.describe()), pytrace=False)
    return child
