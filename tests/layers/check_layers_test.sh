#!/usr/bin/env bash
# Plants one violation of each rule of scripts/check-layers in a small clean tree and expects the check to fail
# naming that rule; the clean tree itself must pass.
set -uo pipefail
check=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A small tree that keeps every rule.
clean_tree() {
  local tree=$1
  mkdir -p "$tree"/packages/base/src "$tree"/packages/platform/src "$tree"/apps/service/src/net \
    "$tree"/apps/service/src/convex "$tree"/desktop/framework/qt "$tree"/desktop/src "$tree"/tests/x
  printf '#include <string>\n' >"$tree/packages/base/src/error.hpp"
  printf '#include <unistd.h>\n#include "packages/base/src/error.hpp"\nint f(int fd) { return ::flock(fd, 2); }\n' \
    >"$tree/packages/platform/src/fs.cpp"
  # Methods that share a name with a system call, and comments, are not raw calls.
  printf '#include "packages/platform/src/fs.hpp"\n// flock() and kill() live in the platform layer\n' \
    >"$tree/apps/service/src/net/http.cpp"
  printf 'void g() { child.kill(); child->kill(); auto lock = FileLock::open(path); environment_variable("HOME"); }\n' \
    >>"$tree/apps/service/src/net/http.cpp"
  printf '#include "apps/service/src/net/http.hpp"\n' >"$tree/apps/service/src/convex/client.cpp"
  printf '#include <QWidget>\n#include "desktop/framework/app.hpp"\n' >"$tree/desktop/framework/qt/window.cpp"
  printf '#include <QApplication>\n#include "desktop/framework/qt/run.hpp"\n' >"$tree/desktop/src/main.cpp"
  printf '#include "apps/service/src/convex/client.hpp"\n' >"$tree/desktop/src/service.cpp"
  # Tests may include anything.
  printf '#include <QObject>\n#include <unistd.h>\n#include "desktop/src/service.hpp"\n' >"$tree/tests/x/t.cpp"
}

passed=0
failed=0
expect() {
  local name=$1 want=$2 tree=$3 output status
  output=$("$check" "$tree" 2>&1)
  status=$?
  if [ "$want" = pass ] && [ $status -eq 0 ]; then
    passed=$((passed + 1))
  elif [ "$want" != pass ] && [ $status -ne 0 ] && grep -q "check-layers: $want:" <<<"$output"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name (wanted $want, exit $status):"
    echo "$output"
  fi
}

# plant NAME RULE FILE TEXT [FILE TEXT ...]: the clean tree with each TEXT added to its FILE.
plant() {
  local name=$1 rule=$2 tree="$scratch/$1"
  shift 2
  clean_tree "$tree"
  while (($#)); do
    mkdir -p "$(dirname "$tree/$1")"
    printf '%s\n' "$2" >>"$tree/$1"
    shift 2
  done
  expect "$name" "$rule" "$tree"
}

clean_tree "$scratch/clean"
expect clean pass "$scratch/clean"

plant qt_in_service qt apps/service/src/net/http.cpp '#include <QString>'
plant qt_in_shell qt desktop/src/service.cpp '#include <QtCore/QObject>'
plant os_in_service os apps/service/src/convex/client.cpp '#include <sys/socket.h>'
plant os_in_framework os desktop/framework/qt/window.cpp '#include <unistd.h>'
plant service_includes_desktop direction apps/service/src/net/http.cpp '#include "desktop/src/state.hpp"'
plant package_includes_service direction packages/base/src/error.hpp '#include "apps/service/src/net/http.hpp"'
plant cycle_between_areas cycle apps/service/src/net/http.cpp '#include "apps/service/src/convex/client.hpp"'
plant cycle_round_a_loop cycle \
  apps/service/src/net/http.cpp '#include "apps/service/src/auth/session.hpp"' \
  apps/service/src/auth/session.cpp '#include "apps/service/src/convex/client.hpp"'
plant open_in_service calls apps/service/src/net/http.cpp 'int fd = ::open("x", O_RDONLY);'
plant flock_in_package calls packages/base/src/error.hpp 'void f(int fd) { flock(fd, LOCK_EX); }'
plant kill_in_shell calls desktop/src/service.cpp 'void f(int pid) { ::kill(pid, SIGTERM); }'
plant geteuid_in_service calls apps/service/src/convex/client.cpp 'bool mine(int uid) { return uid == geteuid(); }'
plant getenv_in_service calls apps/service/src/net/http.cpp 'const char* home = std::getenv("HOME");'
plant proc_in_framework calls desktop/framework/qt/window.cpp 'auto self = read_symlink("/proc/self/exe");'

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
