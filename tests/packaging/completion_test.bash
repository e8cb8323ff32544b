#!/usr/bin/env bash
# The bash completion offers every option that --help lists, file names after each option that
# names a file, folders only for the scan path, and nothing after --top.
# Usage: completion_test.bash BINARY COMPLETION_SCRIPT
set -eu
binary=$1
# shellcheck source=../../completions/zandor-disk-scan.bash
source "$2"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/dir one" "$work/data" "$work/sub" "$work/sub/-dash"
touch "$work/a.json" "$work/dance.txt" "$work/-odd.json"
cd "$work"

failures=0
# expect "WANTED REPLIES, one per line" WORD...: completes the last word of the command line.
expect() {
  local wanted=$1
  shift
  COMP_WORDS=(zandor-disk-scan "$@")
  COMP_CWORD=$#
  # compopt fails outside a real completion, which is of no concern here.
  _zandor_disk_scan 2>/dev/null || true
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort)
  wanted=$(printf '%s\n' "$wanted" | sed '/^$/d' | sort)
  if [ "$got" != "$wanted" ]; then
    printf 'completing %s\n  wanted: %s\n  got:    %s\n' "$*" "$(echo $wanted)" "$(echo $got)"
    failures=$((failures + 1))
  fi
}

help=$("$binary" --help)
options=$(grep -oE -- '(^|[[ ])--?[a-z][a-z-]*' <<<"$help" | tr -d '[ ')
# Every option of --help is offered, with the longer ones it begins (--exclude, --exclude-from),
# and a partial one completes.
for option in $options; do
  expect "$(printf '%s\n' $options | awk -v word="$option" 'index($0, word) == 1' | sort -u)" "$option"
done
expect $'--depth\n--duplicates' . --top 5 --d
expect $'--ncdu\n--no-progress' --n

# Options followed by a file name in --help: every name in the folder, whatever it looks like.
for option in $(grep -oE -- '\[--[a-z-]+ [A-Z]+\.[a-z]+\]' <<<"$help" | tr -d '[' | cut -d' ' -f1); do
  expect $'data\ndance.txt\ndir one' . "$option" d
  # Joined by "=": bash splits the word at "=" (into "--json", "=" and what follows), or, with
  # "=" taken out of COMP_WORDBREAKS, keeps it whole and each reply begins with "--json=".
  expect $'data\ndance.txt\ndir one' . "$option" = d
  expect $'-odd.json\na.json\ndata\ndance.txt\ndir one\nsub' . "$option" =
  expect "$(printf -- "$option=%s\n" data dance.txt 'dir one')" . "$option=d"
done
expect '' . --top = ''
expect '' . --exclude=''
expect $'data\ndance.txt\ndir one' . --exclude-from = d
expect '-odd.json' . --json -
expect '' . --top ''
expect '' . --exclude ''
expect '' . --depth ''
expect $'data\ndance.txt\ndir one' . --exclude-from d
# The scan path is a folder, the option names after it are still offered.
expect $'data\ndir one\nsub' ''
expect $'data\ndir one' --duplicates d
expect '--version' --duplicates --v
# After "--" only folders, even those that look like options.
cd sub
expect '-dash' -- -
cd ..
expect $'data\ndir one\nsub' --top 3 -- ''

[ $failures -eq 0 ] && echo "completion: all cases pass"
exit $((failures > 0))
