#!/usr/bin/env bash
# Checks the Debian package a build of the debian layout made (preset linux-x86_64-deb)
# as a user meets it: lintian, then dpkg -i on this machine, the installed programs
# from PATH and the LV2 plug-ins without LV2_PATH, a file filtered through both, and
# dpkg -r leaving nothing behind. Needs root (dpkg); installs and removes the package
# "filter", holding a lock so that two runs on one machine take turns.
#
#   packaging/check_deb.sh BUILD_DIR      e.g. build/linux-x86_64-deb
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: check_deb.sh BUILD_DIR}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
deb="$build/packages/filter_${version}_${arch}.deb"
bundle=/usr/lib/$triplet/lv2/filter.lv2
private=/usr/lib/$triplet/filter

failures=0
pass() { echo "ok    $*"; }
fail() { echo "FAIL  $*"; failures=$((failures + 1)); }
check() {  # description, command...
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

[ -n "$version" ] || { echo "no project version in $build/CMakeCache.txt" >&2; exit 2; }
[ -f "$deb" ] || { echo "no package $deb (cmake --build --preset linux-x86_64-deb)" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "check_deb.sh installs the package: run it as root" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/filter-deb-check.XXXXXX")
installing=0
cleanup() {  # whatever stopped the run: the package does not stay installed
  if [ "$installing" = 1 ] && dpkg-query -W -f='${Status}' filter 2>/dev/null | grep -q ' installed$'; then
    dpkg -r filter >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# lv2ls and friends also search ~/.lv2: an empty home shows only the system folders.
export HOME=$work/home
mkdir -p "$HOME"
unset LV2_PATH

# ---- The package as a file.
lintian_out=$work/lintian.txt
if lintian --fail-on error "$deb" >"$lintian_out" 2>&1; then
  pass "lintian: no errors ($(grep -c '^[WI]:' "$lintian_out" || true) warnings and notes)"
else
  fail "lintian:"; cat "$lintian_out"
fi
contents=$work/contents.txt
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$contents"
for f in /usr/bin/filterhost "$private/libFilter.so" "$private/libheadlessui.so" \
         "$private/libfilterhost_tags.so" \
         "$bundle/manifest.ttl" "$bundle/filter.ttl" "$bundle/filter_lv2.so" \
         /usr/share/man/man1/filterhost.1.gz /usr/share/bash-completion/completions/filterhost \
         /usr/share/doc/filter/copyright; do
  check "holds $f" grep -qx -- "$f" "$contents"
done
depends=$(dpkg-deb -f "$deb" Depends)
check "depends on libsndfile ($depends)" grep -q 'libsndfile1' <<<"$depends"

# ---- Installed. One run at a time on this machine.
exec 9>"${TMPDIR:-/tmp}/filter-deb-check.lock"
flock 9
installing=1
for attempt in $(seq 1 60); do  # dpkg's own lock: another engineer's apt-get
  if dpkg -i "$deb" >"$work/dpkg-i.txt" 2>&1; then break; fi
  if ! grep -q 'lock' "$work/dpkg-i.txt"; then cat "$work/dpkg-i.txt"; break; fi
  sleep 10
done
check "dpkg -i" bash -c "dpkg-query -W -f='\${Status}' filter | grep -qx 'install ok installed'"
installed=$work/installed.txt
dpkg -L filter >"$installed"

check "filterhost is /usr/bin/filterhost on PATH" [ "$(command -v filterhost)" = /usr/bin/filterhost ]
check "filterhost --version says $version" [ "$(filterhost --version)" = "filterhost $version" ]
runpath=$(readelf -d /usr/bin/filterhost | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
check "filterhost finds its libraries through RUNPATH ($runpath)" \
  [ "$runpath" = "\$ORIGIN/../lib/$triplet/filter" ]
check "the man page is filterhost $version's" \
  bash -c "zcat /usr/share/man/man1/filterhost.1.gz | grep -q '^\.TH FILTERHOST 1 .*\"filterhost $version\"'"
check "the Turtle states version $version" bash -c "
  minor=\$(echo $version | cut -d. -f2) micro=\$(echo $version | cut -d. -f3)
  [ \$(grep -c \"lv2:minorVersion \$minor ;\" $bundle/filter.ttl) -eq 2 ] &&
  [ \$(grep -c \"lv2:microVersion \$micro ;\" $bundle/filter.ttl) -eq 2 ]"
complete_words() {  # words... : what the installed completion offers for the last word
  bash -c 'source /usr/share/bash-completion/completions/filterhost
           COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _filterhost; echo "${COMPREPLY[*]}"' \
    completion "$@"
}
check "bash completion: filterhost pro -> process" [ "$(complete_words filterhost pro)" = process ]
check "bash completion: filterhost taps --ra -> --rate" \
  [ "$(complete_words filterhost taps --ra)" = --rate ]

lv2ls >"$work/lv2ls.txt" 2>&1 || true
check "lv2ls lists urn:firfilter:lv2:mono without LV2_PATH" grep -qx 'urn:firfilter:lv2:mono' "$work/lv2ls.txt"
check "lv2ls lists urn:firfilter:lv2:stereo without LV2_PATH" grep -qx 'urn:firfilter:lv2:stereo' "$work/lv2ls.txt"
check "lv2info finds the mono plug-in in $bundle" \
  bash -c "lv2info urn:firfilter:lv2:mono | grep -q 'file://$bundle/filter_lv2.so'"

# A file through the installed filterhost and the installed LV2 plug-in: the demo's
# input as 32-bit float, a 1 kHz low-pass in both (the demo's 50 Hz tone passes);
# lv2apply writes the plug-in's causal stream, as filterhost does with --no-compensate.
cd "$work"
check "filterhost demo writes filterhost-demo/input.wav" \
  bash -c 'filterhost demo >demo.txt && [ -s filterhost-demo/input.wav ]'
sox -V1 filterhost-demo/input.wav -e floating-point -b 32 in.wav
check "filterhost process" \
  filterhost -q process in.wav host.wav --no-compensate --set "Low Freq [Hz]=1000"
# Tags go through the tag library module beside the plug-in, found through RUNPATH.
sox -V1 in.wav --comment "TITLE=Installed" tagged.flac
check "filterhost keeps the tags (its tag module loads)" bash -c \
  'filterhost -q process tagged.flac tagged.wav 2>err.txt && [ ! -s err.txt ] &&
   grep -q Installed tagged.wav'
check "lv2apply through the installed plug-in" \
  lv2apply -i in.wav -o lv2.wav -c filter_type 0 -c low_freq 1000 urn:firfilter:lv2:mono
peak() { sox -V1 "$@" -n stat 2>&1 | awk '/^Maximum amplitude/ {print $3}'; }
if [ -s host.wav ] && [ -s lv2.wav ]; then
  signal=$(peak lv2.wav)
  difference=$(peak -m -v 1 lv2.wav -v -1 host.wav)
  check "lv2apply's output is filterhost's (peak $signal, largest difference $difference)" \
    awk -v s="$signal" -v d="$difference" 'BEGIN { exit !(s > 0.1 && d < 2e-6) }'
fi
# The README's filterhost examples, as written, with the installed program.
mkdir -p "$work/readme" && cd "$work/readme"
awk '/^## filterhost$/ { on = 1; next } on && /^With the Debian package/ { exit } on && /^    /' \
  "$source_dir/README.md" | sed -e 's/^    //' -e 's|dist/linux-x86_64/bin/filterhost|filterhost|g' \
  >examples.sh
status=0
bash -e examples.sh >examples.txt 2>&1 || { status=$?; cat examples.txt; }
check "the README's $(grep -c '^filterhost\|^sox\|^cat' examples.sh) filterhost examples run with the installed filterhost" \
  [ "$status" -eq 0 ]
cd "$work"
check "filterhost validate from the install tree counts allocations" \
  bash -c 'filterhost validate --strictness 1 | grep -q "^PASS  no allocation per block"'
cd /

# ---- Removed: nothing of it is left.
dpkg -r filter >"$work/dpkg-r.txt" 2>&1 || cat "$work/dpkg-r.txt"
check "dpkg -r: not installed" \
  bash -c "! dpkg-query -W -f='\${Status}' filter 2>/dev/null | grep -q ' installed\$'"
left=""
while read -r f; do
  [ -e "$f" ] || continue
  [ -d "$f" ] && [ -n "$(ls -A "$f")" ] && continue  # a shared folder with others' files
  [ -d "$f" ] && case "$f" in /usr | /usr/bin | /usr/lib | /usr/lib/$triplet | /usr/share | \
                  /usr/share/doc | /usr/share/man | /usr/share/man/man1 | \
                  /usr/share/bash-completion | /usr/share/bash-completion/completions | \
                  /usr/lib/$triplet/lv2 | /.) continue ;; esac
  left+=" $f"
done <"$installed"
check "nothing left of the package's files${left:+:$left}" [ -z "$left" ]
check "filterhost is gone from PATH" bash -c '! command -v filterhost >/dev/null'
check "lv2ls lists no Filter plug-in" bash -c '! lv2ls 2>/dev/null | grep -q firfilter'
flock -u 9

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) of $deb failed"
  exit 1
fi
echo "all checks of $deb passed"
