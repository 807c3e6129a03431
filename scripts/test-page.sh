#!/usr/bin/env bash
# The page's browser tests: Debian's chromium driven by playwright-core.
set -euo pipefail
cd "$(dirname "$0")/../tests/page"
npm ci --no-audit --no-fund --loglevel=error
npm test
