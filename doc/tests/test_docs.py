"""The man page and the sample HAL file against the component's own pin table
(src/frame/pin_table.cc): every pin documented and none invented, every used
pin wired in the example; the man page renders without a warning; and every link
of the README and the manual finds its file and heading."""

import os
import re
import shlex
import subprocess

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
MAN = os.path.join(REPO, "doc", "lumtra.1")
EXAMPLES = [os.path.join(REPO, "examples", f) for f in ("lumtra.hal", "lumtra-postgui.hal")]
PIN_TABLE = os.path.join(REPO, "src", "frame", "pin_table.cc")
UNUSED = {"lumtra.jog.max-velocity", "lumtra.jog.increment"} | {
    "lumtra.jog.%d.increment.%s" % (n, d) for n in range(4) for d in ("plus", "minus")}
PIN_NAME = re.compile(r"^(lumtra\.|stepsize-|axis_\w+_max_velocity$)")


def pin_table():
    """{name: (type, direction)} as the component creates them."""
    with open(PIN_TABLE) as f:
        rows = re.findall(r'\{"([^"]+)",\s*PIN_(\w+),\s*HAL_(IN|OUT)\b', f.read())
    return {name: (kind.lower(), d) for name, kind, d in rows}


def expand(name):
    if re.search(r"(\.N\.|_N_)", name):
        return [re.sub(r"(?<=[._])N(?=[._])", str(n), name) for n in range(4)]
    return [name]


def documented_pins():
    """{name: (type, direction)} from the .TP headings of the man page's PINS section."""
    with open(MAN) as f:
        text = f.read().replace("\\-", "-")
    section = text.split("\n.SH PINS\n", 1)[1].split("\n.SH ", 1)[0]
    pins = {}
    for heading in re.findall(r"^\.TP\n\.BR? (.*)$", section, re.M):
        words = [w.strip(",") for w in shlex.split(heading)]
        kind, direction = words[-1].split()  # the heading ends in " TYPE DIR"
        names = [w for w in words if PIN_NAME.match(w)]
        if "to" in (w.strip() for w in words):  # stepsize-1 to stepsize-9
            first, last = (int(n.rsplit("-", 1)[1]) for n in names)
            names = ["stepsize-%d" % i for i in range(first, last + 1)]
        for name in names:
            for pin in expand(name):
                pins[pin] = (kind, direction)
    return pins


def test_the_pin_table_is_readable():
    table = pin_table()
    assert len(table) == 84 and "lumtra.is-connected" in table and "lumtra.heartbeat" in table \
        and "lumtra.estop.button" in table


def test_the_man_page_lists_every_pin_with_its_type_and_direction():
    assert documented_pins() == pin_table()


def lumtra_pins_in(halfile):
    with open(halfile) as f:
        lines = [l.split("#", 1)[0] for l in f]
    words = {w for l in lines for w in l.split()}
    return {w for w in words if PIN_NAME.match(w)}


def test_the_example_wires_every_used_pin_and_only_real_ones():
    used = set().union(*(lumtra_pins_in(f) for f in EXAMPLES))
    table = set(pin_table())
    assert used - table == set(), "pins the component does not have"
    assert table - UNUSED - used == set(), "pins the example leaves out"


@pytest.mark.parametrize("command", [
    ["groff", "-man", "-Tutf8", "-ww", MAN],
    ["man", "--warnings", "-l", MAN],
    ["groff", "-man", "-Tutf8", "-ww", os.path.join(REPO, "doc", "lumtra-keeper.1")],
    ["man", "--warnings", "-l", os.path.join(REPO, "doc", "lumtra-keeper.1")],
])
def test_the_man_page_renders_without_warnings(command):
    r = subprocess.run(command, capture_output=True, text=True, env=dict(os.environ, MANWIDTH="80"))
    assert r.returncode == 0
    assert r.stderr == ""
    plain = re.sub(".\x08", "", r.stdout)  # overstrike bold and underline
    assert "lumtra.is-connected" in plain


def project_version():
    with open(os.path.join(REPO, "CMakeLists.txt")) as f:
        return re.search(r"^project\(lumtra VERSION ([0-9.]+)", f.read(), re.M).group(1)


def versions_elsewhere():
    """{where: version} of every place that repeats the project's version."""
    with open(os.path.join(REPO, "debian", "changelog")) as f:
        changelog = re.match(r"lumtra \(([^)]+)\)", f.readline()).group(1)
    with open(MAN) as f:
        man = re.search(r'^\.TH LUMTRA 1 "[^"]*" "lumtra ([^"]+)"', f.read(), re.M).group(1)
    with open(os.path.join(REPO, "README.md")) as f:
        readme = re.search(r"`lumtra --version` prints `lumtra ([^`]+)`", f.read()).group(1)
    found = {"debian/changelog": changelog, "doc/lumtra.1 .TH": man, "README.md": readme}
    binary = os.environ.get("LUMTRA_BIN", os.path.join(os.environ.get("LUMTRA_BUILD_DIR", os.path.join(REPO, "build")), "lumtra"))
    if os.path.exists(binary):
        r = subprocess.run([binary, "--version"], capture_output=True, text=True, timeout=30)
        assert r.returncode == 0, r.stderr
        found["lumtra --version"] = r.stdout.strip().removeprefix("lumtra ")
    return found, binary


def test_cmake_the_debian_changelog_the_man_page_and_the_binary_give_one_version():
    found, binary = versions_elsewhere()
    assert "lumtra --version" in found, "no lumtra built at " + binary
    assert found == {where: project_version() for where in found}


MARKDOWN = ["README.md", "doc/manual.md"]


def anchors(path):
    """The anchors of a Markdown file's headings, as GitHub makes them."""
    with open(path) as f:
        text = re.sub(r"^```.*?^```$", "", f.read(), flags=re.M | re.S)
    found = set()
    for title in re.findall(r"^#{1,6} (.*)$", text, re.M):
        slug = re.sub(r"[^\w\- ]", "", title.strip().lower()).replace(" ", "-")
        n = 0
        while (slug if n == 0 else "%s-%d" % (slug, n)) in found:
            n += 1
        found.add(slug if n == 0 else "%s-%d" % (slug, n))
    return found


def links(path):
    """(target, anchor) of each link in a Markdown file, code left out."""
    with open(path) as f:
        text = re.sub(r"^```.*?^```$", "", f.read(), flags=re.M | re.S)
    text = re.sub(r"`[^`]*`", "", text)
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if not re.match(r"[a-z]+:", target):
            name, _, anchor = target.partition("#")
            yield name, anchor


@pytest.mark.parametrize("doc", MARKDOWN)
def test_every_link_of_the_documents_finds_its_file_and_heading(doc):
    path = os.path.join(REPO, doc)
    broken = []
    for name, anchor in links(path):
        target = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
        if not os.path.exists(target):
            broken.append(name)
        elif anchor and anchor not in anchors(target):
            broken.append(name + "#" + anchor)
    assert list(links(path)), "no links read"
    assert broken == []


def test_the_readme_shows_the_quick_start_the_two_commands_and_the_manual_first():
    with open(os.path.join(REPO, "README.md")) as f:
        first = f.read().split("\n")[:60]
    headings = [l for l in first if l.startswith("## ")]
    assert headings[:3] == ["## Quick start", "## The two commands", "## Where to look next"]
    assert any("(doc/manual.md)" in l for l in first)
