#!/usr/bin/env python3
"""Checks that the includes under src/ run down the layers without cycles.

Reads every `#include "..."` line of the sources and builds two graphs:
  - modules: a header and its source (foo.h and foo.cpp) are one node, named
    by their path under src/ without the extension;
  - folders: the folder of each file under src/ (toolpaths/pocket, utils).
    A folder and the folders inside it (toolpaths and toolpaths/pocket) share
    their own headers both ways: arrows between them are left to the module
    check.
It fails on
  - any cycle between modules,
  - any cycle between folders,
  - any arrow from a folder of a lower layer to one of a higher layer,
except the arrows listed in the exceptions file (one `FROM -> TO  # reason`
a line; FROM and TO are modules or folders).

Usage: check_includes.py [--src DIR] [--exceptions FILE] [--graph] [--unreached]

--unreached lists instead the modules that no command reaches: those that the
includes from src/main.cpp and src/commands/ never arrive at.
"""

import argparse
import os
import re
import sys
from collections import defaultdict

# High to low. Folders of one entry share a layer: arrows between them may
# run either way as long as they form no cycle. A folder not named here takes
# the layer of its top folder (toolpaths/pocket is in toolpaths).
LAYERS = [
    ["main", "viewer"],
    ["commands"],
    ["toolpaths"],
    ["optimize", "plunge", "tools", "gcode"],
    ["geometry", "file_io"],
    # platform builds on utils' errors and number texts; utils takes nothing
    # from platform (fewer includes ran that way when the order was set).
    ["platform"],
    ["utils"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def module_of(rel):
    return os.path.splitext(rel)[0]


def folder_of(rel):
    folder = os.path.dirname(rel)
    return folder if folder else "main"


def nested(a, b):
    """Whether one of the folders holds the other."""
    return a.startswith(b + "/") or b.startswith(a + "/")


def layer_of(folder):
    top = folder.split("/")[0]
    for rank, names in enumerate(LAYERS):
        if top in names:
            return rank
    raise SystemExit(f"folder {folder} has no layer: add it to LAYERS")


def read_includes(src):
    """Returns {file under src: [included files under src]}."""
    files = {}
    for root, _, names in os.walk(src):
        for name in names:
            if name.endswith((".h", ".hpp", ".cpp", ".cc")):
                path = os.path.join(root, name)
                files[os.path.relpath(path, src)] = path
    includes = {}
    for rel, path in sorted(files.items()):
        targets = []
        with open(path, encoding="utf-8", errors="replace") as handle:
            for line in handle:
                match = INCLUDE.match(line)
                if not match:
                    continue
                name = match.group(1)
                # Includes are written from src/; a name that is not found
                # there is looked for beside the including file.
                for candidate in (name, os.path.normpath(os.path.join(os.path.dirname(rel), name))):
                    if candidate in files:
                        targets.append(candidate)
                        break
        includes[rel] = targets
    return includes


def read_exceptions(path):
    arrows = {}
    if not path:
        return arrows
    with open(path, encoding="utf-8") as handle:
        for number, line in enumerate(handle, 1):
            text, _, reason = line.partition("#")
            text = text.strip()
            if not text:
                continue
            parts = [part.strip() for part in text.split("->")]
            if len(parts) != 2 or not all(parts) or not reason.strip():
                raise SystemExit(f"{path}:{number}: expected 'FROM -> TO  # reason'")
            arrows[(parts[0], parts[1])] = reason.strip()
    return arrows


def build_graphs(includes, exceptions):
    modules = defaultdict(set)
    folders = defaultdict(set)
    witnesses = defaultdict(list)  # folder arrow -> the file arrows behind it
    for source, targets in includes.items():
        for target in targets:
            a, b = module_of(source), module_of(target)
            if a != b and (a, b) not in exceptions:
                modules[a].add(b)
            fa, fb = folder_of(source), folder_of(target)
            if fa != fb and not nested(fa, fb) and (fa, fb) not in exceptions and (a, b) not in exceptions:
                folders[fa].add(fb)
                witnesses[(fa, fb)].append(f"{source} -> {target}")
    return modules, folders, witnesses


def cycles(graph):
    """Strongly connected components of more than one node (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]
    nodes = sorted(set(graph) | {b for targets in graph.values() for b in targets})

    def visit(node):
        # Iterative, so deep include chains do not hit the recursion limit.
        work = [(node, iter(sorted(graph.get(node, ()))))]
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        while work:
            current, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                    advanced = True
                    break
                if child in on_stack:
                    low[current] = min(low[current], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[current])
            if low[current] == index[current]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == current:
                        break
                if len(component) > 1:
                    found.append(sorted(component))

    for node in nodes:
        if node not in index:
            visit(node)
    return found


def cycle_arrows(graph, component):
    members = set(component)
    return sorted(f"{a} -> {b}" for a in component for b in graph.get(a, ()) if b in members)


def check(src, exceptions_path, show_graph=False):
    includes = read_includes(src)
    exceptions = read_exceptions(exceptions_path)
    modules, folders, witnesses = build_graphs(includes, exceptions)
    problems = []
    for component in cycles(modules):
        problems.append("module cycle: " + ", ".join(cycle_arrows(modules, component)))
    for component in cycles(folders):
        problems.append("folder cycle: " + ", ".join(cycle_arrows(folders, component)))
    for (fa, fb), files in sorted(witnesses.items()):
        if layer_of(fa) > layer_of(fb):
            problems.append(f"upward arrow {fa} -> {fb}: " + ", ".join(files))
    # An exception that no longer matches any include is stale: say so, so the
    # list shrinks as arrows are cut.
    used = set()
    for source, targets in includes.items():
        for target in targets:
            for arrow in ((module_of(source), module_of(target)), (folder_of(source), folder_of(target))):
                if arrow in exceptions:
                    used.add(arrow)
    for arrow in sorted(set(exceptions) - used):
        problems.append(f"stale exception {arrow[0]} -> {arrow[1]}: no include makes this arrow")
    if show_graph:
        for (fa, fb), files in sorted(witnesses.items()):
            print(f"{fa} -> {fb} ({len(files)})")
    return problems


def unreached_modules(includes):
    """Modules that following the includes from main.cpp and commands/ never
    reaches. Reaching a module reaches all of its files; a source without a
    header of its own (pocket_raster.cpp) belongs to the module in its folder
    whose name starts its own (pocket)."""
    modules = defaultdict(set)
    for rel in includes:
        modules[module_of(rel)].add(rel)
    headed = {m for m, files in modules.items() if any(f.endswith((".h", ".hpp")) for f in files)}

    def owner(module):
        if module in headed:
            return module
        folder, stem = os.path.split(module)
        candidates = [m for m in headed if os.path.dirname(m) == folder and stem.startswith(os.path.basename(m))]
        return max(candidates, key=len) if candidates else module

    groups = defaultdict(set)
    for module, files in modules.items():
        groups[owner(module)].update(files)
    stack = [rel for rel in includes if rel == "main.cpp" or rel.startswith("commands/")]
    seen = set()
    while stack:
        rel = stack.pop()
        if rel in seen:
            continue
        seen.add(rel)
        stack.extend(groups[owner(module_of(rel))] - seen)
        stack.extend(set(includes[rel]) - seen)
    return sorted({owner(module_of(rel)) for rel in includes if rel not in seen})


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--src", default=os.path.join(here, "..", "src"))
    parser.add_argument("--exceptions", default=os.path.join(here, "include_exceptions.txt"))
    parser.add_argument("--graph", action="store_true", help="print the folder arrows")
    parser.add_argument("--unreached", action="store_true", help="list the modules no command reaches")
    args = parser.parse_args()
    if args.unreached:
        for module in unreached_modules(read_includes(args.src)):
            print(module)
        return 0
    problems = check(args.src, args.exceptions, args.graph)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include problem(s)")
        return 1
    print("includes run down the layers without cycles")
    return 0


if __name__ == "__main__":
    sys.exit(main())
