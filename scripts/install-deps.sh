#!/bin/sh
# Installs the Debian 12 packages the build, the tests and the robot need.
# Safe to run again: apt-get skips what is already there.
set -e
PKGS="cmake g++ make pkg-config python3 \
  qt6-base-dev qt6-qpa-plugins libgl-dev \
  libssl-dev libgtest-dev libgmock-dev libbenchmark-dev libpugixml-dev nlohmann-json3-dev \
  xvfb xauth fonts-liberation imagemagick fonts-wine \
  dpkg-dev file clang libclang-rt-14-dev ccache \
  libqt6sql6-sqlite liblua5.4-dev \
  libqt6sql6-psql libpq-dev postgresql"
# The web console (Qt HttpServer, Qt WebSockets) and its browser tests
# (Debian's Chromium, driven by puppeteer-core from npm).
PKGS="$PKGS qt6-httpserver-dev qt6-websockets-dev chromium"
command -v npm >/dev/null 2>&1 || PKGS="$PKGS nodejs npm"
# ip and tc: the link tests break a private loopback path with them.
PKGS="$PKGS iproute2"
# The console's local-time tests switch the process to zones with summer time.
PKGS="$PKGS tzdata"
# The IRC bridge's tests start their own IRC server on a free port (and make
# it a throw-away TLS certificate with openssl).
PKGS="$PKGS ngircd openssl"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends $missing
fi

# The browser tests' npm packages, exactly as locked.
BROWSER_TESTS="$(dirname "$0")/../tests/web/browser"
if [ -f "$BROWSER_TESTS/package-lock.json" ]; then
  (cd "$BROWSER_TESTS" && npm ci --no-audit --no-fund --loglevel=error)
fi
