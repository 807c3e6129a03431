#!/usr/bin/env bash
# The test store servers of the Windows tests, on 127.0.0.1 (the Windows
# programs under Wine can't start and stop a Unix server themselves):
#   store_servers.sh start DIR   one plain server and one https server with
#                                the "localhost" test certificate, serving
#                                DIR/root; each writes its base address to
#                                DIR/<plain|tls>.base
#   store_servers.sh stop DIR    stops them
# "start" also lays the download tests' link traps, which Wine can't make
# itself (its CreateSymbolicLinkW makes nothing): DIR/link-trap/Local is a
# data folder's parent whose downloads/trap.part and trap.kvpack are Unix
# links to DIR/link-trap/target, and DIR/link-trap-folder/Local one whose
# downloads folder is a link to DIR/link-trap-folder/outside.
set -euo pipefail
action="$1"
dir="$2"
source_dir="$(cd "$(dirname "$0")/../../.." && pwd)"

stop() {
  for pid_file in "$dir"/*.pid; do
    [ -e "$pid_file" ] || continue
    kill "$(cat "$pid_file")" 2>/dev/null || true
    rm -f "$pid_file"
  done
  rm -f "$dir"/*.base
}

start_one() {
  local name="$1"
  shift
  /usr/bin/python3 "$source_dir/tools/store-server/store_server.py" \
    --root "$dir/root" "$@" >"$dir/$name.out" 2>"$dir/$name.err" </dev/null &
  echo $! >"$dir/$name.pid"
  for _ in $(seq 100); do
    if [ -s "$dir/$name.out" ]; then
      head -n 1 "$dir/$name.out" >"$dir/$name.base"
      return 0
    fi
    sleep 0.1
  done
  echo "the $name test store server did not start:" >&2
  cat "$dir/$name.err" >&2
  return 1
}

case "$action" in
  start)
    mkdir -p "$dir/root"
    stop
    data="$source_dir/native/tests/store/data"
    start_one plain
    trap="$dir/link-trap"
    rm -rf "$trap" "$dir/link-trap-folder"
    mkdir -p "$trap/Local/Kestrova/downloads"
    printf precious >"$trap/target"
    ln -s "$trap/target" "$trap/Local/Kestrova/downloads/trap.part"
    ln -s "$trap/target" "$trap/Local/Kestrova/downloads/trap.kvpack"
    mkdir -p "$dir/link-trap-folder/Local/Kestrova" "$dir/link-trap-folder/outside"
    ln -s "$dir/link-trap-folder/outside" \
      "$dir/link-trap-folder/Local/Kestrova/downloads"
    start_one tls --tls-cert "$data/localhost_cert.pem" \
      --tls-key "$data/localhost_key.pem"
    ;;
  stop) stop ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
