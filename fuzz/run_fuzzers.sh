#!/bin/sh
# Runs every fuzz target built in BUILD_DIR for SECONDS, side by side, each on a fresh copy of
# its corpus; fails when any of them reports a crash, leak, hang, blow-up or sanitizer error.
# Usage: run_fuzzers.sh BUILD_DIR [SECONDS]
set -eu

build=$1
seconds=${2:-20}
source_dir=$(cd "$(dirname "$0")" && pwd)
work="$build/fuzz-run"
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts" "$work/logs"

# The longest input worth trying: a stored message runs to its header and 32767 text bytes,
# QUILLMAR.DAT to its 9471-byte record, a message base record to its lines.
max_len() {
  case $1 in
    stored_message_fuzz | stored_message_reader_fuzz) echo 33100 ;;
    system_config_fuzz) echo 9600 ;;
    base_record_fuzz | stored_message_writer_fuzz) echo 8192 ;;
    text_to_number_fuzz) echo 64 ;;
    *) echo 4096 ;;
  esac
}

targets=""
for binary in "$build"/fuzz/*_fuzz; do
  [ -x "$binary" ] || continue
  name=$(basename "$binary")
  targets="$targets $name"
  mkdir -p "$work/corpus/$name"
  if [ -d "$source_dir/corpus/$name" ]; then
    cp "$source_dir/corpus/$name"/* "$work/corpus/$name"/ 2>/dev/null || true
  fi
  # -timeout ends an input that hangs, -rss_limit_mb one that eats memory; leaks are reported
  # by AddressSanitizer at the end of each input.
  "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$(max_len "$name")" -artifact_prefix="$work/artifacts/$name-" \
    "$work/corpus/$name" >"$work/logs/$name.log" 2>&1 &
  echo $! >"$work/logs/$name.pid"
done

if [ -z "$targets" ]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi

failed=""
for name in $targets; do
  if wait "$(cat "$work/logs/$name.pid")"; then
    stats=$(grep -E '^#[0-9]+' "$work/logs/$name.log" | tail -n 1 | sed 's/ *lim:.*//')
    echo "fuzz $name: ok ($stats)"
  else
    failed="$failed $name"
    echo "fuzz $name: FAILED, log $work/logs/$name.log" >&2
    grep -E 'ERROR|FUZZ_CHECK|runtime error|SUMMARY|Test unit written' "$work/logs/$name.log" >&2 || true
  fi
done

if [ -n "$failed" ]; then
  echo "fuzzing found faults in:$failed" >&2
  echo "reproduce with: $build/fuzz/<target> $work/artifacts/<target>-<file>;" \
    "keep the input in fuzz/corpus/<target>/ once fixed" >&2
  exit 1
fi
