#!/usr/bin/env bash
# Every call into the operating system goes through the platform layer (src/platform/); the GTK,
# WebKit and GLib work of the desktop host stays in src/host/. Outside those two, product code
# (src/, cli/, web/embed/) includes only the C++ standard library and nlohmann-json, and the
# platform layer only through its own headers (not platform/posix/ or platform/win32/): any other
# include (<unistd.h>, <sys/stat.h>, <windows.h>, <glib.h>, <time.h>, ...) is reported with its
# file and line, and the check fails.
#   tests/layering/os_headers.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
cd "$root"
dirs=()
for d in src cli web/embed; do [[ -d $d ]] && dirs+=("$d"); done
# C++ standard headers have no extension and no folder: <vector>, <cstdio>, <filesystem>.
allowed='[[:space:]]*#[[:space:]]*include[[:space:]]*<([a-z_]+|nlohmann/json(_fwd)?\.hpp)>'
found=$(grep -rnE --include='*.c' --include='*.cc' --include='*.cpp' --include='*.h' --include='*.hpp' \
          '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "${dirs[@]}" |
        grep -vE '^src/(platform|host)/' |
        grep -vE "^[^:]+:[0-9]+:$allowed" || true)
found+=$(grep -rnE --include='*.c' --include='*.cc' --include='*.cpp' --include='*.h' --include='*.hpp' \
           '^[[:space:]]*#[[:space:]]*include[[:space:]]*"platform/(posix|win32)/' "${dirs[@]}" |
         grep -vE '^src/platform/' | sed '1s/^/\n/' || true)
found=$(sed '/^$/d' <<<"$found")
if [[ -n $found ]]; then
  echo "system headers outside src/platform/ and src/host/ (put the call behind a platform function):"
  echo "$found"
  exit 1
fi
echo "no system header outside src/platform/ and src/host/"
