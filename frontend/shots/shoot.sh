#!/usr/bin/env bash
# Screenshots of the built page in headless Chromium on the stand-in shell: shots/out/*.png
# (build first). Usage: shots/shoot.sh [port] [name-filter]; WIDTH and HEIGHT set the window.
set -euo pipefail
cd "$(dirname "$0")/.."
port=${1:-4173}
only=${2:-}
width=${WIDTH:-1120}
height=${HEIGHT:-780}
mkdir -p shots/out
node shots/serve.mjs "$port" & server=$!
trap 'kill $server' EXIT
sleep 0.5
shot() {
  local name=$1 query=$2 route=$3 profile
  [[ -n $only && $name != *$only* ]] && return 0
  profile=$(mktemp -d)
  chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$profile" --hide-scrollbars \
    --window-size="$width,$height" --virtual-time-budget=4000 --screenshot="shots/out/$name.png" \
    "http://127.0.0.1:$port/?$query#$route" >/dev/null 2>&1
  rm -rf "$profile"
}
shot login-dark '' /login
shot login-light light /login
shot home-dark signed-in /
shot home-light signed-in\&light /
shot home-no-exiftool signed-in\&no-exiftool /tools/mark
shot home-info-fails signed-in\&light\&info-fails /tools/transcode
for theme in dark light; do
  t=''; [ "$theme" = light ] && t='&light'
  shot "mark-before-$theme" "signed-in&files$t" /tools/mark
  shot "mark-during-$theme" "signed-in&files&run&hold$t" /tools/mark
  shot "mark-after-$theme" "signed-in&files&run$t" /tools/mark
done
for theme in dark light; do
  t=''; [ "$theme" = light ] && t='&light'
  shot "inspect-cards-$theme" "signed-in&files$t" /tools/inspect
  shot "inspect-open-$theme" "signed-in&files&open$t" /tools/inspect
  shot "transcode-before-$theme" "signed-in&files$t" /tools/transcode
  shot "transcode-during-$theme" "signed-in&files&run&hold$t" /tools/transcode
  shot "transcode-after-$theme" "signed-in&files&run$t" /tools/transcode
done
shot inspect-reject-light signed-in\&files\&reject\&light /tools/inspect
shot transcode-no-ffmpeg-dark signed-in\&files\&no-ffmpeg /tools/transcode
shot mark-empty-help-dark signed-in\&help /tools/mark
shot mark-reject-noffmpeg-light signed-in\&files\&reject\&no-ffmpeg\&light /tools/mark
