#!/usr/bin/env bash
# The time from enqueue to a running yt-dlp (bench_job_start) of this tree
# beside another revision, in pairs: each pair runs both builds one right
# after the other, the order changing from pair to pair, so a load that drifts
# weighs on both alike. Compare the two columns of a pair, not pairs.
#
#   bench/job_start.sh [--base REV] [--pairs N] [--rounds N] [--folder DIR]
#
# REV defaults to the main before a call on a user's path was judged by its
# own silence (8178d29), the last start without the folder's look and the
# judge. The other revision is checked out into a worktree under
# build-bench/ and built there with this tree's bench_job_start.cpp (the job
# and queue interfaces it uses are the same); this tree's bench is built in
# $VEXA_BUILD_DIR (default build/). The yt-dlp is the one the program finds;
# VEXA_YTDLP=../shared/tools/yt-dlp-2026.08.19 takes the current one. The jobs
# download into a temporary folder, or into new subfolders of DIR (a share).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
base=8178d29
pairs=3
rounds=9
folder=()
while [ $# -gt 0 ]; do
  case "$1" in
    --base) base="$2"; shift 2 ;;
    --pairs) pairs="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --folder) folder=("$2"); shift 2 ;;
    *) echo "usage: bench/job_start.sh [--base REV] [--pairs N] [--rounds N] [--folder DIR]" >&2; exit 2 ;;
  esac
done

build="${VEXA_BUILD_DIR:-$root/build}"
cmake --build "$build" --target bench_job_start >/dev/null
ours="$build/bench/bench_job_start"

rev="$(git -C "$root" rev-parse --short "$base")"
work="$root/build-bench/base-$rev"
if [ ! -d "$work/src" ]; then
  rm -rf "$work"
  git -C "$root" worktree add --detach "$work/src" "$rev" >/dev/null
fi
# The bench as this tree has it, added to the other tree's benches once.
cp "$root/bench/job_start.cpp" "$root/bench/job_bench.h" "$work/src/bench/"
if ! grep -q bench_job_start "$work/src/bench/CMakeLists.txt"; then
  sed -n '/^# From enqueue to a running yt-dlp/,/^vexa_place_child_guard(bench_job_start)/p' \
    "$root/bench/CMakeLists.txt" >>"$work/src/bench/CMakeLists.txt"
fi
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXA_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/build" --target bench_job_start >/dev/null
theirs="$work/build/bench/bench_job_start"

# One run's median over its rounds of (enqueue -> yt-dlp running) - slowest finder.
margin() {
  "$1" "$rounds" ${folder[@]+"${folder[@]}"} | sed -n 's/^job start over the slowest finder: \(.*\) ms$/\1/p'
}

printf 'enqueue -> yt-dlp running over the slowest finder alone, medians of %s rounds\n' "$rounds"
printf '%-6s %12s %12s %10s\n' pair "$rev" "this tree" "this - $rev"
for pair in $(seq 1 "$pairs"); do
  if [ $((pair % 2)) -eq 1 ]; then
    a="$(margin "$theirs")"; b="$(margin "$ours")"
  else
    b="$(margin "$ours")"; a="$(margin "$theirs")"
  fi
  if [ -z "$a" ] || [ -z "$b" ]; then
    echo "pair $pair: a run failed" >&2
    exit 1
  fi
  awk -v p="$pair" -v a="$a" -v b="$b" \
    'BEGIN { printf "%-6s %+10.0f ms %+10.0f ms %+7.0f ms\n", p, a, b, b - a }'
done
printf 'load average %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
