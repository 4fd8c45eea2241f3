#!/usr/bin/env bash
# The library's first index against exiftool on the same files: a sample of
# N files (default 2,000) made of hard links to every image of
# ../shared/fixtures/real (PNG, JPEG and WebP alike), cache warm, both
# commands timed in the same run so that a busy machine slows both.
#
#   bench/library_index_vs_exiftool.sh [varnook-cli] [files] [runs]
#
# Each varnook-cli run starts from an empty application folder, so every file
# is read (a first index, not the incremental re-index); exiftool reads the
# same files once with -j, all tags. varnook-cli defaults to
# build/release/varnook-cli (scripts/build Release). Needs exiftool and
# hyperfine (scripts/setup --bench installs both).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cli="$(realpath "${1:-$root/build/release/varnook-cli}")"
files="${2:-2000}"
runs="${3:-5}"
fixtures="${VARNOOK_FIXTURES_DIR:-$root/../shared/fixtures/real}"

command -v exiftool >/dev/null || { echo "exiftool not found (scripts/setup --bench)" >&2; exit 2; }
command -v hyperfine >/dev/null || { echo "hyperfine not found (scripts/setup --bench)" >&2; exit 2; }
[ -x "$cli" ] || { echo "no varnook-cli at $cli (scripts/build Release)" >&2; exit 2; }
[ -d "$fixtures" ] || { echo "no fixtures at $fixtures" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/images"
mapfile -t images < <(find "$fixtures" -type f \( -iname '*.png' -o -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.webp' \) | sort)
for ((i = 0; i < files; i++)); do
  f="${images[i % ${#images[@]}]}"
  ln "$f" "$work/images/i${i}_$(basename "$f")" 2>/dev/null || cp "$f" "$work/images/i${i}_$(basename "$f")"
done
echo "$(find "$work/images" -type f | wc -l) files from ${#images[@]} fixtures, $(du -shL "$work/images" | cut -f1)," \
  "$(nproc) cores, load: $(cut -d' ' -f1-3 /proc/loadavg)"
cat "$work/images"/* >/dev/null  # warm cache

# A fresh application folder before each run: the library starts empty, so
# the timed command is the first index alone (every file read and stored).
prepare="rm -rf '$work/config' && XDG_CONFIG_HOME='$work/config' '$cli' library add '$work/images' >/dev/null"
varnook="XDG_CONFIG_HOME='$work/config' '$cli' library index >/dev/null"
exif="exiftool -j '$work/images' >/dev/null 2>&1"

# exiftool exits 1 when one file has no tags it knows; that is no failure here.
hyperfine --warmup 1 --runs "$runs" --ignore-failure --export-json "$work/times.json" \
  --prepare "$prepare" -n varnook-cli "$varnook" --prepare true -n exiftool "$exif"
python3 - "$work/times.json" "$files" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
n = int(sys.argv[2])
v, e = r["varnook-cli"], r["exiftool"]
print(f"median: varnook-cli {v['median'] * 1000:.0f} ms ({v['median'] * 1e6 / n:.0f} us per file), "
      f"exiftool {e['median'] * 1000:.0f} ms ({e['median'] * 1e6 / n:.0f} us per file), "
      f"ratio {e['median'] / v['median']:.1f}x")
PY
