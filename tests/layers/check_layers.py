#!/usr/bin/env python3
"""The robot's layering, checked on the tree and the build:

- no folder of bot/ includes a header of a folder above it, nor of a
  sibling on its own level (the order is LAYERS below);
- the front ends (bot/ui, bot/headless, bot/web) include nothing from below
  the robot's port but the core and the keeper's two interfaces: no
  protocol, conversation, store or keeper internals, no robot.h;
- no file of a front end (bot/headless, bot/web) or of the layer they share
  (bot/frontend) includes a header of the window's folder (bot/ui);
- no source file of the robot (bot/) is compiled into two targets.

Usage: check_layers.py SOURCE_DIR BUILD_DIR
       check_layers.py --self-test   (runs the include rules on a made-up bad tree)
"""
import json
import os
import re
import sys
import tempfile
from collections import defaultdict

# Each folder of bot/ and its level: a folder may include headers of lower
# levels only (bot/store/pg counts as bot/store).
LAYERS = {
    "core": 0,
    "bnet": 1,
    "talk": 1,
    "store": 2,
    "keeper": 3,
    "activity": 3,
    "port": 4,
    "scripts": 5,
    "livesettings": 5,
    "robot": 6,
    "frontend": 7,
    "ui": 8,
    "headless": 8,
    "web": 8,
    "app": 9,
}
FRONT_ENDS = ("ui", "headless", "web")
# What a front end may use below itself: the port, the common front-end
# layer, the core, and the keeper's lists and audit through their interfaces.
FRONT_END_MAY_USE = {"core", "port", "frontend"}
FRONT_END_HEADERS = {"keeperstore.h", "keeper.h"}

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


def layer_of(source, path):
    rel = os.path.relpath(path, os.path.join(source, "bot")).split(os.sep)
    return rel[0] if rel[0] in LAYERS else None


def layer_files(source):
    """(layer, path) for every file in a layer's folder of bot/."""
    bot = os.path.join(source, "bot")
    for root, _, files in os.walk(bot):
        layer = layer_of(source, root) if root != bot else None
        if layer is not None:
            for name in files:
                yield layer, os.path.join(root, name)


def headers_by_layer(source):
    """Header name -> the layers that hold a header of that name."""
    owners = defaultdict(set)
    for layer, path in layer_files(source):
        if path.endswith(".h"):
            owners[os.path.basename(path)].add(layer)
    return owners


def include_breaches(source):
    """(file, header, why) for every include that goes up or across the layers."""
    owners = headers_by_layer(source)
    found = []
    for layer, path in layer_files(source):
        if not path.endswith((".h", ".cpp")):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            includes = INCLUDE.findall(f.read())
        for header in includes:
            base = os.path.basename(header)
            held = owners.get(base, set())
            if not held or layer in held:
                continue  # a library's header, or the layer's own
            # A path like "../store/x.h" names its layer; else the one holding it.
            named = [part for part in header.split("/")[:-1] if part in LAYERS]
            target = named[-1] if named else min(held, key=lambda l: LAYERS[l])
            rel = os.path.relpath(path, source)
            if LAYERS[target] > LAYERS[layer]:
                found.append((rel, header, f"{layer} is below {target}"))
            elif LAYERS[target] == LAYERS[layer]:
                found.append((rel, header, f"{layer} and {target} are side by side"))
            elif layer in FRONT_ENDS and target not in FRONT_END_MAY_USE and base not in FRONT_END_HEADERS:
                found.append((rel, header, f"a front end reaches below the port into {target}"))
    return found


def self_test():
    """The include rules on a made-up tree with one breach of each kind."""
    tree = {
        "core/settings.h": "",
        "core/clock.cpp": '#include "robot.h"\n',                     # up
        "bnet/bnetclient.h": "",
        "talk/conversation.h": '#include "bnetclient.h"\n',            # across
        "store/keeperstore.h": "",
        "store/sqlitestore.h": '#include "keeperstore.h"\n',
        "keeper/keeper.h": '#include "conversation.h"\n#include "keeperstore.h"\n',
        "keeper/floodguard.h": "",
        "port/robotport.h": '#include "settings.h"\n',
        "robot/robot.h": '#include "robotport.h"\n#include "bnetclient.h"\n',
        "frontend/sendbox.h": '#include "robotport.h"\n',
        "web/webconsole.cpp": ('#include "robotport.h"\n#include "keeperstore.h"\n#include "keeper.h"\n'
                               '#include <QString>\n#include "sendbox.h"\n'
                               '#include "sqlitestore.h"\n#include "robot.h"\n#include "floodguard.h"\n'),
        "headless/front.cpp": '#include "conversation.h"\n#include "settings.h"\n',
        "ui/mainwindow.cpp": '#include "../bnet/bnetclient.h"\n',
        "app/main.cpp": '#include "robot.h"\n#include "mainwindow.h"\n',
    }
    expected = {
        ("bot/core/clock.cpp", "robot.h"),
        ("bot/talk/conversation.h", "bnetclient.h"),
        ("bot/web/webconsole.cpp", "sqlitestore.h"),
        ("bot/web/webconsole.cpp", "robot.h"),
        ("bot/web/webconsole.cpp", "floodguard.h"),
        ("bot/headless/front.cpp", "conversation.h"),
        ("bot/ui/mainwindow.cpp", "../bnet/bnetclient.h"),
    }
    with tempfile.TemporaryDirectory() as source:
        for rel, text in tree.items():
            path = os.path.join(source, "bot", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        found = {(path, header) for path, header, _ in include_breaches(source)}
    if found != expected:
        print("self-test failed")
        for item in sorted(expected - found):
            print("  not caught:", item)
        for item in sorted(found - expected):
            print("  wrongly caught:", item)
        return 1
    print(f"self-test ok: the {len(expected)} breaches of the made-up tree were caught, nothing else")
    return 0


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
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    source, build = sys.argv[1], sys.argv[2]
    failed = False
    for path, header, why in include_breaches(source):
        print(f"{path} includes {header}: {why}")
        failed = True
    for path, header in window_includes(source):
        print(f"{path} includes the window's {header}")
        failed = True
    for src, names in sorted(sources_in_two_targets(source, build).items()):
        print(f"{src} is compiled into {', '.join(names)}")
        failed = True
    if not failed:
        print("layers ok: every include goes down the layers, the front ends stop at the port, "
              "no window header outside the window, no source in two targets")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
