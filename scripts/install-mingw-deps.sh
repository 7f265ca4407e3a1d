#!/usr/bin/env bash
# Cross-builds the two C libraries the engine needs for Windows and that Debian does not ship for mingw-w64:
# OpenSSL and libmaxminddb, both static, from Debian's own source packages (apt checks them against the signed
# Sources index). They go to /opt/kelmora-mingw/<openssl>-<maxminddb>, outside any clone, and
# /opt/kelmora-mingw/current points at the finished build. A second run finds the stamp and does nothing.
#
#   KELMORA_MINGW_ROOT   where the builds go (default /opt/kelmora-mingw)
set -euo pipefail

root=${KELMORA_MINGW_ROOT:-/opt/kelmora-mingw}
# Raise this when the build options below change, so that machines with an older build rebuild.
recipe=2
stamp_name=kelmora-mingw.stamp

if [ -f "$root/current/$stamp_name" ] && grep -qx "recipe $recipe" "$root/current/$stamp_name"; then
    echo "install-mingw-deps: $(readlink "$root/current") present"
    exit 0
fi

if [ "$(id -u)" -ne 0 ] && [ ! -w "$(dirname "$root")" ] && [ ! -w "$root" ]; then
    exec sudo --preserve-env=KELMORA_MINGW_ROOT bash "$0" "$@"
fi

host=x86_64-w64-mingw32
cc=$host-gcc-posix
command -v "$cc" >/dev/null || { echo "install-mingw-deps: $cc is missing (run install-deps.sh)" >&2; exit 1; }

mkdir -p "$root"
# One build at a time; a second caller waits and then finds the stamp.
exec 9>"$root/.lock"
flock 9
if [ -f "$root/current/$stamp_name" ] && grep -qx "recipe $recipe" "$root/current/$stamp_name"; then
    echo "install-mingw-deps: $(readlink "$root/current") present"
    exit 0
fi

work=$(mktemp -d /var/tmp/kelmora-mingw.XXXXXX)
trap 'rm -rf "$work" "$root/.stage.$$"' EXIT
chmod 755 "$work"

# Debian's source index for the release this machine runs, in a private apt state folder.
source "$(dirname "$0")/debian-sources.sh"
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
debian_sources "$work" "$codename"
openssl_tarball=$(fetch_orig openssl)
maxminddb_tarball=$(fetch_orig libmaxminddb)
openssl_version=$(basename "$openssl_tarball" | sed -E 's/^openssl_(.*)\.orig\.tar\..*$/\1/')
maxminddb_version=$(basename "$maxminddb_tarball" | sed -E 's/^libmaxminddb_(.*)\.orig\.tar\..*$/\1/')
prefix="$root/$openssl_version-$maxminddb_version"

if [ ! -f "$prefix/$stamp_name" ] || ! grep -qx "recipe $recipe" "$prefix/$stamp_name"; then
    mkdir -p "$work/build"
    tar -xf "$openssl_tarball" -C "$work/build"
    tar -xf "$maxminddb_tarball" -C "$work/build"
    # Everything is installed under $stage first (on the prefix's own file system) and renamed into place at the
    # end, so an interrupted run never leaves a half-filled prefix behind.
    stage="$root/.stage.$$"

    echo "install-mingw-deps: building OpenSSL $openssl_version"
    started=$SECONDS
    (
        cd "$work/build/openssl-$openssl_version"
        # The cross prefix is put in front of every tool name, so the posix-thread compiler is "gcc-posix".
        # no-atexit: OpenSSL would register its clean-up with the C runtime of the process rather than the DLL's,
        # so it ran at process end while the engine's threads still use OpenSSL, or after the DLL was unloaded.
        ./Configure mingw64 no-shared no-module no-dso no-tests no-atexit \
            --cross-compile-prefix=$host- CC=gcc-posix \
            --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" >"$work/openssl-configure.log"
        make -j2 build_libs >"$work/openssl-build.log" 2>&1 || { tail -40 "$work/openssl-build.log" >&2; exit 1; }
        make install_dev DESTDIR="$stage" >"$work/openssl-install.log" 2>&1 ||
            { tail -40 "$work/openssl-install.log" >&2; exit 1; }
    )
    echo "install-mingw-deps: OpenSSL built in $((SECONDS - started)) s"

    echo "install-mingw-deps: building libmaxminddb $maxminddb_version"
    source_dir="$work/build/libmaxminddb-$maxminddb_version"
    cmake -S "$source_dir" -B "$work/build/maxminddb" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 -DCMAKE_C_COMPILER="$cc" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF >"$work/maxminddb-configure.log"
    cmake --build "$work/build/maxminddb" --target maxminddb >"$work/maxminddb-build.log"
    install -D -m 644 "$work/build/maxminddb/libmaxminddb.a" "$stage$prefix/lib/libmaxminddb.a"
    install -m 644 "$source_dir/include/maxminddb.h" "$source_dir/include/maxminddb_config.h" "$stage$prefix/include/"

    printf 'recipe %s\nopenssl %s\nlibmaxminddb %s\n' "$recipe" "$openssl_version" "$maxminddb_version" \
        >"$stage$prefix/$stamp_name"
    rm -rf "$prefix"
    mv -T "$stage$prefix" "$prefix"
fi

ln -sfn "$(basename "$prefix")" "$root/current.new"
mv -T "$root/current.new" "$root/current"
echo "install-mingw-deps: $prefix ready"
