#!/usr/bin/env bash
# The README shows --help as the program prints it on Linux: the block that starts with the
# usage line, up to the end of its code fence.
# Usage: readme_usage_test.sh BINARY README
set -eu
binary=$1 readme=$2
shown=$(sed -n '/^Usage: zandor-disk-scan /,/^```$/p' "$readme" | sed '$d')
if [ -z "$shown" ]; then
  echo "$readme has no block starting with the usage line"
  exit 1
fi
if ! diff <("$binary" --help) <(printf '%s\n' "$shown"); then
  echo "the README's usage block differs from --help (< --help, > README)"
  exit 1
fi
