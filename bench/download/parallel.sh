#!/bin/sh
# Downloads over several connections, on 127.0.0.1 (not a test; prints figures):
#  1. 300 images of 50-500 KB on three servers (three hosts) that answer each request after
#     50 ms: curl fetching the list sequentially (one process, one connection per host) beside
#     the folder download with 1 connection and with 6 connections, 2 per host
#     (goals: 6 connections >= 4x faster than curl; 1 connection within 1.05x of curl's pace
#     being the sequential run's own).
#  2. The same with one of the servers answering 429 with Retry-After: 1 to every 5th request:
#     every image delivered, no request to that host sooner than it asked, >= 2x faster than
#     the sequential (1 connection) run of the same list.
#  3. A ZIP of 300 images of 20 MiB with 6 connections: peak resident memory (goal: <= 64 MiB).
# Usage: bench/download/parallel.sh <build-dir>   (configured with -DGLIMMERDOCK_BENCH=ON)
#        ZIP_IMAGES=N sets the archive's image count (default 300).
set -eu
build=$(cd "${1:?build dir}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
driver="$build/download_bench_driver"
work=$(mktemp -d)
pids=""
trap 'for p in $pids; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT

for n in 1 2 3; do
  python3 "$here/../../tests/download/image_server.py" >"$work/port$n" 2>/dev/null &
  pids="$pids $!"
done
for n in 1 2 3; do
  while [ ! -s "$work/port$n" ]; do sleep 0.1; done
done
base1="http://127.0.0.1:$(head -n1 "$work/port1")"
base2="http://127.0.0.1:$(head -n1 "$work/port2")"
base3="http://127.0.0.1:$(head -n1 "$work/port3")"

# 50 KB to 500 KB, the same sizes on every run.
size_of() { echo $((51200 + ($1 * 7919) % 460800)); }
i=1
while [ $i -le 300 ]; do
  case $((i % 3)) in 0) b=$base1 ;; 1) b=$base2 ;; *) b=$base3 ;; esac
  echo "$b/image/p$i.jpg?bytes=$(size_of $i)&delay=50"
  i=$((i + 1))
done >"$work/list.txt"
# Server 1 refuses every 5th request it gets with 429 and Retry-After: 1.
sed "s#$base1/image/\\([^?]*\\)?\\(.*\\)#$base1/every/5/s1/\\1?\\2#" "$work/list.txt" >"$work/busy.txt"

curl_config() {
  : >"$work/curl.cfg"
  n=1
  while read -r url; do
    printf 'url = "%s"\noutput = "%s/curl-out/%04d.jpg"\n' "$url" "$work" $n >>"$work/curl.cfg"
    n=$((n + 1))
  done <"$1"
}
time_curl() {
  rm -rf "$work/curl-out" && mkdir "$work/curl-out"
  start=$(date +%s.%N)
  curl -s -K "$work/curl.cfg" >/dev/null
  echo "$(date +%s.%N) - $start" | bc
}
time_ours() {  # list mode connections per-host
  rm -rf "$work/out" "$work/out.zip" && mkdir "$work/out"
  dest="$work/out"
  [ "$2" = zip ] && dest="$work/out.zip"
  "$driver" "$2" "$1" "$dest" "$3" "$4" 2>"$work/log" >"$work/result"
  awk '/wall_seconds/ {print $2}' "$work/result"
}

curl_config "$work/list.txt"
time_curl >/dev/null  # warms the servers' body caches for both sides

echo "== 300 images, 50-500 KB, 50 ms per answer, three hosts"
theirs=$(time_curl)
one=$(time_ours "$work/list.txt" folder 1 2)
six=$(time_ours "$work/list.txt" folder 6 2)
grep download-complete "$work/result"
echo "curl sequential ${theirs}s; 1 connection ${one}s ($(echo "scale=2; $one / $theirs" | bc)x curl);" \
  "6 connections, 2 per host ${six}s ($(echo "scale=2; $theirs / $six" | bc)x faster than curl)"

echo "== the same, server 1 answering 429 (Retry-After: 1) to every 5th request"
sequential=$(time_ours "$work/busy.txt" folder 1 2)
grep download-complete "$work/result"
echo "1 connection (sequential, waiting as asked) ${sequential}s"
six=$(time_ours "$work/busy.txt" folder 6 2)
grep download-complete "$work/result"
sort "$work/log" | uniq -c | sed 's/^/  console: /'
echo "6 connections, 2 per host ${six}s ($(echo "scale=2; $sequential / $six" | bc)x faster than the sequential run," \
  "$(echo "scale=2; $theirs / $six" | bc)x faster than sequential curl without refusals)"
curl -s "$base1/stats" | python3 -c '
import json, sys
s = json.load(sys.stdin)
starts = [t for p, t in s["starts"] if p.startswith("/every/")]
refusals = [t for p, a in s["answers"].items() if p.startswith("/every/") for status, t in a if status == 429]
early = sum(1 for r in refusals for t in starts if r < t < r + 1.0)
print("  server 1: %d requests, %d answered 429, %d started within 1 s after a 429 was sent" %
      (len(starts), len(refusals), early))'

zip_images=${ZIP_IMAGES:-300}
echo "== ZIP of $zip_images images of 20 MiB, 6 connections, 2 per host"
i=1
while [ $i -le "$zip_images" ]; do
  case $((i % 3)) in 0) b=$base1 ;; 1) b=$base2 ;; *) b=$base3 ;; esac
  echo "$b/image/big.jpg?bytes=20971520&n=$i"
  i=$((i + 1))
done >"$work/big.txt"
time_ours "$work/big.txt" zip 6 2 >/dev/null
cat "$work/result"
ls -l "$work/out.zip" | awk '{print "archive bytes", $5}'
