#!/usr/bin/env bash
# Builds the libFuzzer target of the ICMP packet parser with the fuzz preset
# and runs it for SECONDS (default 60) over a copy of the seed corpus.
# Exits non-zero when the fuzzer finds a crash (or the build fails).
set -euo pipefail

seconds="${1:-60}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(dirname "$here")"
build_dir="$source_dir/build/fuzz"

(cd "$source_dir" && cmake --preset fuzz >/dev/null)
cmake --build "$build_dir" --target fuzz_icmp_packet

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
artifacts="$build_dir/artifacts"
rm -rf "$artifacts"
mkdir -p "$work/corpus" "$artifacts"
cp "$here"/corpus/* "$work/corpus/"

cd "$work"
status=0
"$build_dir/bin/fuzz_icmp_packet" \
  -max_total_time="$seconds" \
  -max_len=4096 \
  -timeout=10 \
  -print_final_stats=1 \
  -artifact_prefix="$artifacts/" \
  "$work/corpus" || status=$?
if compgen -G "$artifacts/*" >/dev/null; then
  echo "fuzz_icmp_packet: crash inputs kept in $artifacts:" >&2
  for f in "$artifacts"/*; do echo "  $(basename "$f"): $(xxd -p "$f" | tr -d '\n' | head -c 400)" >&2; done
  exit 1
fi
exit "$status"
