"""The children fixture both suites stop their programs with: a program that crashes,
or that SIGTERM does not end, is named as a problem, and one that ends on SIGTERM or
by itself is not. lumtra's own exit on SIGTERM is what the other tests count on it
to check, so a fault here would hide that."""

import signal
import time

import pytest

from processes import Children, wait_until

PY = "/usr/bin/python3"
IGNORES_TERM = "import signal, time; signal.signal(signal.SIGTERM, signal.SIG_IGN); print('up', flush=True); " \
               "time.sleep(60)"


@pytest.mark.parametrize("code, ends_first, problem", [
    ("import time; print('up', flush=True); time.sleep(60)", False, None),
    ("import sys; sys.exit(3)", True, None),
    ("import os, signal; os.kill(os.getpid(), signal.SIGSEGV)", True, "prog-0 crashed (signal %d)" % signal.SIGSEGV),
    ("import os; os.abort()", True, "prog-0 crashed (signal %d)" % signal.SIGABRT),
    (IGNORES_TERM, False, "prog-0 did not end on SIGTERM"),
], ids=["ends-on-sigterm", "exits-by-itself", "segfault", "abort", "ignores-sigterm"])
def test_problems_name_crashes_and_kills(tmp_path, code, ends_first, problem):
    children = Children(tmp_path)
    child = children.start([PY, "-c", code], None, "prog")
    if ends_first:
        assert child.wait(10) is not None, child.describe()
    else:
        # The handler must be in place before the SIGTERM comes, or the default ends it.
        assert child.wait_output("up", 10, "stdout"), child.describe()
    assert children.problems() == ([problem] if problem else [])
    assert not child.alive()


def test_stop_all_leaves_none_running(tmp_path):
    children = Children(tmp_path)
    started = [children.start([PY, "-c", "import time; time.sleep(60)"], None, "sleeper") for _ in range(3)]
    children.stop_all()
    assert [c.alive() for c in started] == [False] * 3
    assert [c.name for c in started] == ["sleeper-0", "sleeper-1", "sleeper-2"]


@pytest.mark.parametrize("values, timeout, result, polls", [
    ([0, 0, 7, 9], 5.0, 7, 3),       # the first true value, at once
    ([0] * 1000, 0.05, 0, None),     # the last false one when time is up
    (["", "", "x"], 5.0, "x", 3),
], ids=["becomes-true", "times-out", "any-truthy"])
def test_wait_until(values, timeout, result, polls):
    seen = []

    def predicate():
        seen.append(values[len(seen)])
        return seen[-1]

    started = time.monotonic()
    assert wait_until(predicate, timeout, interval=0.005) == result
    if polls is None:
        assert time.monotonic() - started >= timeout
    else:
        assert len(seen) == polls
