#!/bin/sh
# Runs one of Debian's OBEX servers on TCP port 650 with an inward radio bridge to it, in a network
# namespace of their own:
#   unshare --user --map-root-user --net --pid --fork --kill-child -- obex_server_beside_bridge.sh SERVER FOLDER BRIDGE ARGS...
# SERVER is obexftpd (serving FOLDER) or obex_tcp (receiving pushed objects into FOLDER, started
# again after each connection). Both listen on TCP port 650 whatever they are told; obexftpd serves
# one connection and keeps the port afterwards, so each run gets a loopback of its own. The bridge's lines go to standard output once
# the server listens; the server's talk goes to standard error. SIGTERM ends both.
set -eu
server=$1
folder=$2
shift 2
if ! command -v "$server" >/dev/null 2>&1; then
  echo "$server is not installed (tools/setup installs the obexftp and openobex-apps packages)" >&2
  exit 127
fi
ip link set lo up
# Listening on port 650 (hex 028A) in state LISTEN (0A).
listening() { cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | grep -q ':028A [0:]* 0A'; }
case $server in
  obexftpd) obexftpd -v -c "$folder" -n 650 </dev/null >&2 & ;;
  # obex_tcp ends after one connection, or after 10 s without one: it is started again each time,
  # and says "receiver listening" on standard output once it listens.
  obex_tcp)
    (cd "$folder" && while :; do
      obex_tcp </dev/null >&2 &
      receiver=$!
      until listening || ! kill -0 $receiver 2>/dev/null; do sleep 0.02; done
      echo "receiver listening"
      wait $receiver || true
    done) &
    ;;
  *) echo "unknown server $server" >&2; exit 2 ;;
esac
daemon=$!
bridge=
trap 'kill $daemon $bridge 2>/dev/null; wait; exit 0' TERM INT
until listening; do
  if ! kill -0 $daemon 2>/dev/null; then
    echo "$server ended before it listened" >&2
    exit 1
  fi
  sleep 0.05
done
"$@" &
bridge=$!
wait $bridge
