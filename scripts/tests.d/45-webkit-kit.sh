#!/usr/bin/env bash
# The kit's update dialog on WebKitGTK (the engine the program ships with): the kit gallery page
# in a bare web view on a virtual display, real Escape presses through xdotool.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d /tmp/orv-webkit-kit-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$root/web"
node e2e/build-fixture.mjs e2e/kit-fixture.tsx "$work/page" kit-fixture
# shellcheck disable=SC2046
gcc -std=c11 -O1 -Wall -Wextra -Werror -o "$work/check" e2e/webkit/update_dialog_check.c \
  $(pkg-config --cflags --libs webkit2gtk-4.1)
echo "-- webkit: update dialog"
"$root/tests/host/with_display.sh" -- "$work/check" "$work/page"
