"""cmake --install into a scratch prefix, and the uninstall that the manual
gives (xargs rm < build/install_manifest.txt). Uses the build directory in
$LUMTRA_BUILD_DIR (default: build/), which must have been configured and built.
"""

import os
import subprocess

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
BUILD = os.environ.get("LUMTRA_BUILD_DIR", os.path.join(REPO, "build"))

INSTALLED = [
    "bin/lumtra",
    "bin/lumtra-keeper",
    "lib/linuxcnc/modules/lumtra_guard.so",
    "lib/linuxcnc/modules/lumtra_wheel.so",
    "share/man/man1/lumtra.1",
    "share/man/man1/lumtra-keeper.1",
    "lib/udev/rules.d/60-lumtra.rules",
    "share/doc/lumtra/examples/lumtra.hal",
    "share/doc/lumtra/examples/lumtra-postgui.hal",
    "share/doc/lumtra/examples/lumtra.tcl",
    "share/doc/lumtra/examples/lumtra-postgui.tcl",
    "share/doc/lumtra/manual.md",
    "share/linuxcnc/hallib/lumtra.tcl",
    "share/linuxcnc/hallib/lumtra-postgui.tcl",
]

pytestmark = pytest.mark.skipif(not os.path.exists(os.path.join(BUILD, "lumtra")),
                                reason="no lumtra built in " + BUILD)


@pytest.fixture
def manifest():
    """The build directory's install manifest, put back afterwards: it may be the
    record of a real install that someone means to remove later."""
    path = os.path.join(BUILD, "install_manifest.txt")
    saved = open(path, "rb").read() if os.path.exists(path) else None
    yield path
    if saved is None:
        os.remove(path)
    else:
        with open(path, "wb") as f:
            f.write(saved)


def test_install_puts_each_file_in_place_and_the_manifest_removes_them(tmp_path, manifest):
    prefix = tmp_path / "prefix"
    with open(os.path.join(BUILD, "cmake_install.cmake")) as f:
        assert "60-lumtra.rules" in f.read(), \
            BUILD + " was configured before cmake/install.cmake existed: run cmake -S . -B " + BUILD
    r = subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    files = sorted(str(p.relative_to(prefix)) for p in prefix.rglob("*") if p.is_file())
    assert files == sorted(INSTALLED)
    assert os.access(prefix / "bin/lumtra", os.X_OK)
    with open(prefix / "lib/udev/rules.d/60-lumtra.rules") as installed, \
            open(os.path.join(REPO, "packaging/udev/60-lumtra.rules")) as source:
        assert installed.read() == source.read()

    subprocess.run("xargs rm < " + manifest, shell=True, check=True)
    assert [p for p in prefix.rglob("*") if p.is_file()] == []
