#!/bin/sh
# Stands in for a test that this machine lacks a tool for (tests/CMakeLists.txt): prints what is
# missing and ends as skipped (status 77), or as failed when CI is set, since CI installs it all.
# Usage: unrunnable-test.sh REASON
echo "$1"
if [ -n "${CI:-}" ]; then
  echo "CI is set, so this test may not skip"
  exit 1
fi
exit 77
