#!/bin/bash
# What choosing the language costs halvoro-trace at start: the median wall
# time and the largest resident set (RSS) of --version and of a one-hop trace
# of 127.0.0.1, in Chinese (no catalogue to load) and under C (the English
# catalogue loaded), for this build and, if given, another build of the
# program to compare with (one without the catalogues); traceroute and mtr
# trace the same hop beside them. Everything runs in a network namespace of
# its own (needs root and unshare).
#   bench/language/run.sh HALVORO_TRACE [OTHER_HALVORO_TRACE] [RUNS]
set -euo pipefail
[[ ${BENCH_IN_NAMESPACE:-} == 1 ]] || exec unshare -n env BENCH_IN_NAMESPACE=1 "$0" "$@"
ip link set lo up
programs=("$1")
[[ -n ${2:-} ]] && programs+=("$2")
runs=${3:-30}

# median wall time in ms and largest RSS in KiB of RUNS runs of a command
measure() {
  local times=() rss=0 start end r
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    r=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n1)
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
    ((r > rss)) && rss=$r
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
  printf '%8.2f ms %8d KiB' "$(bc -l <<<"$median / 1000")" "$rss"
}

printf '%-44s %-9s %11s %12s\n' program language "start" "max RSS"
for program in "${programs[@]}"; do
  for language in zh_CN C; do
    env=(env LANGUAGE= LC_ALL= LANG=C.UTF-8)
    [[ $language == zh_CN ]] && env=(env LANGUAGE= LC_ALL= LANG=zh_CN.UTF-8)
    printf '%-44s %-9s %s  --version\n' "$program" "$language" "$(measure "${env[@]}" "$program" --version)"
    printf '%-44s %-9s %s  one hop\n' "$program" "$language" "$(measure "${env[@]}" "$program" -m 1 -q 1 -z 0 127.0.0.1)"
  done
done
command -v traceroute >/dev/null &&
  printf '%-44s %-9s %s  one hop\n' traceroute C "$(measure env LANG=C.UTF-8 traceroute -n -m 1 -q 1 127.0.0.1)"
command -v mtr >/dev/null &&
  printf '%-44s %-9s %s  one hop\n' mtr C "$(measure env LANG=C.UTF-8 mtr -n -r -c 1 127.0.0.1)"
