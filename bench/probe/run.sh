#!/bin/sh
# Measuring benchmark on 127.0.0.1 (not a test; prints figures): 1,000 images (JPEG baseline
# and progressive, PNG, GIF, WebP of 50 KB to 8 MB) on four servers that honour Range and two
# that ignore it. Side by side in one run: the probe measuring all of them, and curl fetching
# the first 64 KiB of each sequentially (goal: the probe within 1.5x of curl's time). Also the
# median body bytes read per image (goal: <= 64 KiB) and the peak memory (goal: < 60 MB).
# Usage: bench/probe/run.sh <build-dir>   (configured with -DGLIMMERDOCK_BENCH=ON)
set -eu
build=$(cd "${1:?build dir}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
driver="$build/probe_bench_driver"
work=$(mktemp -d)
trap 'kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT

/usr/bin/python3 "$here/make_images.py" "$work/images"
/usr/bin/python3 "$here/../../tests/probe/probe_server.py" "$work/images" 6 >"$work/ports" &
server_pid=$!
while [ ! -s "$work/ports" ]; do sleep 0.1; done
set -- $(head -n1 "$work/ports")
ports="$*"
ls "$work/images" | sort >"$work/names"
count=$(wc -l <"$work/names")
echo "pictures: $count files, $(du -sh "$work/images" | cut -f1) in all"

i=0
: >"$work/urls.txt"
while [ $i -lt 1000 ]; do
  name=$(sed -n "$((i % count + 1))p" "$work/names")
  server=$((i % 6 + 1))
  port=$(echo "$ports" | cut -d' ' -f$server)
  kind=range
  [ $server -gt 4 ] && kind=plain
  echo "http://127.0.0.1:$port/$kind/$name?n=$i" >>"$work/urls.txt"
  i=$((i + 1))
done

: >"$work/curl.cfg"
while read -r url; do
  printf 'url = "%s"\nrange = "0-65535"\noutput = "/dev/null"\n' "$url" >>"$work/curl.cfg"
done <"$work/urls.txt"

# Warm the server's file cache so that neither side pays for it.
curl -s -K "$work/curl.cfg" >/dev/null

echo "== 1,000 images, 5 rounds each, alternating"
: >"$work/times"
for round in 1 2 3 4 5; do
  "$driver" "$work/urls.txt" >"$work/probe.out"
  ours=$(awk '/wall_seconds/ {print $2}' "$work/probe.out")
  start=$(date +%s.%N)
  curl -s -K "$work/curl.cfg" >/dev/null
  theirs=$(echo "$(date +%s.%N) - $start" | bc)
  echo "round $round: probe ${ours}s, curl ${theirs}s"
  echo "$ours $theirs" >>"$work/times"
done
cat "$work/probe.out"
ours=$(cut -d' ' -f1 "$work/times" | sort -n | sed -n 3p)
theirs=$(cut -d' ' -f2 "$work/times" | sort -n | sed -n 3p)
echo "median: probe ${ours}s, curl ${theirs}s, ratio $(echo "scale=2; $ours / $theirs" | bc)"
