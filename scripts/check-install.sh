#!/usr/bin/env bash
# Checks the program as a user gets it, from a build folder: the installed menu entry
# and metadata validate, the Debian package passes lintian, and the installed
# executable, started from an empty folder, brings up its main window in its own
# working folder. Needs no network; the start runs in the test sandbox.
#   check-install.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "check-install: $*" >&2
  exit 1
}

# Runs a command and shows what it said only when it fails.
quietly() {
  local said
  said=$("$@" 2>&1) || { printf '%s\n' "$said" >&2; fail "failed: $*"; }
}

# Starts BINARY from an empty folder under Qt's offscreen platform and waits until its
# main window has been shown: showing it makes "Incoming" and "Outgoing" in FOLDER.
expect_start() { # expect_start BINARY FOLDER [VAR=VALUE...]
  local binary=$1 folder=$2 start pid
  shift 2
  start=$(mktemp -d)
  (cd "$start" && exec env -u VELMORA_HOME "$@" QT_QPA_PLATFORM=offscreen "$binary") &
  pid=$!
  for _ in $(seq 200); do
    [ -d "$folder/Incoming" ] && [ -d "$folder/Outgoing" ] && break
    kill -0 "$pid" 2>/dev/null || fail "$binary ended before its main window came up"
    sleep 0.05
  done
  [ -d "$folder/Incoming" ] && [ -d "$folder/Outgoing" ] || fail "no main window within 10 s ($folder)"
  [ -f "$folder/pvsetup.ini" ] || fail "no settings file in $folder"
  kill -0 "$pid" 2>/dev/null || fail "$binary ended after its main window came up"
  [ -z "$(ls -A "$start")" ] || fail "files left in the folder it was started from: $(ls -A "$start")"
  kill "$pid"
  wait "$pid" || true
  rm -rf "$start"
}

if [ "${1:-}" = --start ]; then
  # Inside the sandbox: HOME is a fresh folder of its own.
  binary=$2
  expect_start "$binary" "$HOME/VelmoraPostvane"
  expect_start "$binary" "$HOME/chosen/folder" "VELMORA_HOME=$HOME/chosen/folder"
  exit 0
fi

build=$(cd "${1:?usage: check-install.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

DESTDIR=$work/root cmake --install "$build" --prefix /usr >/dev/null
share=$work/root/usr/share
quietly desktop-file-validate "$share"/applications/*.desktop
# validate-tree also checks that the metadata's desktop entry and icon are there.
quietly appstreamcli validate-tree --no-net "$work/root/usr"
id=$(basename "$share"/applications/*.desktop .desktop)
for icon in 48x48/apps/$id.png 256x256/apps/$id.png scalable/apps/$id.svg; do
  [ -s "$share/icons/hicolor/$icon" ] || fail "missing icon $icon"
done

quietly cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package"
# Warnings are shown; only errors fail the check.
report=$(lintian --fail-on error "$work"/package/*.deb 2>&1) || { printf '%s\n' "$report"; fail "lintian found errors"; }
printf '%s\n' "$report" | grep -v -e '^$' -e 'running with root privileges' || true

"$root/scripts/in-test-sandbox.sh" "$root/scripts/check-install.sh" --start "$work/root/usr/bin/velmora-postvane"
echo "check-install: installed tree, package and start are fine"
