#!/usr/bin/env bash
# Cold start of the bridge: one trivial call (an input that does not exist) per family of engines,
# against `prusa-slicer --help`, each the median of RUNS runs taken in turns so that the machine's
# load falls on all alike. Goal: every family at most 0.5× the slicer. run.sh <build dir>
set -euo pipefail
build="${1:?build dir}"
bridge="$build/binaries/glb_optimizer_bridge"
runs="${RUNS:-15}"
reference=(prusa-slicer --help)
if ! command -v prusa-slicer >/dev/null; then
  echo "prusa-slicer is not installed: no reference" >&2
  exit 1
fi
# family, then the action whose trivial call stands for it
families=("launcher nonexistent_action" "cad step_convert" "image image_process" "mesh repair" "printer bambu_send"
  "volume hollow")

elapsed_us() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}
median_ms() { sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }'; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for ((i = 0; i < runs; i++)); do
  elapsed_us "${reference[@]}" >>"$tmp/reference"
  for entry in "${families[@]}"; do
    read -r family action <<<"$entry"
    elapsed_us "$bridge" --json-params "{\"action\":\"$action\",\"input\":\"$tmp/missing.stl\"}" >>"$tmp/$family"
  done
done
ref=$(median_ms <"$tmp/reference")
printf '%-10s %-20s %10s %8s  %s\n' family action "median ms" ratio "goal <= 0.50x prusa-slicer --help"
printf '%-10s %-20s %10s %8s\n' reference "prusa-slicer --help" "$ref" "1.00x"
for entry in "${families[@]}"; do
  read -r family action <<<"$entry"
  ms=$(median_ms <"$tmp/$family")
  ratio=$(awk -v a="$ms" -v b="$ref" 'BEGIN { printf "%.2f", a / b }')
  verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 0.5 ? "met" : "MISSED") }')
  printf '%-10s %-20s %10s %7sx  %s\n' "$family" "$action" "$ms" "$ratio" "$verdict"
done
