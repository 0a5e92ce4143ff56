#!/usr/bin/env bash
# Runs every fuzz_* program of a fuzzing build for a bounded time each, several at once.
# A fuzzer finds its seed inputs in a folder named after it under some fuzz/ folder of the tree.
set -uo pipefail
bin=$1; src=$(cd "$2" && pwd); seconds=${3:-30}
jobs=$(nproc)

run_one() {
  local f=$1 src=$2 seconds=$3
  local name work seeds=()
  name=$(basename "$f")
  work=$(mktemp -d)
  while IFS= read -r d; do seeds+=("$d"); done < <(find "$src" -path "*/fuzz/$name" -type d -not -path "$src/build/*")
  # Libraries load before the fuzzer's own set-up: the state root is moved for the whole
  # process, as the test launcher does, so nothing reaches the machine's own state.
  mkdir -p "$work/root" "$work/corpus"
  if KELVO_ROOT="$work/root" KELVO_SYSLOG=0 "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$work/" "$work/corpus" "${seeds[@]}" > "$work/log" 2>&1; then
    echo "$name: ok ($(grep -E '^#[0-9]+\s+DONE' "$work/log" | tail -n 1 | awk '{print $1}' | tr -d '#') runs)"
    rm -rf "$work"
  else
    echo "$name: FAILED"; tail -n 60 "$work/log"; rm -rf "$work"; return 1
  fi
}
export -f run_one
shopt -s nullglob
fuzzers=("$bin"/fuzz_*)
[ ${#fuzzers[@]} -gt 0 ] || { echo "no fuzzers built"; exit 0; }
printf '%s\n' "${fuzzers[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} "$src" "$seconds"
