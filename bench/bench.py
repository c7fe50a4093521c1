#!/usr/bin/python3
"""The per-report cost of lumtra, measured against the emulated pendant.

  bench/bench.py [--build DIR] [--jobs N] [--only GROUP ...] [--json FILE] [--keep]

Runs each measurement group (see session.GROUPS) in a process of its own, in a
private IPC namespace under umockdev-wrapper (tools/pendant/isolation.py), the
count groups side by side and the timed start-up alone at the end, then prints
one Markdown table. bench/run builds the component first.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor, as_completed
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(REPO / "tools" / "pendant"))

import isolation  # noqa: E402
import table  # noqa: E402

COUNT_GROUPS = ("instructions", "floor", "heap", "syscalls", "idle", "memory")
TIMED_GROUPS = ("startup", "plug")
GROUP_TIMEOUT = 600


def run_inner(group, build, out_path):
    import session

    workdir = os.environ["TMPDIR"]
    s = session.Session(build, workdir)
    try:
        result = session.GROUPS[group](s)
    finally:
        s.close()
    with open(out_path, "w") as f:
        json.dump(result, f)


def run_group(group, build, workroot):
    """One isolated inner run; (group, result or None, error text or None, seconds)."""
    workdir = tempfile.mkdtemp(prefix=group + "-", dir=workroot)
    out_path = os.path.join(workdir, "result.json")
    command = isolation.namespace_prefix() + ["umockdev-wrapper", isolation.PYTHON, __file__,
                                              "--inner", group, "--build", build,
                                              "--out", out_path]
    env = dict(os.environ, TMPDIR=workdir, PYTHONDONTWRITEBYTECODE="1")
    start = time.monotonic()
    log_path = os.path.join(workdir, "inner.log")
    with open(log_path, "w") as log:
        try:
            status = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, timeout=GROUP_TIMEOUT).returncode
        except subprocess.TimeoutExpired:
            status = "timed out"
    seconds = time.monotonic() - start
    if status == 0 and os.path.exists(out_path):
        with open(out_path) as f:
            return group, json.load(f), None, seconds
    with open(log_path, errors="replace") as f:
        return group, None, "exit %s\n%s" % (status, f.read()[-4000:]), seconds


def run_all(groups, build, jobs, workroot):
    results, errors = {}, {}

    def collect(outcome):
        group, result, error, seconds = outcome
        print("bench: %-12s %s in %.0f s" % (group, "failed" if error else "done", seconds),
              file=sys.stderr, flush=True)
        if error:
            errors[group] = error
        else:
            results[group] = result

    counted = [g for g in groups if g in COUNT_GROUPS]
    with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        for done in as_completed([pool.submit(run_group, g, build, workroot) for g in counted]):
            collect(done.result())
    # Timed figures run alone, so that the other groups do not slow them down.
    for group in (g for g in groups if g in TIMED_GROUPS):
        collect(run_group(group, build, workroot))
    return results, errors


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[1])
    parser.add_argument("--build", default=os.environ.get("LUMTRA_BUILD", str(REPO / "build")))
    parser.add_argument("--jobs", type=int,
                        default=min(len(COUNT_GROUPS), len(os.sched_getaffinity(0))))
    parser.add_argument("--only", nargs="+", choices=COUNT_GROUPS + TIMED_GROUPS)
    parser.add_argument("--json", help="also write the raw figures to this file")
    parser.add_argument("--keep", action="store_true", help="keep the logs and profiles")
    parser.add_argument("--inner", help=argparse.SUPPRESS)
    parser.add_argument("--out", help=argparse.SUPPRESS)
    args = parser.parse_args()
    build = str(Path(args.build).resolve())
    if args.inner:
        return run_inner(args.inner, build, args.out)
    workroot = tempfile.mkdtemp(prefix="lumtra-bench-")
    try:
        results, errors = run_all(args.only or COUNT_GROUPS + TIMED_GROUPS, build, args.jobs,
                                  workroot)
    finally:
        if args.keep:
            print("bench: logs and profiles kept in " + workroot, file=sys.stderr)
        else:
            shutil.rmtree(workroot, ignore_errors=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    print(table.render(results, errors, build))
    for group, error in errors.items():
        print("bench: %s failed: %s" % (group, error), file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
