# bash completion for zandor-disk-scan: the options, file names after an option that names a
# file, and folders for the scan path (only folders after "--"). Plain compgen only, so it also
# works when sourced from ~/.bashrc on a system without the bash-completion package.

_zandor_disk_scan() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  # A value joined by "=" (--json=NAME): bash splits that word at "=" into "--json", "=" and
  # "NAME", so the option stands before the "="; where "=" splits no words, the word is whole,
  # and each reply keeps its "--json=".
  local joined=""
  if [[ $cur == = ]]; then
    cur=""
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == --*=* ]]; then
    joined=${cur%%=*}=
    prev=${cur%%=*}
    cur=${cur#*=}
  fi
  case $prev in
    --top | --depth | --exclude)
      return  # a number, a pattern: nothing to offer
      ;;
    --by)
      # One or more of the breakdowns, comma-separated: offer them after the last comma.
      local done=${cur%"${cur##*,}"}
      mapfile -t COMPREPLY < <(compgen -P "$done" -W 'type owner age' -- "${cur##*,}")
      return
      ;;
    --snapshot | --compare | --json | --csv | --html | --ncdu | --parquet | --exclude-from)
      # Folders too, to reach a file further down; readline quotes odd names.
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -P "$joined" -- "$cur")
      return
      ;;
  esac
  # After "--" every word is the scan path, whatever it looks like. (A "--" that is the value of
  # an option does not end them, but such a value is refused anyway.)
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -- ]]; then
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
    fi
  done
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--top --snapshot --compare --duplicates --json --csv
      --html --ncdu --parquet --exclude --exclude-from --depth --cross-mounts --size-on-disk
      --no-progress --by --help -h --version --' -- "$cur")
    return
  fi
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -d -- "$cur")
}
complete -F _zandor_disk_scan zandor-disk-scan
