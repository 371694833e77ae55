#!/usr/bin/env bash
# Fails on any warning groff (or mandoc, when installed) gives for a manual page.
set -euo pipefail
page="$1"
if command -v mandoc >/dev/null; then
  report=$(mandoc -Tlint -Wwarning "$page" 2>&1) || { echo "$report"; exit 1; }
else
  report=$(groff -man -ww -z "$page" 2>&1) || { echo "$report"; exit 1; }
fi
if [[ -n "$report" ]]; then
  echo "$report"
  exit 1
fi
