#!/usr/bin/env bash
# Builds a library of 100,000 photos and measures the visitor's listing pages
# the gallery and the popular page over HTTP with wrk (64 connections). Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build --target vantoriod vt_library_bench >/dev/null
dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$dir"' EXIT
build/bench/vt_library_bench --make-db "$dir/photos.db"
port=${PORT:-18182}
env -i PATH="$PATH" DB_PATH="$dir/photos.db" HTTP_ADDR="127.0.0.1:$port" \
  SESSION_SECRET="$(head -c 48 /dev/urandom | base64 | tr -d '\n')" \
  S3_ENDPOINT=http://127.0.0.1:9 S3_PUBLIC_KEY_ID=k S3_PUBLIC_SECRET=s S3_PUBLIC_BUCKET=p \
  S3_PRIVATE_KEY_ID=k S3_PRIVATE_SECRET=s S3_PRIVATE_BUCKET=q PUBLIC_IMAGE_BASE_URL=http://img.test \
  build/cmd/vantoriod >/dev/null 2>"$dir/log" &
pid=$!
for _ in $(seq 1 100); do curl -fsS "http://127.0.0.1:$port/api/health" >/dev/null 2>&1 && break; sleep 0.1; done
deep=$(sqlite3 "$dir/photos.db" "SELECT id FROM photos WHERE privacy = 'public' ORDER BY taken_at DESC, id DESC LIMIT 1 OFFSET 60000")
cursor=$(printf '%s' "$deep" | base64 | tr '+/' '-_' | tr -d '=')
bytes=$(curl -s "http://127.0.0.1:$port/api/photos?limit=50" | wc -c)
echo "first page: $bytes bytes"
for path in "/api/photos?limit=50" "/api/photos?limit=50&cursor=$cursor" "/api/photos/gallery" "/api/photos/popular" "/api/photos/popular?window=all_time&include_flickr=true" "/api/cameras" "/sitemap-photos/1.xml"; do
  echo "== $path"
  wrk -t1 -c64 -d10s --latency "http://127.0.0.1:$port$path" | grep -E 'Requests/sec|  99%|  50%'
done
