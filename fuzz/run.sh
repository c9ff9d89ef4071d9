#!/usr/bin/env bash
# Builds a libFuzzer target with the fuzz preset and runs it for SECONDS
# (default 60) over a copy of its seed corpus: TARGET fuzz_icmp_packet (the
# ICMP packet parser, the default; seeds in corpus/), fuzz_report_reader (the
# JSON report reader from one-shot documents; seeds in corpus-report/) or
# fuzz_rounds_reader (the same reader from documents of runs in rounds; seeds
# in corpus-rounds/). The reader's targets take the members' names from
# report.dict.
# Exits non-zero when the fuzzer finds a crash (or the build fails).
set -euo pipefail

seconds="${1:-60}"
target="${2:-fuzz_icmp_packet}"
case "$target" in
  fuzz_icmp_packet) corpus=corpus max_len=4096 dict= ;;
  fuzz_report_reader) corpus=corpus-report max_len=16384 dict=report.dict ;;
  fuzz_rounds_reader) corpus=corpus-rounds max_len=16384 dict=report.dict ;;
  *) echo "run.sh: no fuzz target $target" >&2; exit 2 ;;
esac
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="$source_dir/build/fuzz"

(cd "$source_dir" && cmake --preset fuzz >/dev/null)
cmake --build "$build_dir" --target "$target"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
artifacts="$build_dir/artifacts"
rm -rf "$artifacts"
mkdir -p "$work/corpus" "$artifacts"
cp "$here/$corpus"/* "$work/corpus/"

cd "$work"
status=0
"$build_dir/bin/$target" \
  -max_total_time="$seconds" \
  -max_len="$max_len" \
  -timeout=10 \
  -print_final_stats=1 \
  -artifact_prefix="$artifacts/" \
  ${dict:+-dict="$here/$dict"} \
  "$work/corpus" || status=$?
if compgen -G "$artifacts/*" >/dev/null; then
  echo "$target: crash inputs kept in $artifacts:" >&2
  for f in "$artifacts"/*; do echo "  $(basename "$f"): $(xxd -p "$f" | tr -d '\n' | head -c 400)" >&2; done
  exit 1
fi
exit "$status"
