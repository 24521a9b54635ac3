#!/usr/bin/env bash
# Screenshots of the mark page in headless Chromium, before, during and after
# a batch in both themes: src/pages/mark/shots/out/*.png (build first).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
port=${1:-4174}
width=${WIDTH:-1280}
mkdir -p "$here/out"
node "$here/../../../../shots/serve.mjs" "$port" "$here/mark-shell.js" & server=$!
trap 'kill $server' EXIT
sleep 0.5
shot() {
  local name=$1 query=$2 profile
  profile=$(mktemp -d)
  chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$profile" --hide-scrollbars \
    --window-size="$width,820" --virtual-time-budget=4000 --screenshot="$here/out/$name.png" \
    "http://127.0.0.1:$port/?$query#/tools/mark" >/dev/null 2>&1
  rm -rf "$profile"
}
if [ -n "${EXTRA:-}" ]; then
  shot empty-help-dark "empty&help"
  shot reject-noffmpeg-light "reject&no-ffmpeg&light"
  shot after-narrow-dark "after"
  exit 0
fi
for theme in dark light; do
  t=''; [ "$theme" = light ] && t='&light'
  shot "before-$theme" "before$t"
  shot "during-$theme" "during$t"
  shot "after-$theme" "after$t"
done
