#!/usr/bin/env bash
# A share on 127.0.0.1 mounted as the desktop mounts it: GVfs in a D-Bus session of its own,
# reached through gvfsd-fuse. Usage: gvfs_share.sh BASE PORT [smb|dav], as root, BASE an empty
# folder of the caller's; smb (the default) is served by Samba, dav by rclone's WebDAV server.
# Prints "mounted PATH" (the share's folder under the FUSE bridge) or "failed WHY", then holds
# the mount until its standard input ends (the test closes it, or dies); then it ends every
# process it started and undoes the mount, whatever happened.
set -u
base=${1%/} port=$2 kind=${3:-smb}
run=$base/run xdg=$base/xdg
case $kind in
  smb) location="smb://127.0.0.1:$port/share" ;;
  dav) location="dav://127.0.0.1:$port/" ;;
  *) echo "failed no share of kind $kind"; exit 1 ;;
esac
export XDG_RUNTIME_DIR=$xdg DBUS_SESSION_BUS_ADDRESS=unix:path=$run/bus
unset DISPLAY WAYLAND_DISPLAY

pids=()
cleanup() {
  trap - EXIT INT TERM
  gio mount -u "$location" >/dev/null 2>&1
  # The daemons' children (gvfsd-fuse, gvfsd-smb, smbd's per-connection ones) are in the
  # process groups of the ones started here.
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null; done
  for _ in $(seq 50); do
    alive=0
    for pid in "${pids[@]}"; do kill -0 -- "-$pid" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null; done
  wait 2>/dev/null
  if grep -qF " $xdg/gvfs " /proc/self/mounts; then
    fusermount3 -u -z "$xdg/gvfs" 2>/dev/null || umount -l "$xdg/gvfs" 2>/dev/null
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() { echo "failed $*"; exit 1; }

mkdir -p "$run" "$xdg" "$base/share" || fail "no folders"
chmod 0700 "$xdg"

if [ "$kind" = dav ]; then
  # No configuration file, no login: anyone on 127.0.0.1 may read and write the folder.
  setsid rclone serve webdav "$base/share" --addr "127.0.0.1:$port" --config "$base/rclone.conf" \
    </dev/null >"$base/rclone.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
else
mkdir -p "$base/samba"/{private,lock,state,cache,pid,ncalrpc} || fail "no folders"
cat > "$base/smb.conf" <<EOF
[global]
  smb ports = $port
  interfaces = 127.0.0.1
  bind interfaces only = yes
  private dir = $base/samba/private
  lock directory = $base/samba/lock
  state directory = $base/samba/state
  cache directory = $base/samba/cache
  pid directory = $base/samba/pid
  ncalrpc dir = $base/samba/ncalrpc
  log file = $base/samba/log
  map to guest = Bad User
  guest account = root
  load printers = no
  disable spoolss = yes
  server role = standalone server
[share]
  path = $base/share
  read only = no
  guest ok = yes
  guest only = yes
EOF

# Each daemon leads a process group of its own, so its children go with it.
setsid smbd --foreground --no-process-group -s "$base/smb.conf" </dev/null >"$base/samba/out" 2>&1 &
pids+=($!)
fi
setsid dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" </dev/null >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$run/bus" ] && break; sleep 0.1; done
[ -S "$run/bus" ] || fail "dbus-daemon made no bus"
setsid /usr/libexec/gvfsd --replace </dev/null >"$base/gvfsd.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -qF " $xdg/gvfs " /proc/self/mounts && break; sleep 0.1; done
grep -qF " $xdg/gvfs " /proc/self/mounts || fail "gvfsd-fuse mounted nothing"

# Guests are let in as root, the user the test runs as.
mounted=""
case $kind in
  smb) pattern="*share=share" ;;
  dav) pattern="dav:host=127.0.0.1*port=$port*" ;;
esac
for _ in $(seq 20); do
  if gio mount -a "$location" </dev/null >"$base/gio.out" 2>&1; then
    for _ in $(seq 50); do
      mounted=$(ls -d "$xdg/gvfs/"$pattern 2>/dev/null | head -1)
      [ -n "$mounted" ] && break
      sleep 0.1
    done
    break
  fi
  sleep 0.5
done
[ -n "$mounted" ] || fail "gio mount: $(tr '\n' ' ' <"$base/gio.out")"
echo "mounted $mounted"
# Held until the test lets go.
cat >/dev/null
