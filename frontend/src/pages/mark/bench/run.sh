#!/usr/bin/env bash
# Main-thread time of the mark page in headless Chromium: 300 rows added at
# once, then a batch's 1,500 progress events. Build the page first.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
port=${1:-4175}
profile=$(mktemp -d)
node "$here/../shots/serve.mjs" "$port" "$here/bench-shell.js" > "$profile/result" & server=$!
sleep 0.5
chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync --user-data-dir="$profile/p" --window-size=1280,820 \
  "http://127.0.0.1:$port/#/tools/mark" >/dev/null 2>&1 & browser=$!
wait $server || true
kill $browser 2>/dev/null || true
wait $browser 2>/dev/null || true
cat "$profile/result"
rm -rf "$profile"
