#!/usr/bin/env bash
# lumibl without a rotation table beside it: the first run builds one in the
# user's cache folder and says so, later runs reuse it silently, and a
# damaged cached table is built again.
set -euo pipefail
exe=$1
libdir=$2
work=$3
rm -rf "$work"
mkdir -p "$work/bin" "$work/lib"
# A copy of the tool and the library in a folder without share/lumImage.
cp "$exe" "$work/bin/lumibl"
cp -P "$libdir"/liblumImage.so* "$work/lib/"
export LD_LIBRARY_PATH="$work/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export XDG_CACHE_HOME="$work/cache"
table="$work/cache/lumImage/rotations.txt"
bake() {
  "$work/bin/lumibl" bake -o "$work/out" --brdf lambert --no-preview 2>"$work/err" >"$work/out.txt"
}

bake
grep -q "building one in $table" "$work/err" || { cat "$work/err"; exit 1; }
test -s "$table"
grep -q "wrote $work/out/sunset-1024.lambert.exr" "$work/out.txt"

bake
if grep -q "building" "$work/err"; then cat "$work/err"; exit 1; fi

head -c 1000 "$table" >"$table.cut" && mv "$table.cut" "$table"
bake
grep -q "damaged rotation table" "$work/err" || { cat "$work/err"; exit 1; }
test "$(wc -c <"$table")" -gt 1000000

# Five numbers of one row changed: the table is whole but not a rotation
# table, and is built again.
row=$(($(grep -n '^5 40$' "$table" | head -n 1 | cut -d: -f1) + 1))
original=$(sed -n "${row}p" "$table")
awk -v row="$row" 'NR == row { for (i = 1; i <= 5; ++i) $i += 0.05 } { print }' "$table" >"$table.bad"
mv "$table.bad" "$table"
bake
grep -q "damaged rotation table" "$work/err" || { cat "$work/err"; exit 1; }
test "$(sed -n "${row}p" "$table")" = "$original"
echo "table cache ok"
