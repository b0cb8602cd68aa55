#!/usr/bin/env bash
# The pages: type check, the Vitest unit suite, then (when web/e2e holds tests) the browser tests
# against a fresh page build, with playwright-core driving Debian's Chromium.
set -euo pipefail
web=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../web" && pwd)
cd "$web"
bash ../scripts/deps.d/20-web.sh
export NO_COLOR=1 CI=${CI:-true}

echo "-- web: typecheck"
npx --no-install tsc -p tsconfig.json --noEmit

echo "-- web: unit tests"
npx --no-install vitest run

if compgen -G "e2e/*.e2e.test.ts" >/dev/null || compgen -G "e2e/**/*.e2e.test.ts" >/dev/null; then
  echo "-- web: browser tests"
  pages=$(mktemp -d)
  trap 'rm -rf "$pages"' EXIT
  node scripts/build.mjs --out "$pages"
  ORV_PAGES_DIR="$pages" npx --no-install vitest run -c vitest.e2e.config.ts
fi
