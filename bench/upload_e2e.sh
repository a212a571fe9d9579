#!/usr/bin/env bash
# Times uploads of a 24-megapixel JPEG end to end: curl's POST /api/photos as
# the signed-in owner until the 201 answer, against vantoriod and the local
# S3-compatible server on loopback. Each upload is a distinct file (a few
# bytes appended after the image data), so none is refused as a duplicate.
#   bench/upload_e2e.sh [JPEG] [COUNT]
# Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target vantoriod vantorioctl vt_render >/dev/null
dir=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$dir"' EXIT
in=${1:-$dir/in.jpg}
count=${2:-5}
[[ -f $in ]] || build/bench/vt_render --make-jpeg "$in" >/dev/null
port=${PORT:-18183}
s3_port=$((port + 1))
NODE_OPTIONS=--openssl-legacy-provider node testenv/s3server.js --dir "$dir/s3" --port "$s3_port" \
  --bucket pub --bucket priv >"$dir/s3.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q ready "$dir/s3.log" 2>/dev/null && break; sleep 0.1; done
export DB_PATH=$dir/photos.db HTTP_ADDR=127.0.0.1:$port SESSION_SECRET=$(head -c 48 /dev/urandom | base64 | tr -d '\n')
export S3_ENDPOINT=http://127.0.0.1:$s3_port S3_PUBLIC_KEY_ID=S3RVER S3_PUBLIC_SECRET=S3RVER S3_PUBLIC_BUCKET=pub
export S3_PRIVATE_KEY_ID=S3RVER S3_PRIVATE_SECRET=S3RVER S3_PRIVATE_BUCKET=priv
export PUBLIC_IMAGE_BASE_URL=http://127.0.0.1:$s3_port/pub
build/cmd/vantoriod >/dev/null 2>"$dir/server.log" &
pids+=($!)
for _ in $(seq 1 100); do curl -fsS "http://127.0.0.1:$port/api/health" >/dev/null 2>&1 && break; sleep 0.1; done
printf 'bench-password\n' | build/cmd/vantorioctl set-password owner >/dev/null
curl -fsS -c "$dir/cookies" -H 'Content-Type: application/json' \
  -d '{"username":"owner","password":"bench-password"}' "http://127.0.0.1:$port/api/auth/login" >/dev/null
echo "$(basename "$in"): $(stat -c %s "$in") bytes"
for i in $(seq 1 "$count"); do
  [[ -n ${PERF:-} && $i == 2 ]] && { perf stat -p "${pids[1]}" -e task-clock -o "$dir/perf.txt" & perf_pid=$!; sleep 0.2; }
  cp "$in" "$dir/up.jpg"
  printf 'bench %s' "$i" >>"$dir/up.jpg"
  curl -sS -b "$dir/cookies" -o "$dir/answer" -w "upload $i: %{http_code} in %{time_total} s\n" \
    -F "file=@$dir/up.jpg" -F privacy=public "http://127.0.0.1:$port/api/photos"
  [[ -n ${perf_pid:-} ]] && { kill -INT "$perf_pid"; wait "$perf_pid" || true; grep -E "task-clock|elapsed" "$dir/perf.txt"; perf_pid=; }
done
