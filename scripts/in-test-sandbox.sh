#!/usr/bin/env bash
# Runs a command where the tests expect to be: a private network namespace with only
# loopback (servers may listen on ports 25 and 110 without touching the machine), host
# names for the TLS tests in a private /etc/hosts, a private D-Bus session with an
# unlocked gnome-keyring, and a throw-away HOME.
set -euo pipefail
if [ "${VP_IN_SANDBOX:-}" != 1 ]; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  exec "${sudo[@]}" env VP_IN_SANDBOX=1 "PATH=$PATH" unshare --net --pid --mount --fork --kill-child "$0" "$@"
fi
ip link set lo up
export HOME=$(mktemp -d)
trap 'rm -rf "$HOME"' EXIT
# Servers that must not count a client as local listen on 127.0.0.2; these names point
# there. The bind mount lives in this mount namespace only (unshare makes it private).
if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink /proc/1/ns/mnt)" ]; then
  echo "in-test-sandbox: not in a private mount namespace; /etc/hosts left alone" >&2
  exit 1
fi
{ cat /etc/hosts; echo "127.0.0.2 mail.postvane.test other.postvane.test"; } >"$HOME/hosts"
mount --bind "$HOME/hosts" /etc/hosts
unset DISPLAY WAYLAND_DISPLAY
exec dbus-run-session -- sh -c '
  export XDG_RUNTIME_DIR=$(mktemp -d)
  eval "$(printf "\n" | gnome-keyring-daemon --unlock --components=secrets)"
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  "$@"' sh "$@"
