#!/usr/bin/env bash
# Builds the explorer (the web preset) and runs its tests in headless
# chromium against the command line built here.
#
#   run.sh TOOL MAKE_ROM MAKE_HOSTILE
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
tool="$1"
make_rom="$2"
make_hostile="$3"
cd "$root"
if [[ ! -d web/node_modules/puppeteer-core || ! -d web/node_modules/axe-core ]]; then
  echo "web/node_modules is missing or old: run 'npm ci' in web/ (it installs puppeteer-core and axe-core, no browser)"
  exit 1
fi
cmake --preset web >/dev/null
cmake --build --preset web
TINDREL_SITE="$root/build/web/site" TINDREL_TOOL="$tool" TINDREL_MAKE_ROM="$make_rom" TINDREL_MAKE_HOSTILE="$make_hostile" \
  TINDREL_SHOTS="$root/build/web" node --test web/tests/
