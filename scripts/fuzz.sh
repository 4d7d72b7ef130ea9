#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) in the sanitized build and runs each over its seed corpus.
#   scripts/fuzz.sh --short            every target for a few seconds, seed 1 (part of scripts/test.sh)
#   scripts/fuzz.sh --long [SECONDS]   every target for SECONDS (default 300); the inputs it finds
#                                      are kept in build-asan/fuzz/work/<name> for the next run
# A crash, a sanitizer report or a failed check ends with a non-zero status; the input that caused
# it is written to build-asan/fuzz/artifacts/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/sanitize-env.sh"

mode="${1:---short}"
case "$mode" in
  --short) seconds=12 ;;
  --long) seconds="${2:-300}" ;;
  *) echo "usage: scripts/fuzz.sh --short | --long [SECONDS]" >&2; exit 2 ;;
esac
targets=(state_blob page_message settings link)

configure_asan
nice -n 10 cmake --build "$ASAN_DIR" --target "${targets[@]/#/fuzz_}"

mkdir -p "$ASAN_DIR/fuzz/artifacts"
summary=()
for name in "${targets[@]}"; do
  work="$ASAN_DIR/fuzz/work/$name"
  # The short run starts from the checked-in corpus alone, so that it does the same every time.
  if [ "$mode" = --short ]; then rm -rf "$work"; fi
  mkdir -p "$work"
  log="$ASAN_DIR/fuzz/$name.log"
  echo "fuzz: $name for ${seconds}s"
  status=0
  nice -n 10 "$ASAN_DIR/fuzz/fuzz_$name" -seed=1 -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 \
    -print_final_stats=1 -artifact_prefix="$ASAN_DIR/fuzz/artifacts/$name-" -dict="$ROOT/fuzz/$name.dict" \
    "$work" "$ROOT/fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz: $name failed (status $status); log $log" >&2
    exit 1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  summary+=("fuzz: $name $runs runs, $rate exec/s, no finding")
done
printf '%s\n' "${summary[@]}"
