#!/usr/bin/env bash
# The image pipeline against libvips on the same 24-megapixel JPEG: wall
# time and peak memory of one process each, five runs apiece, alternating.
# Needs libvips-dev and time (installed here when missing). Not part of the
# tests.
set -euo pipefail
cd "$(dirname "$0")/.."
for p in libvips-dev time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    { sudo_cmd=(); [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo); "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$p"; }
done
cmake --build build --target vt_render >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
gcc -O2 -o "$dir/vips_render" bench/vips_render.c $(pkg-config --cflags --libs vips)
in=${1:-$dir/in.jpg}
[[ -f $in ]] || build/bench/vt_render --make-jpeg "$in"
mkdir -p "$dir/ours" "$dir/vips"
for run in 1 2 3 4 5; do
  /usr/bin/time -f "vantorio: %e s wall, %M KB peak" build/bench/vt_render "$in" "$dir/ours" --process-only
  /usr/bin/time -f "libvips:  %e s wall, %M KB peak" "$dir/vips_render" "$in" "$dir/vips"
done 2>&1
echo "== one run of ours, by stage"
build/bench/vt_render "$in" "$dir/ours"
ls -l "$dir/ours" "$dir/vips" | grep webp
