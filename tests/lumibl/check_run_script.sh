#!/usr/bin/env bash
# scripts/run.sh as a new user meets it: the build's output stays in the
# build folder's build.log, the user sees the bake's lines and one closing
# line naming the folder; a failing build shows its whole log and fails.
# Runs a copy of scripts/ in a scratch checkout whose cmake is a stand-in (it
# prints a build's worth of lines) and whose build folder holds the real
# lumibl, with every Debian package reported present.
set -euo pipefail
source=$1
exe=$2
work=$3
rm -rf "$work"
mkdir -p "$work/repo/scripts" "$work/bin" "$work/repo/build/tools/lumibl"
cp "$source"/scripts/{run.sh,build.sh,install-deps.sh} "$work/repo/scripts/"
ln -s "$exe" "$work/repo/build/tools/lumibl/lumibl"
cat >"$work/bin/cmake" <<'STUB'
#!/usr/bin/env bash
for i in $(seq 1 76); do echo "[ $i%] Building CXX object stand-in-$i.o"; done
if [[ -n "${STUB_BUILD_FAILS:-}" && "$*" == *--build* ]]; then
  echo "stand-in.cpp:1: error: the build failed here" >&2
  exit 2
fi
STUB
printf '#!/bin/sh\necho "install ok installed"\n' >"$work/bin/dpkg-query"
chmod +x "$work/bin/cmake" "$work/bin/dpkg-query"
export PATH="$work/bin:$PATH" XDG_CACHE_HOME="$work/cache"
unset LUMIMAGE_BUILD_DIR

fail() { echo "check_run_script: $*" >&2; echo "--- output:" >&2; cat "$work/out.txt" >&2; exit 1; }

bash "$work/repo/scripts/run.sh" --brdf lambert >"$work/out.txt" 2>&1 || fail "run.sh failed"
grep -q "Building CXX" "$work/out.txt" && fail "the build's lines were shown"
grep -q "stand-in-76" "$work/repo/build/build.log" || fail "no build log in build/build.log"
lines=$(wc -l <"$work/out.txt")
[[ $lines -le 8 ]] || fail "$lines lines printed"
grep -qx "wrote out/sunset-1024.irradiance.json" "$work/out.txt" || fail "no wrote line"
last=$(tail -n 1 "$work/out.txt")
[[ $last == "lumImage: baked 3 files into $work/repo/out/ with build/tools/lumibl/lumibl"* ]] ||
  fail "last line: $last"
test -s "$work/repo/out/sunset-1024.lambert.exr" || fail "no map in out/"

rm -rf "$work/repo/out"
if STUB_BUILD_FAILS=1 bash "$work/repo/scripts/run.sh" >"$work/out.txt" 2>&1; then
  fail "run.sh succeeded after a failed build"
fi
grep -q "stand-in-76" "$work/out.txt" || fail "the failed build's log was not shown"
grep -q "error: the build failed here" "$work/out.txt" || fail "the build's error was not shown"
tail -n 1 "$work/out.txt" | grep -q "^lumImage: the build failed" || fail "no closing line"
test ! -e "$work/repo/out" || fail "a bake ran after a failed build"
echo "check_run_script: ok"
