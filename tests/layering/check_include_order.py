#!/usr/bin/env python3
"""Fails when a library folder includes a header of a folder above it.

The order is the component list of the top CMakeLists.txt (VELMORAND_COMPONENTS),
lowest layer first: a file may include headers of its own folder and of the
folders before it, never of one after it. Includes whose path is not under a
listed folder (system headers, relative includes) are not checked.

usage: check_include_order.py <source root> <folder;folder;...>
"""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


def owner(path, components):
    """The listed folder that holds `path` (the longest matching prefix)."""
    best = None
    for component in components:
        if path == component or path.startswith(component + "/"):
            if best is None or len(component) > len(best):
                best = component
    return best


def violations(root, components):
    rank = {component: index for index, component in enumerate(components)}
    for component in components:
        folder = os.path.join(root, component)
        for directory, _, files in os.walk(folder):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                file = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
                if owner(file, components) != component:
                    continue  # a nested folder that is listed itself
                with open(os.path.join(root, file), encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = owner(match.group(1), components)
                        if target is not None and rank[target] > rank[component]:
                            yield f"{file}:{number}: {component} includes {match.group(1)} of {target}, a higher layer"


def main(arguments):
    if len(arguments) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = arguments[0]
    components = [component.strip("/") for component in arguments[1].split(";") if component]
    missing = [component for component in components if not os.path.isdir(os.path.join(root, component))]
    if missing:
        print("listed folders that do not exist: " + ", ".join(missing), file=sys.stderr)
        return 2
    found = list(violations(root, components))
    for line in found:
        print(line)
    print(f"{len(found)} include(s) against the layer order " + " < ".join(components))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
