#!/usr/bin/env bash
# The model catalogue's scan against find over the same tree, whole
# processes: a ComfyUI folder of N models (default 10,000, three folder
# levels, each model with a safetensors header, a .civitai.info and a
# preview; model_catalog_bench makes it), cache warm, paired runs with
# farm-bench so that a busy machine slows both alike.
#
#   bench/model_scan_vs_find.sh [build-folder] [models] [runs]
#
# Two pairs: the first scan (the index removed before each run, so every
# model, sidecar and header is read and stored) and the rescan with nothing
# changed (every file still looked at), each against `find <tree>`. The build
# folder (default build/release) needs varnook-cli and
# bench/model_catalog_bench (configure with -DVARNOOK_BENCH=ON).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath "${1:-$root/build/release}")"
models="${2:-10000}"
runs="${3:-11}"
cli="$build/varnook-cli"
maker="$build/bench/model_catalog_bench"

command -v farm-bench >/dev/null || { echo "farm-bench not found" >&2; exit 2; }
[ -x "$cli" ] || { echo "no varnook-cli at $cli" >&2; exit 2; }
[ -x "$maker" ] || { echo "no model_catalog_bench at $maker (-DVARNOOK_BENCH=ON)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$maker" make "$work/ComfyUI" "$models"
mkdir -p "$work/config/com.varnook.comfyui-link"
printf '{"detected_paths": {"comfyui_root": "%s"}}' "$work/ComfyUI" >"$work/config.json"
XDG_CONFIG_HOME="$work/config" "$cli" config save "$work/config.json" >/dev/null
echo "$(find "$work/ComfyUI" -type f | wc -l) files, $(find "$work/ComfyUI" -type d | wc -l) folders," \
  "$(du -sh "$work/ComfyUI" | cut -f1), $(nproc) cores, load: $(cut -d' ' -f1-3 /proc/loadavg)"
find "$work/ComfyUI" -type f -exec cat {} + >/dev/null  # warm cache

index="$work/config/com.varnook.comfyui-link/models.sqlite3"
find_cmd="sh -c 'exec find $work/ComfyUI >/dev/null'"
echo "== first scan (no index) vs find"
XDG_CONFIG_HOME="$work/config" farm-bench -n "$runs" --timeout 600 --vs "$find_cmd" -- \
  sh -c "rm -f '$index' '$index-wal' '$index-shm'; exec '$cli' models scan >/dev/null"
echo "== rescan (nothing changed) vs find"
XDG_CONFIG_HOME="$work/config" "$cli" models scan >/dev/null
XDG_CONFIG_HOME="$work/config" farm-bench -n "$runs" --timeout 600 --vs "$find_cmd" -- \
  sh -c "exec '$cli' models scan >/dev/null"
