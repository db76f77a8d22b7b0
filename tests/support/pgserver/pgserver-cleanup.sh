#!/bin/sh
# Kills the PostgreSQL test servers listed in a registry folder (each entry
# names a server's temporary folder) and removes their folders. Run by ctest
# after the tests that start servers, so a crashed test leaves nothing behind.
registry="$1"
[ -n "$registry" ] && [ -d "$registry" ] || exit 0
for entry in "$registry"/*; do
  [ -f "$entry" ] || continue
  owner=${entry##*/}; owner=${owner%%-*}
  # A test still running owns its server and stops it itself.
  if [ -d "/proc/$owner" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$owner/status" 2>/dev/null; then
    continue
  fi
  root=$(head -n 1 "$entry")
  case "$root" in
    */talvoro-pg-*) ;;
    *) rm -f "$entry"; continue ;;
  esac
  pidfile="$root/data/postmaster.pid"
  if [ -f "$pidfile" ]; then
    pid=$(head -n 1 "$pidfile")
    if [ -n "$pid" ] && [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = postgres ]; then
      kill -KILL "$pid" 2>/dev/null
    fi
  fi
  rm -rf "$root"
  rm -f "$entry"
done
exit 0
