#!/usr/bin/env python3
"""The front ends' layering, checked on the tree and the build:

- no file of a front end (bot/headless, bot/web) or of the layer they share
  (bot/frontend) includes a header of the window's folder (bot/ui);
- no source file of the robot (bot/) is compiled into two targets.

Usage: check_layers.py SOURCE_DIR BUILD_DIR
"""
import json
import os
import re
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)


def window_headers(source):
    ui = os.path.join(source, "bot", "ui")
    return {f for f in os.listdir(ui) if f.endswith(".h")}


def window_includes(source):
    """(file, header) pairs where a non-window layer includes a window header."""
    own = window_headers(source)
    found = []
    for layer in ("headless", "web", "frontend"):
        folder = os.path.join(source, "bot", layer)
        if not os.path.isdir(folder):
            continue
        # A header of the layer's own with the same name as a window one is its own.
        local = set()
        for root, _, files in os.walk(folder):
            local.update(files)
        for root, _, files in os.walk(folder):
            for name in files:
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(root, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for header in INCLUDE.findall(f.read()):
                        base = os.path.basename(header)
                        if "ui/" in header or (base in own and base not in local):
                            found.append((os.path.relpath(path, source), header))
    return found


def sources_in_two_targets(source, build):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        commands = json.load(f)
    targets = defaultdict(set)
    target_dir = re.compile(r"CMakeFiles/([^/]+)\.dir/")
    for entry in commands:
        src = os.path.realpath(entry["file"])
        # The robot's own sources; generated files (moc, resources) live in
        # the build folder and belong to their target.
        if not src.startswith(os.path.join(os.path.realpath(source), "bot") + os.sep):
            continue
        text = entry.get("command") or " ".join(entry.get("arguments", []))
        out = re.search(r"-o\s+(\S+)", text)
        match = target_dir.search(out.group(1) if out else text)
        if match:
            targets[os.path.relpath(src, source)].add(match.group(1))
    return {src: sorted(t) for src, t in targets.items() if len(t) > 1}


def main():
    source, build = sys.argv[1], sys.argv[2]
    failed = False
    for path, header in window_includes(source):
        print(f"{path} includes the window's {header}")
        failed = True
    for src, names in sorted(sources_in_two_targets(source, build).items()):
        print(f"{src} is compiled into {', '.join(names)}")
        failed = True
    if not failed:
        print("layers ok: no window header outside the window, no source in two targets")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
