#!/bin/sh
# check-install.sh BUILD_DIR PROGRAM_DIR BIN_DIR DATA_DIR (the last three relative to the prefix):
# installs into a scratch prefix and checks what a desktop needs.
set -eu
build=$1
lib=$2
bin=$3
share=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/usr"
cmake --install "$build" --prefix "$prefix" > "$scratch/install.log"
fail() { echo "FAIL: $*" >&2; exit 1; }
for file in "$bin/quillmarch" "$lib/quillmarch" "$lib/quillmarch-sync" "$lib/Pane0.so" "$lib/Pane8.so" \
    "$lib/Postbridge.so" "$lib/QuillmarchFetch.so" "$lib/QuillmarchXlsx.so" "$lib/QuillmarchCore.so" "$lib/QuillmarchUi.so" \
    "$lib/QuillmarchExport.so" "$lib/QuillmarchClients.so" "$lib/QuillmarchMailEdit.so" "$lib/bakdb/Quillmarch.db" "$lib/quillmarch.svg" \
    "$share/applications/quillmarch.desktop" "$share/icons/hicolor/scalable/apps/quillmarch.svg" \
    "$share/metainfo/io.quillmarch.Quillmarch.metainfo.xml"; do
    [ -e "$prefix/$file" ] || fail "$file not installed"
done
[ -x "$prefix/$bin/quillmarch" ] || fail "the launcher is not executable"
grep -q "^program='$prefix/$lib'\$" "$prefix/$bin/quillmarch" || fail "the launcher names another program folder"
desktop-file-validate "$prefix/$share/applications/quillmarch.desktop" || fail "desktop entry"
appstreamcli validate --no-net "$prefix/$share/metainfo/io.quillmarch.Quillmarch.metainfo.xml" || fail "AppStream metadata"
grep -q '<release version="[0-9]' "$prefix/$share/metainfo/io.quillmarch.Quillmarch.metainfo.xml" || fail "release version"

# The launcher: a folder of the user's own with links to the program files and a writable
# copy of the template database; the program started from there runs until stopped.
home="$scratch/home"
mkdir -p "$home"
status=0
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" QUILLMARCH_HOME= timeout 10 "$prefix/$bin/quillmarch" \
    > "$scratch/run.log" 2>&1 || status=$?
[ "$status" -eq 124 ] || { cat "$scratch/run.log" >&2; fail "the program ended by itself ($status)"; }
user="$home/data/quillmarch"
[ -L "$user/Pane0.so" ] || fail "no link to the pages in $user"
[ -f "$user/bakdb/Quillmarch.db" ] && [ ! -L "$user/bakdb" ] || fail "no copy of the template database"
[ -w "$user/bakdb/Quillmarch.db" ] || fail "the template copy is not writable"
echo "install checked"
