#!/usr/bin/env bash
# Installs the pages' npm packages from web/package-lock.json when web/node_modules is missing or
# was installed from another lockfile. Safe to run again and again; offline once installed.
set -euo pipefail
web=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../web" && pwd)
[[ -f "$web/package-lock.json" ]] || exit 0
# The image's nodejs package carries npm itself; Debian's own nodejs needs the separate npm package
# (which conflicts with the former, so it is only installed where npm is missing).
if ! command -v npm >/dev/null; then
  apt-get install -y -qq --no-install-recommends npm >/dev/null
fi
want=$(sha256sum "$web/package-lock.json" | cut -d' ' -f1)
stamp="$web/node_modules/.orv-lock-sha256"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" && -f "$web/node_modules/.package-lock.json" ]]; then
  exit 0
fi
echo "deps: npm ci in web/"
(cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
echo "$want" > "$stamp"
