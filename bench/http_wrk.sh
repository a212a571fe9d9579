#!/usr/bin/env bash
# Measures small JSON answers of a running vantoriod with wrk (64 connections).
#   bench/http_wrk.sh            builds, starts a throw-away server, measures, stops it
# Needs wrk (apt-get install wrk). Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target vantoriod >/dev/null
dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$dir"' EXIT
port=${PORT:-18181}
env -i PATH="$PATH" DB_PATH="$dir/photos.db" HTTP_ADDR="127.0.0.1:$port" \
  SESSION_SECRET="$(head -c 48 /dev/urandom | base64 | tr -d '\n')" \
  S3_ENDPOINT=http://127.0.0.1:9 S3_PUBLIC_KEY_ID=k S3_PUBLIC_SECRET=s S3_PUBLIC_BUCKET=p \
  S3_PRIVATE_KEY_ID=k S3_PRIVATE_SECRET=s S3_PRIVATE_BUCKET=q PUBLIC_IMAGE_BASE_URL=http://x \
  build/cmd/vantoriod >/dev/null 2>"$dir/log" &
pid=$!
for _ in $(seq 1 50); do curl -fsS "http://127.0.0.1:$port/api/health" >/dev/null 2>&1 && break; sleep 0.1; done
for path in /api/health /api/auth/me; do
  echo "== $path"
  wrk -t1 -c64 -d10s "http://127.0.0.1:$port$path" | grep -E 'Latency|Requests/sec'
done
