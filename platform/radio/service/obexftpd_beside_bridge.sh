#!/bin/sh
# Runs Debian's obexftpd with an inward radio bridge to it, in a network namespace of their own:
#   unshare --user --map-root-user --net --pid --fork --kill-child -- obexftpd_beside_bridge.sh FOLDER BRIDGE ARGS...
# obexftpd listens on TCP port 650 whatever port -n names, serves one connection and keeps the port
# afterwards, so each run gets a loopback of its own. The bridge's lines go to standard output once
# obexftpd listens; obexftpd's talk goes to standard error. SIGTERM ends both.
set -eu
folder=$1
shift
if ! command -v obexftpd >/dev/null 2>&1; then
  echo "obexftpd is not installed (tools/setup installs the obexftp package)" >&2
  exit 127
fi
ip link set lo up
obexftpd -v -c "$folder" -n 650 </dev/null >&2 &
daemon=$!
bridge=
trap 'kill $daemon $bridge 2>/dev/null; wait; exit 0' TERM INT
# Listening on port 650 (hex 028A) in state LISTEN (0A).
until cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | grep -q ':028A [0:]* 0A'; do
  if ! kill -0 $daemon 2>/dev/null; then
    echo "obexftpd ended before it listened" >&2
    exit 1
  fi
  sleep 0.05
done
"$@" &
bridge=$!
wait $bridge
