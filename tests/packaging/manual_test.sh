#!/usr/bin/env bash
# The manual page renders without a warning, has an entry for every option that --help lists,
# and names the version that --version prints.
# Usage: manual_test.sh BINARY PAGE
set -eu
binary=$1 page=$2
render() { LC_ALL=C.UTF-8 MANWIDTH=80 man "$@" -l "$page"; }

warnings=$(render --warnings 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  printf 'man --warnings:\n%s\n' "$warnings"
  exit 1
fi

# Piped, man leaves out the bold and underline sequences.
text=$(render)
status=0
for option in $("$binary" --help | grep -oE -- '(^|[[ ])--?[a-z][a-z-]*' | tr -d '[ '); do
  # An entry of the OPTIONS section starts on its own line, indented by seven columns.
  if ! grep -qE -- "^ {7}(-h, )?$option([ ,]|\$)" <<<"$text"; then
    echo "no entry for $option"
    status=1
  fi
done
# The synopsis names every option too.
synopsis=$(sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' <<<"$text")
for option in $("$binary" --help | grep -oE -- '\[--?[a-z][a-z-]*' | tr -d '['); do
  grep -qE -- "(^|[[ ])$option([] ]|\$)" <<<"$synopsis" || { echo "the synopsis lacks $option"; status=1; }
done
version=$("$binary" --version)
grep -qF -- "$version" <<<"$text" || { echo "the page does not name $version"; status=1; }
exit $status
