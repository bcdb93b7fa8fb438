#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, under AddressSanitizer + UndefinedBehaviorSanitizer, and
# runs each of them for a while, starting from the seeds in fuzz/corpus/<target>/.
#   scripts/fuzz.sh                        20 s per target: the short run of CI
#   scripts/fuzz.sh 1800                   30 minutes per target: the longer run, before a release
#   scripts/fuzz.sh 600 section-maps       one target (section-maps, service-replies, loader-answers)
# Inputs that reach new code are kept in build/fuzz/corpus/<target>/ (the committed seeds are only
# read), so a later run goes on from there. A crash, a sanitizer report, a failed check or an input
# that runs longer than 10 s stops the run with its input saved in build/fuzz/findings/ and makes
# the script fail; replay it with build/fuzz/fuzz/fuzz-<target> <file>.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
if (($# > 0)); then shift; fi
targets=("$@")
if ((${#targets[@]} == 0)); then targets=(section-maps service-replies loader-answers); fi

scripts/setup.sh

dir=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DUZE_FUZZ=ON -DUZE_BUILD_UI=OFF -DUZE_BUILD_TESTS=OFF -DUZE_WERROR=ON >/dev/null
cmake --build "$dir" --target fuzz

mkdir -p "$dir/findings"
for target in "${targets[@]}"; do
  echo "== fuzz-$target for $seconds s"
  mkdir -p "$dir/corpus/$target"
  "$dir/fuzz/fuzz-$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/findings/$target-" \
    "$dir/corpus/$target" "fuzz/corpus/$target"
done
