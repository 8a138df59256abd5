#!/usr/bin/env bash
# Starts scripts/run on a build under Xvfb and expects the doubles' addresses on the console and the app up with
# them; then ends it both ways (the app quits; the script is stopped) and expects every process it
# started gone, its scratch folder removed and a given home kept.
set -uo pipefail
run=$1
build=$2
scratch=$(mktemp -d)
xvfb=""
cleanup() {
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$scratch/display")"

passed=0
failed=0
fail() {
  echo "FAIL $1: $2"
  sed 's/^/  | /' "$scratch/out"
  failed=$((failed + 1))
}

# Processes whose environment carries this run's mark.
marked() {
  grep -lzxF "ZANTROVE_RUN_MARK=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
}

check() {
  local name=$1 stop=$2 home=$scratch/home-$1 script app mark i started
  "$run" --build "$build" --home "$home" >"$scratch/out" 2>&1 &
  script=$!
  # Up: the app's own log is written once it has started.
  for i in $(seq 600); do
    [ -s "$home/.local/state/zantrove/logs/desktop.jsonl" ] && break
    kill -0 "$script" 2>/dev/null || break
    sleep 0.1
  done
  app=$(sed -n 's/^run: zantrove-desktop started (process \([0-9]*\))$/\1/p' "$scratch/out")
  if [ -z "$app" ] || ! [ -s "$home/.local/state/zantrove/logs/desktop.jsonl" ]; then
    kill "$script" 2>/dev/null
    wait "$script"
    fail "$name" "the app did not start"
    return
  fi
  mark=$(tr '\0' '\n' <"/proc/$app/environ" | sed -n 's/^ZANTROVE_RUN_MARK=//p')
  started=$(marked "$mark" | wc -l)
  for service in "WorkOS" "Convex" "update feed" "report endpoint"; do
    if ! grep -q "^run: $service double at http://127.0.0.1:[0-9]*" "$scratch/out"; then
      kill "$script" 2>/dev/null
      wait "$script"
      fail "$name" "no address of the $service double"
      return
    fi
  done

  case $stop in
    app) kill -TERM "$app" ;;
    script) kill -TERM "$script" ;;
  esac
  for i in $(seq 300); do kill -0 "$script" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$script" 2>/dev/null; then
    kill -KILL "$script"
    fail "$name" "scripts/run did not end"
  elif [ -n "$(marked "$mark")" ]; then
    fail "$name" "processes left behind: $(marked "$mark" | xargs -r ps -o pid=,args= -p)"
    marked "$mark" | xargs -r kill -KILL
  elif [ -e "$mark" ]; then
    fail "$name" "the scratch folder $mark is left behind"
  elif ! [ -d "$home/.local/state/zantrove/logs" ]; then
    fail "$name" "the given home was not kept"
  elif [ "$started" -lt 6 ]; then
    fail "$name" "only $started processes of the run were found (the four doubles and the app at least)"
  else
    echo "ok   $name"
    passed=$((passed + 1))
  fi
}

check "the app quits" app
check "the script is stopped" script

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
