#!/usr/bin/env bash
# Runs every fuzz_* program of a fuzzing build for a bounded time each.
# A fuzzer finds its seed inputs in a folder named after it under some fuzz/ folder of the tree.
set -euo pipefail
bin=$1; src=$2; seconds=${3:-30}
status=0
shopt -s nullglob
for f in "$bin"/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  work=$(mktemp -d)
  seeds=()
  while IFS= read -r d; do seeds+=("$d"); done < <(find "$src" -path "*/fuzz/$name" -type d -not -path "*/build/*")
  echo "== $name for ${seconds}s"
  if ! "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$work/" "$work" "${seeds[@]}" > "$work/log" 2>&1; then
    echo "$name FAILED"; tail -n 60 "$work/log"; status=1
  else
    grep -E '^#[0-9]+\s+DONE' "$work/log" | tail -n 1 || true
  fi
  rm -rf "$work"
done
exit $status
