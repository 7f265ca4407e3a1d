#!/usr/bin/env bash
# A packed Qt tree is put in place only when its checksum, its stamp's recipe and version, and the root it was built
# for all fit; any other seed is ignored with one line and leaves the root as it was.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/qt-seed.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

pack() { # name recipe version built-for-root [checksum-override]
    local name=$1 recipe=$2 version=$3 built_for=$4 sum=${5:-}
    local tree="$work/trees/$name"
    mkdir -p "$tree/$version/mingw/lib/cmake/Qt6"
    printf 'recipe %s\nqt %s\n' "$recipe" "$version" >"$tree/$version/kelmora-qt.stamp"
    echo "set(__qt_platform_initial_qt_host_path \"$built_for/$version/host\")" \
        >"$tree/$version/mingw/lib/cmake/Qt6/Qt6Dependencies.cmake"
    mkdir -p "$work/seeds/$name"
    local file="$work/seeds/$name/kelmora-qt-6.8.2-recipe1.tar.zst"
    tar -C "$tree" -cf - "$version" | zstd -q >"$file"
    [ -n "$sum" ] || sum=$(sha256sum "$file" | awk '{ print $1 }')
    echo "$sum  $(basename "$file")" >"$file.sha256"
    echo "$file"
}

# case: seed name | expected outcome (restored or the words of its one line)
root="$work/root"
cases=(
    "good|restored"
    "bad-checksum|SHA-256 does not match"
    "other-recipe|not of recipe 1"
    "other-version|not of recipe 1 and Qt 6.8.2"
    "other-root|another root"
    "missing|no seed of Qt 6.8.2 recipe 1"
)
pack good 1 6.8.2 "$root" >/dev/null
pack bad-checksum 1 6.8.2 "$root" 0000000000000000000000000000000000000000000000000000000000000000 >/dev/null
pack other-recipe 2 6.8.2 "$root" >/dev/null
pack other-version 1 6.8.3 "$root" >/dev/null
pack other-root 1 6.8.2 /elsewhere >/dev/null
mkdir -p "$work/seeds/missing"

for entry in "${cases[@]}"; do
    name=${entry%%|*} expected=${entry#*|}
    rm -rf "$root"
    mkdir -p "$root"
    # The seed is handed over as its folder, as CI does.
    set +e
    output=$(qt_seed_restore "$work/seeds/$name" "$root" 6.8.2 1 kelmora-qt.stamp)
    status=$?
    set -e
    lines=$(printf '%s\n' "$output" | grep -c .)
    [ "$lines" -eq 1 ] || fail "$name: $lines lines of output: $output"
    if [ "$expected" = restored ]; then
        [ $status -eq 0 ] || fail "$name: refused: $output"
        [ "$(readlink "$root/current")" = 6.8.2 ] || fail "$name: current does not point at 6.8.2"
        grep -qx "recipe 1" "$root/current/kelmora-qt.stamp" || fail "$name: no stamp under current"
    else
        [ $status -ne 0 ] || fail "$name: accepted"
        [[ $output == *"$expected"* ]] || fail "$name: said \"$output\", expected \"$expected\""
        [ -z "$(ls -A "$root")" ] || fail "$name: left $(ls -A "$root" | tr '\n' ' ')in the root"
    fi
done

# A seed named as a file works as well as its folder.
rm -rf "$root" && mkdir -p "$root"
qt_seed_restore "$work/seeds/good/kelmora-qt-6.8.2-recipe1.tar.zst" "$root" 6.8.2 1 kelmora-qt.stamp >/dev/null ||
    fail "the seed named as a file was refused"

if [ $failures -eq 0 ]; then
    echo "qt-seed: ${#cases[@]} cases and the file form passed"
else
    exit 1
fi
