"""Runs every pytest test in a process of its own, in a private IPC namespace.

HAL keeps its state in System V shared memory, which is system-wide, and umockdev
allows one testbed per process. So each test gets a fresh
``unshare --ipc umockdev-wrapper /usr/bin/python3 -m pytest NODEID`` (with
``--user --map-current-user`` for a plain user): a fresh testbed, a fresh HAL that
nobody else on the machine sees, and nothing left over from the test before.

The outer pytest (the one the developer starts, possibly with xdist's ``-n``) only
collects; its ``pytest_runtest_protocol`` starts the inner run and replays the
reports that the inner run wrote, so failures, skips, captured output and
durations look as if the test had run in place.

Environment:
  LUMTRA_IT_TIMEOUT  seconds one test may take, start-up included (default 120)
  LUMTRA_IT_KEEP=1   keep each test's TMPDIR (it holds the testbed and logs)
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytest

INNER_ENV = "LUMTRA_IT_REPORTS"
PYTHON = "/usr/bin/python3"  # Debian's: it has gi, UMockdev and LinuxCNC's hal


def is_inner():
    return INNER_ENV in os.environ


def namespace_prefix():
    if os.geteuid() == 0:
        return ["unshare", "--ipc"]
    # A user namespace of our own, with our uid mapped to itself: no capabilities
    # survive exec, so the test runs with exactly the rights of the user.
    return ["unshare", "--user", "--map-current-user", "--ipc"]


def register(config):
    if is_inner():
        config.pluginmanager.register(ReportWriter(config), "lumtra-report-writer")
    elif not config.option.collectonly:
        config.pluginmanager.register(Isolator(config), "lumtra-isolator")


class ReportWriter:
    """Inner side: every report, serialised the way xdist does it, one per line."""

    def __init__(self, config):
        self.config = config
        self.path = os.environ[INNER_ENV]

    def pytest_runtest_logreport(self, report):
        data = self.config.hook.pytest_report_to_serializable(config=self.config, report=report)
        with open(self.path, "a") as out:
            out.write(json.dumps(data) + "\n")


class Isolator:
    """Outer side: runs each test in its own namespace and replays its reports."""

    def __init__(self, config):
        self.config = config
        self.timeout = float(os.environ.get("LUMTRA_IT_TIMEOUT", "120"))

    @pytest.hookimpl(tryfirst=True)
    def pytest_runtest_protocol(self, item, nextitem):
        ihook = item.ihook
        ihook.pytest_runtest_logstart(nodeid=item.nodeid, location=item.location)
        for report in self._run(item):
            ihook.pytest_runtest_logreport(report=report)
        ihook.pytest_runtest_logfinish(nodeid=item.nodeid, location=item.location)
        return True

    def _run(self, item):
        tmp = tempfile.mkdtemp(prefix="lumtra-it-")
        try:
            return self._run_in(item, tmp)
        finally:
            if os.environ.get("LUMTRA_IT_KEEP") != "1":
                shutil.rmtree(tmp, ignore_errors=True)

    def _run_in(self, item, tmp):
        reports_path = os.path.join(tmp, "reports.jsonl")
        env = dict(os.environ, TMPDIR=tmp, PYTHONDONTWRITEBYTECODE="1")
        env[INNER_ENV] = reports_path
        command = namespace_prefix() + ["umockdev-wrapper", PYTHON] + self._pytest_args(item)
        output, timed_out = self._execute(command, env, tmp)
        reports = self._read_reports(reports_path)
        if timed_out or not _finished(reports):
            why = "timed out after %.0f s" % self.timeout if timed_out else "ended early"
            reports.append(self._failure(item, "isolated test run %s\n%s" % (why, output)))
        return reports

    def _pytest_args(self, item):
        rootdir = str(self.config.rootpath)
        args = ["-m", "pytest", "-q", "-p", "no:cacheprovider", "-o", "addopts=",
                "--rootdir", rootdir, item.nodeid]
        if self.config.inipath:
            args[5:5] = ["-c", str(self.config.inipath)]
        return args

    def _execute(self, command, env, tmp):
        log_path = os.path.join(tmp, "inner.log")
        with open(log_path, "w+") as log:
            proc = subprocess.Popen(command, env=env, cwd=str(self.config.rootpath),
                                    stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, start_new_session=True)
            timed_out = not _wait_unreaped(proc.pid, self.timeout)
            # The session holds the test and whatever it started: end all of it. The
            # leader is not reaped yet, so its group id still names only our processes.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
            log.seek(0)
            return log.read()[-20000:], timed_out

    def _read_reports(self, path):
        if not os.path.exists(path):
            return []
        with open(path) as f:
            reports = [self.config.hook.pytest_report_from_serializable(
                config=self.config, data=json.loads(line)) for line in f if line.strip()]
        for report in reports:
            # JSON turns a skip's (path, line, reason) into a list; pytest's summary
            # unpacks it as a tuple.
            if report.skipped and isinstance(report.longrepr, list):
                report.longrepr = tuple(report.longrepr)
        return reports

    def _failure(self, item, text):
        from _pytest.reports import TestReport
        return TestReport(item.nodeid, item.location, {}, "failed", text, "teardown")


def _finished(reports):
    return any(r.when == "teardown" for r in reports)


def _wait_unreaped(pid, timeout):
    """Waits for ``pid`` to end, leaving it a zombie; False on timeout."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        info = os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
        if info is not None:
            return True
        time.sleep(0.02)
    return False


if __name__ == "__main__":
    sys.exit("isolation.py is a pytest plugin; see tests/integration/conftest.py")
