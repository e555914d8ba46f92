#!/bin/sh
# Originals benchmark on 127.0.0.1 (not a test; prints figures): 300 resized pictures whose
# originals follow five address patterns, every response held back 50 ms. Side by side, five
# rounds alternating: the search for all 300 originals, and the probe measuring the 300
# original addresses alone (goal: the search within 2.5x of the probe). Also the body bytes
# read per checked candidate (goal: no more than its header, or its whole file when it is
# the original and must be fingerprinted) and how often a candidate was asked (goal: <= 2).
# Usage: bench/originals/run.sh <build-dir>   (configured with -DGLIMMERDOCK_BENCH=ON)
set -eu
build=$(cd "${1:?build dir}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

/usr/bin/python3 "$here/make_images.py" "$work/images"
/usr/bin/python3 "$here/../../tests/probe/probe_server.py" "$work/images" >"$work/ports" &
server_pid=$!
while [ ! -s "$work/ports" ]; do sleep 0.1; done
port=$(head -n1 "$work/ports")
base="http://127.0.0.1:$port/plain"
awk -v base="$base" '{print base "/" $1 "?delay=50"}' "$work/images/list.txt" >"$work/results.txt"
awk -v base="$base" '{print base "/" $2 "?delay=50"}' "$work/images/list.txt" >"$work/originals.txt"
echo "pictures: 300 originals and 300 resized copies, $(du -sh "$work/images" | cut -f1) in all"

: >"$work/times"
for round in 1 2 3 4 5; do
  "$build/originals_bench_driver" "$work/results.txt" >"$work/find.out"
  "$build/probe_bench_driver" "$work/originals.txt" >"$work/probe.out"
  ours=$(awk '/wall_seconds/ {print $2}' "$work/find.out")
  probe=$(awk '/wall_seconds/ {print $2}' "$work/probe.out")
  echo "round $round: find_originals ${ours}s, probe_images on the originals ${probe}s"
  echo "$ours $probe" >>"$work/times"
done
cat "$work/find.out"
ours=$(cut -d' ' -f1 "$work/times" | sort -n | sed -n 3p)
probe=$(cut -d' ' -f2 "$work/times" | sort -n | sed -n 3p)
echo "median: find_originals ${ours}s, probe_images ${probe}s, ratio $(echo "scale=2; $ours / $probe" | bc)"
