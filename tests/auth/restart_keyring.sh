#!/bin/sh
# restart_keyring.sh PROBE SERVICE, run inside scripts/test-session: stores a token, lets one probe process read it,
# ends the session's keyring and starts another on the same keyring files, and lets the same process read again.
# Prints the store's answer, the two reads and the removal's answer, one line each.
set -eu
probe="$1 $2"
dir=$XDG_RUNTIME_DIR
new=
trap '[ -z "$new" ] || kill "$new" 2>/dev/null || true' EXIT

owner_pid() {
  dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null | awk '{print $2}'
}
# Waits up to 10 s for the shell test $1 to hold.
wait_for() {
  for _ in $(seq 200); do
    if eval "$1"; then return 0; fi
    sleep 0.05
  done
  echo "timed out waiting for: $1" >&2
  exit 1
}

$probe set rt_kept
echo
mkfifo "$dir/go"
$probe get-wait-get <"$dir/go" >"$dir/reads" &
reader=$!
exec 3>"$dir/go"
wait_for '[ -s "$dir/reads" ]'
kill "$(owner_pid)"
wait_for '[ -z "$(owner_pid)" ]'
printf zantrove-test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
new=$!
wait_for '[ -n "$(owner_pid)" ]'
echo >&3
exec 3>&-
wait "$reader"
cat "$dir/reads"
echo
$probe delete
kill "$new"
wait "$new" || true
new=
