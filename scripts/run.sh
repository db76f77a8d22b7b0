#!/bin/sh
# Installs what is missing, builds the robot and runs it. Without a display it
# runs headless in the terminal. Extra arguments go to the robot.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVORO_BUILD_TESTS=OFF -DTALVORO_BUILD_BENCH=OFF
cmake --build build -j "$(nproc)"
if [ -x build/bin/talvoro ]; then
  if [ -z "$DISPLAY" ] && [ -z "$WAYLAND_DISPLAY" ]; then
    echo "No display found: starting Talvoro headless (type :help for commands)."
    exec build/bin/talvoro --headless "$@"
  fi
  exec build/bin/talvoro "$@"
fi
echo "Chatting with the default personality (one line per message, Ctrl+D ends)."
exec build/bin/velwin-chat --dir build/bin/BotType/default "$@"
