#!/usr/bin/env bash
# The guide shows --help as the program prints it on Linux: the block that starts with the
# usage line, up to the end of its code fence.
# Usage: guide_usage_test.sh BINARY GUIDE
set -eu
binary=$1 guide=$2
shown=$(sed -n '/^Usage: zandor-disk-scan /,/^```$/p' "$guide" | sed '$d')
if [ -z "$shown" ]; then
  echo "$guide has no block starting with the usage line"
  exit 1
fi
if ! diff <("$binary" --help) <(printf '%s\n' "$shown"); then
  echo "the usage block of $guide differs from --help (< --help, > the guide)"
  exit 1
fi
