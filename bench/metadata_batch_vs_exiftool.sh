#!/usr/bin/env bash
# The batch reader against exiftool on the same files: the PNGs of
# ../shared/fixtures/real copied 40 times (about 1,000 files), cache warm,
# both commands timed in the same run so that a busy machine slows both.
#
#   bench/metadata_batch_vs_exiftool.sh [varnook-cli] [copies] [runs]
#
# varnook-cli defaults to build/release/varnook-cli (scripts/build Release).
# Needs exiftool (Debian: libimage-exiftool-perl); it is not part of the
# build's dependencies, install it to measure. Uses hyperfine when it is
# there, else alternates the two commands itself and reports medians.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="$(realpath "${1:-$root/build/release/varnook-cli}")"
copies="${2:-40}"
runs="${3:-10}"
fixtures="${VARNOOK_FIXTURES_DIR:-$root/../shared/fixtures/real}"

command -v exiftool >/dev/null || { echo "exiftool not found (Debian: libimage-exiftool-perl)" >&2; exit 2; }
[ -x "$cli" ] || { echo "no varnook-cli at $cli (scripts/build Release)" >&2; exit 2; }
[ -d "$fixtures" ] || { echo "no fixtures at $fixtures" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mapfile -t pngs < <(find "$fixtures" -type f -name '*.png' | sort)
for ((i = 1; i <= copies; i++)); do
  for f in "${pngs[@]}"; do cp "$f" "$work/c${i}_$(basename "$f")"; done
done
cd "$work"
echo "$(find . -type f | wc -l) files, $(du -sh . | cut -f1), $(nproc) cores, load: $(cut -d' ' -f1-3 /proc/loadavg)"
cat -- * >/dev/null  # warm cache

varnook="$cli metadata --jsonl * >/dev/null"
exif="exiftool -j -PNG:all * >/dev/null 2>&1"

if command -v hyperfine >/dev/null; then
  # exiftool exits 1 over the empty sample file; that is no failure here.
  hyperfine --warmup 2 --runs "$runs" --ignore-failure --export-json "$work/times.json" \
    -n varnook-cli "$varnook" -n exiftool "$exif"
  python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
v, e = r["varnook-cli"], r["exiftool"]
print(f"median: varnook-cli {v['median'] * 1000:.0f} ms, exiftool {e['median'] * 1000:.0f} ms, "
      f"ratio {e['median'] / v['median']:.1f}x")
PY
else
  median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
  bash -c "$varnook"; bash -c "$exif" || true  # warm-up
  : >"$work/v.txt"; : >"$work/e.txt"
  for ((r = 0; r < runs; r++)); do
    t0=$(date +%s%N); bash -c "$varnook"; t1=$(date +%s%N)
    bash -c "$exif" || true; t2=$(date +%s%N)
    echo $(((t1 - t0) / 1000000)) >>"$work/v.txt"
    echo $(((t2 - t1) / 1000000)) >>"$work/e.txt"
  done
  v=$(median <"$work/v.txt"); e=$(median <"$work/e.txt")
  echo "median: varnook-cli ${v} ms, exiftool ${e} ms, ratio $(awk -v v="$v" -v e="$e" 'BEGIN {printf "%.1f", e / v}')x"
fi
