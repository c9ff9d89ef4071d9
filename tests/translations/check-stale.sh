#!/bin/bash
# Fails when a catalogue is stale: lupdate, run over the code as the build's
# halvoro_update_catalogues target runs it, would change it (a text added,
# changed or gone in the code and not yet collected).
#   check-stale.sh LUPDATE SOURCES_LIST CATALOGUE... -- LUPDATE_OPTION...
set -euo pipefail
lupdate=$1 sources=$2
shift 2
catalogues=()
while (($#)) && [[ $1 != -- ]]; do catalogues+=("$1"); shift; done
shift
((${#catalogues[@]})) || { echo "no catalogues given" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stale=0
for catalogue in "${catalogues[@]}"; do
  copy=$work/$(basename "$catalogue")
  cp "$catalogue" "$copy"
  "$lupdate" "$@" "@$sources" -ts "$copy" >"$work/lupdate.out" 2>&1 || { cat "$work/lupdate.out" >&2; exit 1; }
  if [[ -s $work/lupdate.out ]]; then
    echo "lupdate warns about the code:" >&2
    cat "$work/lupdate.out" >&2
    stale=1
  fi
  if ! cmp -s "$catalogue" "$copy"; then
    echo "$(basename "$catalogue") is stale; what collecting the texts would change:" >&2
    diff -u "$catalogue" "$copy" >&2 || true
    stale=1
  fi
done
if ((stale)); then
  echo "run: cmake --build --preset default --target halvoro_update_catalogues, then translate the new texts" >&2
  exit 1
fi
echo "${#catalogues[@]} catalogue(s) up to date with the code"
