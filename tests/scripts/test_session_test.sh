#!/usr/bin/env bash
# Runs scripts/test-session and expects the session's temporary folder (the parent of the XDG_RUNTIME_DIR that the
# command sees) and its keyring daemon to be gone after every kind of end: success, failure, and a command stopped
# by a signal.
set -uo pipefail
session=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

passed=0
failed=0
check() {
  local name=$1 want_status=$2 command=$3 status folder
  rm -f "$scratch/runtime" "$scratch/runtime.pid"
  "$session" sh -c 'printf %s "$XDG_RUNTIME_DIR" >"$0"
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk "{print \$2}" >"$0.pid"
    '"$command" "$scratch/runtime" >"$scratch/out" 2>&1
  status=$?
  folder=$(dirname "$(cat "$scratch/runtime" 2>/dev/null || echo /nonexistent/runtime)")
  keyring=$(cat "$scratch/runtime.pid" 2>/dev/null)
  if [ "$status" -ne "$want_status" ]; then
    echo "FAIL $name: exit status $status, expected $want_status"
    cat "$scratch/out"
    failed=$((failed + 1))
  elif [ ! -s "$scratch/runtime" ] || [ -e "$folder" ]; then
    echo "FAIL $name: the session folder $folder is left behind"
    rm -rf "$folder"
    failed=$((failed + 1))
  elif [ -z "$keyring" ] || [ -e "/proc/$keyring" ]; then
    echo "FAIL $name: the keyring daemon (${keyring:-not found}) is left behind"
    failed=$((failed + 1))
  else
    echo "ok   $name"
    passed=$((passed + 1))
  fi
}

# The command runs on the private session bus.
check "command succeeds" 0 'test -n "$DBUS_SESSION_BUS_ADDRESS"'
check "command fails" 3 'exit 3'
check "command killed" 143 'kill -TERM $$'

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
