#!/bin/bash
# The bash completion offers exactly the options that the program's --help
# lists, no words after an option that takes a number, and files after one that
# takes a file.
#   completion-test.sh PROGRAM COMPLETION_FILE
set -euo pipefail
program=$1 completion=$2

complete_words() {  # the words offered for the command line "$@" (last word being completed)
  COMP_WORDS=(halvoro-trace "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _halvoro_trace
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

# shellcheck disable=SC1090
. "$completion"
[[ $(complete -p halvoro-trace) == *"-F _halvoro_trace"* ]] || { echo "halvoro-trace has no completion function" >&2; exit 1; }

help=$("$program" --help)
listed=$(grep -oE '(^|[ ,])--?[a-zA-Z0-9][a-zA-Z0-9-]*' <<<"$(grep -E '^ +-' <<<"$help")" | tr -d ' ,' | sort -u)
offered=$(complete_words -)
if [[ $listed != "$offered" ]]; then
  echo "--help lists and the completion offers different options:" >&2
  diff <(echo "$listed") <(echo "$offered") >&2 || true
  exit 1
fi
[[ $(complete_words --h) == "--help"$'\n'"--hops" ]] || { echo "--h does not complete to --help and --hops" >&2; exit 1; }
[[ $(complete_words --al) == "--all-paths" ]] || { echo "--al does not complete to --all-paths" >&2; exit 1; }

# Options whose help line names a value (an upper-case word after the option).
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
touch "$folder/report.json"
while read -r option value; do
  if [[ $value == FILE ]]; then
    after=$(complete_words "$option" "$folder/rep")
    [[ $after == "$folder/report.json" ]] || { echo "after $option the completion offers '$after', not the file" >&2; exit 1; }
  else
    after=$(complete_words "$option" "")
    [[ -z $after ]] || { echo "after $option the completion offers: $after" >&2; exit 1; }
  fi
done < <(grep -oE -- '--[a-z0-9-]+ [A-Z]+' <<<"$help")
echo "completion offers the $(wc -l <<<"$listed") options of --help"
