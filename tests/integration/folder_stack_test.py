#!/usr/bin/python3
"""The folders of src/ stack as src/README.md lists them.

    folder_stack_test.py PATH-TO-src

Reads the folder table of src/README.md, whose order is the stack from the bottom up, and every
`#include "..."` of the sources below src/: a file may include its own folder and the folders
listed before its own, never one listed after it (which stands above it), and names no folder the
table does not list. A file directly in src/ (the program's entry) may include any folder. Prints
each include that breaks the order and fails when there is one; a table that lists a folder that
does not exist, or misses one that holds sources, fails too.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
ROW = re.compile(r"^\| `([a-z_/]+)/` \|", re.MULTILINE)
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc")


def folder_of(path, folders):
    """The longest listed folder that `path` (relative to src/) lies in, or None."""
    best = None
    for folder in folders:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def main():
    src = sys.argv[1]
    with open(os.path.join(src, "README.md"), encoding="utf-8") as readme:
        stack = ROW.findall(readme.read())
    failures = []
    if len(stack) != len(set(stack)):
        failures.append("the table lists a folder twice")
    rank = {folder: index for index, folder in enumerate(stack)}
    for folder in stack:
        if not os.path.isdir(os.path.join(src, folder)):
            failures.append(f"the table lists {folder}/, which does not exist")
    checked = 0
    for directory, _, files in os.walk(src):
        for name in files:
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.relpath(os.path.join(directory, name), src)
            own = folder_of(path, stack)
            if own is None:
                if os.path.dirname(path):
                    failures.append(f"{path}: its folder is not in the table")
                continue
            with open(os.path.join(src, path), encoding="utf-8") as source:
                text = source.read()
            for included in INCLUDE.findall(text):
                if "/" not in included:
                    continue
                target = folder_of(included, stack)
                checked += 1
                if target is None:
                    if os.path.exists(os.path.join(src, included)):
                        failures.append(f"{path}: includes {included}, whose folder is not in the table")
                    continue
                if rank[target] > rank[own]:
                    failures.append(f"{path}: includes {included}, but {target}/ stands above {own}/")
    for failure in failures:
        print(failure)
    print(f"{checked} includes checked against {len(stack)} folders")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
