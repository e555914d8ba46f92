#!/bin/sh
# Download benchmark on 127.0.0.1 (not a test; prints figures):
#  1. 300 images of 200 KB into a folder: the folder download's wall time beside curl
#     fetching the same list sequentially over one connection (goal: within 1.2x).
#  2. A 1 GiB ZIP (200 images of 5 MiB): peak resident memory of the process (goal: < 100 MiB).
#  3. One body of 1.5 GB into a folder, then into a ZIP: peak resident memory stays flat,
#     as for a small image.
# Usage: bench/download/run.sh <build-dir>   (configured with -DGLIMMERDOCK_BENCH=ON)
set -eu
build=$(cd "${1:?build dir}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
driver="$build/download_bench_driver"
work=$(mktemp -d)
trap 'kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

python3 "$here/../../tests/download/image_server.py" >"$work/port" &
server_pid=$!
while [ ! -s "$work/port" ]; do sleep 0.1; done
base="http://127.0.0.1:$(head -n1 "$work/port")"

i=1
while [ $i -le 300 ]; do
  echo "$base/image/bench$i.jpg?bytes=204800"
  i=$((i + 1))
done >"$work/small.txt"
i=1
while [ $i -le 200 ]; do
  echo "$base/image/big$i.jpg?bytes=5242880"
  i=$((i + 1))
done >"$work/big.txt"

# curl: one process, one connection, the same URLs one after another, each into a file.
: >"$work/curl.cfg"
i=1
while read -r url; do
  printf 'url = "%s"\noutput = "%s/curl-out/%04d.jpg"\n' "$url" "$work" $i >>"$work/curl.cfg"
  i=$((i + 1))
done <"$work/small.txt"

# Warm the server's body cache so that neither side pays for it.
mkdir -p "$work/curl-out"
curl -s -K "$work/curl.cfg" >/dev/null

echo "== folder download: 300 x 200 KB, 7 rounds each, alternating"
: >"$work/times"
for round in 1 2 3 4 5 6 7; do
  rm -rf "$work/out" "$work/curl-out" && mkdir "$work/out" "$work/curl-out"
  ours=$("$driver" folder "$work/small.txt" "$work/out" | awk '/wall_seconds/ {print $2}')
  start=$(date +%s.%N)
  curl -s -K "$work/curl.cfg" >/dev/null
  theirs=$(echo "$(date +%s.%N) - $start" | bc)
  echo "round $round: folder download ${ours}s, curl ${theirs}s"
  echo "$ours $theirs" >>"$work/times"
done
# Medians, since the machine may be shared.
ours=$(cut -d' ' -f1 "$work/times" | sort -n | sed -n 4p)
theirs=$(cut -d' ' -f2 "$work/times" | sort -n | sed -n 4p)
echo "median: folder download ${ours}s, curl ${theirs}s, ratio $(echo "scale=2; $ours / $theirs" | bc)"

echo "== ZIP download: 200 x 5 MiB = 1000 MiB"
"$driver" zip "$work/big.txt" "$work/images.zip"
ls -l "$work/images.zip" | awk '{print "archive bytes", $5}'
rm -f "$work/images.zip"

echo "== one 1.5 GB body (1536 MiB): into a folder, then into a ZIP"
echo "$base/image/huge.jpg?bytes=1610612736" >"$work/huge.txt"
mkdir -p "$work/huge"
"$driver" folder "$work/huge.txt" "$work/huge"
ls -l "$work/huge" | awk 'NR > 1 {print "file bytes", $5}'
rm -rf "$work/huge"
"$driver" zip "$work/huge.txt" "$work/huge.zip"
ls -l "$work/huge.zip" | awk '{print "archive bytes", $5}'
