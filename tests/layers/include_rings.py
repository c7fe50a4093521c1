#!/usr/bin/python3
"""No two modules of src/ may include each other, directly or in a ring.

  include_rings.py SRC_DIR

A module is a .h and its .cc (src/check/tally.h and tally.cc are check/tally); it stands
on every module whose header either of them includes. Where modules stand on each other
in a ring, none of them can be read, tested or changed on its own: each ring is printed
with the includes that close it, and the exit status is 1.
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)\.h"')


def include_graph(src):
    """{module: {module it stands on: "file:line" of the first include}}."""
    graph = {}
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cc")):
                continue
            path = os.path.join(folder, name)
            module = os.path.relpath(path, src).rsplit(".", 1)[0]
            edges = graph.setdefault(module, {})
            with open(path) as f:
                for number, line in enumerate(f, 1):
                    found = INCLUDE.match(line)
                    if found and found.group(1) != module:
                        edges.setdefault(found.group(1), "%s:%d" % (os.path.relpath(path, src),
                                                                    number))
    return graph


def rings(graph):
    """The strongly connected groups of more than one module (Tarjan's algorithm)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in graph.get(v, {}):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def main(src):
    graph = include_graph(src)
    if not graph:
        print("include_rings: no sources in %s" % src)
        return 1
    found = rings(graph)
    for group in found:
        print("modules that include each other: " + ", ".join(group))
        for a in group:
            for b in group:
                if b in graph[a]:
                    print("  %s includes %s.h" % (graph[a][b], b))
    if not found:
        print("include_rings: %d modules, no ring" % len(graph))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
