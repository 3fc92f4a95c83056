#!/bin/sh
# filterhost.exe with file names outside any ANSI code page: the plug-in loaded from such
# a folder, a demo written into it, a file filtered from it into another such name, a
# state saved there, and the program run from there with its plug-in beside it. Arguments: the emulator, filterhost.exe, Filter.dll, a scratch folder.
set -u
run=$1 exe=$2 dll=$3 scratch=$4
dir="$scratch/Ünïcødé 音"
rm -rf "$scratch"
mkdir -p "$dir" || exit 1
cp "$dll" "$dir/Fïlter.dll" || exit 1
fail() { echo "FAILED: $*"; exit 1; }
"$run" "$exe" --plugin "$dir/Fïlter.dll" demo -q --out "$dir/démo" || fail "demo"
[ -s "$dir/démo/input.wav" ] || fail "the demo wrote no input.wav"
"$run" "$exe" --plugin "$dir/Fïlter.dll" process "$dir/démo/input.wav" "$dir/fïltered 音.wav" \
  --state-out "$dir/stäte.bin" || fail "process"
[ -s "$dir/fïltered 音.wav" ] || fail "no filtered file"
[ "$(wc -c < "$dir/stäte.bin")" -eq 306 ] || fail "no state"
# The program in such a folder finds the plug-in beside itself.
cp "$exe" "$dir/filterhost.exe" && cp "$dll" "$dir/Filter.dll" || exit 1
"$run" "$dir/filterhost.exe" -q process "$dir/démo/input.wav" "$dir/bésidé.wav" || fail "beside"
[ -s "$dir/bésidé.wav" ] || fail "no file from the program beside its plug-in"
# A message names the file as it was typed.
msg=$("$run" "$exe" --plugin "$dir/Fïlter.dll" process "$dir/nö such.wav" "$dir/x.wav" 2>&1)
case $msg in *"nö such.wav"*) ;; *) fail "the message does not name the file: $msg" ;; esac
rm -rf "$scratch"
echo "non-ASCII paths: passed"
