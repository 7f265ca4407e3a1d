# Sourced by install-mingw-qt.sh: puts a Qt tree that the script built before (on another machine of this kind)
# in place of a build.
#
#   qt_seed_restore SEED ROOT VERSION RECIPE STAMP
#     SEED is the packed tree (<version>/ at its top, zstd-compressed tar) with its SHA-256 in SEED.sha256, or a
#     folder holding kelmora-qt-VERSION-recipeRECIPE.tar.zst. The tree is unpacked beside ROOT/VERSION, its stamp
#     checked against RECIPE and VERSION, renamed into place, and ROOT/current pointed at it. Returns 1 with one
#     line on standard output when the seed does not fit, leaving ROOT as it was.

qt_seed_restore() {
    local seed=$1 root=$2 version=$3 recipe=$4 stamp=$5
    local me=install-mingw-qt expected actual stage
    if [ -d "$seed" ]; then
        seed="$seed/kelmora-qt-$version-recipe$recipe.tar.zst"
        [ -f "$seed" ] || { echo "$me: no seed of Qt $version recipe $recipe in $(dirname "$seed"); building"; return 1; }
    fi
    [ -f "$seed" ] || { echo "$me: seed $seed ignored: no such file; building"; return 1; }
    [ -f "$seed.sha256" ] || { echo "$me: seed $seed ignored: no $seed.sha256 beside it; building"; return 1; }
    expected=$(awk 'NR == 1 { print $1 }' "$seed.sha256")
    actual=$(sha256sum "$seed" | awk '{ print $1 }')
    [ -n "$expected" ] && [ "$actual" = "$expected" ] ||
        { echo "$me: seed $seed ignored: its SHA-256 does not match $seed.sha256; building"; return 1; }
    # The tree's CMake files name the root it was built under, so it is valid there alone. Unpacking happens
    # beside the final place, on the same file system, so the rename below is atomic.
    mkdir -p "$root"
    stage=$(mktemp -d "$root/.seed.XXXXXX")
    if ! zstd -dcq "$seed" | tar -C "$stage" -xf - 2>/dev/null; then
        rm -rf "$stage"
        echo "$me: seed $seed ignored: it does not unpack; building"
        return 1
    fi
    if ! grep -qx "recipe $recipe" "$stage/$version/$stamp" 2>/dev/null ||
        ! grep -qx "qt $version" "$stage/$version/$stamp"; then
        rm -rf "$stage"
        echo "$me: seed $seed ignored: its stamp is not of recipe $recipe and Qt $version; building"
        return 1
    fi
    if ! grep -rqsF "$root/$version/" "$stage/$version/mingw/lib/cmake/Qt6/Qt6Dependencies.cmake"; then
        rm -rf "$stage"
        echo "$me: seed $seed ignored: it was built for another root than $root; building"
        return 1
    fi
    rm -rf "$root/$version"
    mv -T "$stage/$version" "$root/$version"
    rm -rf "$stage"
    ln -sfn "$version" "$root/current.new"
    mv -T "$root/current.new" "$root/current"
    echo "install-mingw-qt: $root/$version restored from $seed"
}
