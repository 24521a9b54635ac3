#!/usr/bin/env bash
# Screenshots of the built page in headless Chromium: shots/out/*.png
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-4173}
mkdir -p shots/out
node shots/serve.mjs "$port" & server=$!
trap 'kill $server' EXIT
sleep 0.5
shot() {
  local name=$1 query=$2 route=$3 profile
  profile=$(mktemp -d)
  chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$profile" --hide-scrollbars \
    --window-size=1120,780 --virtual-time-budget=3000 --screenshot="shots/out/$name.png" \
    "http://127.0.0.1:$port/?$query#$route" >/dev/null 2>&1
  rm -rf "$profile"
}
shot login-dark '' /login
shot login-light light /login
shot home-dark signed-in /
shot home-light signed-in\&light /
shot home-no-exiftool signed-in\&no-exiftool /tools/mark
shot home-info-fails signed-in\&light\&info-fails /tools/transcode
