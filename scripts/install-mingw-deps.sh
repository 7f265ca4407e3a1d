#!/usr/bin/env bash
# Cross-builds the C libraries the engine needs for Windows and that Debian does not ship for mingw-w64 as static
# libraries: OpenSSL, libmaxminddb, zlib, brotli and zstd for compressed certificates, and nghttp2 for the HTTP/2
# transports, all static, from Debian's own source packages (apt checks them against the signed Sources index).
# They go to /opt/kelmora-mingw/<openssl>-<maxminddb>-<brotli>-<zlib>-<zstd>-<nghttp2>, outside any clone, and
# /opt/kelmora-mingw/current points at the finished build. A second run finds the stamp and does nothing.
#
#   KELMORA_MINGW_ROOT   where the builds go (default /opt/kelmora-mingw)
set -euo pipefail

root=${KELMORA_MINGW_ROOT:-/opt/kelmora-mingw}
# Raise this when the build options below change, so that machines with an older build rebuild.
recipe=4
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
brotli_tarball=$(fetch_orig brotli)
zlib_tarball=$(fetch_orig zlib)
zstd_tarball=$(fetch_orig libzstd)
nghttp2_tarball=$(fetch_orig nghttp2)
maxminddb_version=$(basename "$maxminddb_tarball" | sed -E 's/^libmaxminddb_(.*)\.orig\.tar\..*$/\1/')
brotli_version=$(basename "$brotli_tarball" | sed -E 's/^brotli_(.*)\.orig\.tar\..*$/\1/')
# Debian's zlib tarball is repacked (1.2.13.dfsg); its folder inside keeps that name.
zlib_version=$(basename "$zlib_tarball" | sed -E 's/^zlib_(.*)\.orig\.tar\..*$/\1/')
zstd_version=$(basename "$zstd_tarball" | sed -E 's/^libzstd_(.*)\.orig\.tar\..*$/\1/')
nghttp2_version=$(basename "$nghttp2_tarball" | sed -E 's/^nghttp2_(.*)\.orig\.tar\..*$/\1/')
prefix="$root/$openssl_version-$maxminddb_version-$brotli_version-$zlib_version-$zstd_version-$nghttp2_version"

if [ ! -f "$prefix/$stamp_name" ] || ! grep -qx "recipe $recipe" "$prefix/$stamp_name"; then
    mkdir -p "$work/build"
    tar -xf "$openssl_tarball" -C "$work/build"
    tar -xf "$maxminddb_tarball" -C "$work/build"
    tar -xf "$brotli_tarball" -C "$work/build"
    tar -xf "$zlib_tarball" -C "$work/build"
    mkdir -p "$work/build/zstd"
    tar -xf "$zstd_tarball" -C "$work/build/zstd" --strip-components=1
    mkdir -p "$work/build/nghttp2"
    tar -xf "$nghttp2_tarball" -C "$work/build/nghttp2" --strip-components=1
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

    # Only brotli's decoder is used: the engine decompresses what servers send and compresses nothing.
    echo "install-mingw-deps: building brotli $brotli_version"
    source_dir="$work/build/brotli-$brotli_version"
    cmake -S "$source_dir" -B "$work/build/brotli" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 -DCMAKE_C_COMPILER="$cc" \
        -DBUILD_TESTING=OFF >"$work/brotli-configure.log" 2>&1
    cmake --build "$work/build/brotli" --target brotlidec-static brotlicommon-static >"$work/brotli-build.log"
    install -D -m 644 "$work/build/brotli/libbrotlidec-static.a" "$stage$prefix/lib/libbrotlidec.a"
    install -m 644 "$work/build/brotli/libbrotlicommon-static.a" "$stage$prefix/lib/libbrotlicommon.a"
    install -d "$stage$prefix/include/brotli"
    install -m 644 "$source_dir"/c/include/brotli/*.h "$stage$prefix/include/brotli/"

    echo "install-mingw-deps: building zlib $zlib_version"
    source_dir="$work/build/zlib-$zlib_version"
    cmake -S "$source_dir" -B "$work/build/zlib" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 -DCMAKE_C_COMPILER="$cc" \
        -DCMAKE_RC_COMPILER=$host-windres >"$work/zlib-configure.log" 2>&1
    cmake --build "$work/build/zlib" --target zlibstatic >"$work/zlib-build.log"
    # The static library is libzlibstatic.a under mingw-w64; CMake's FindZLIB looks for libz.a.
    install -m 644 "$work/build/zlib/libzlibstatic.a" "$stage$prefix/lib/libz.a"
    install -m 644 "$source_dir/zlib.h" "$work/build/zlib/zconf.h" "$stage$prefix/include/"

    # The library alone: no programs, no legacy formats, no threads (a certificate is decompressed in one go).
    echo "install-mingw-deps: building zstd $zstd_version"
    source_dir="$work/build/zstd"
    cmake -S "$source_dir/build/cmake" -B "$work/build/zstd-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 -DCMAKE_C_COMPILER="$cc" \
        -DCMAKE_CXX_COMPILER=$host-g++-posix -DCMAKE_RC_COMPILER=$host-windres -DZSTD_BUILD_PROGRAMS=OFF \
        -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_LEGACY_SUPPORT=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF \
        >"$work/zstd-configure.log" 2>&1
    cmake --build "$work/build/zstd-build" --target libzstd_static >"$work/zstd-build.log"
    install -m 644 "$work/build/zstd-build/lib/libzstd.a" "$stage$prefix/lib/libzstd.a"
    install -m 644 "$source_dir/lib/zstd.h" "$source_dir/lib/zstd_errors.h" "$stage$prefix/include/"

    # The library alone (no programs, no Python or C++ bindings); users define NGHTTP2_STATICLIB.
    echo "install-mingw-deps: building nghttp2 $nghttp2_version"
    source_dir="$work/build/nghttp2"
    cmake -S "$source_dir" -B "$work/build/nghttp2-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 -DCMAKE_C_COMPILER="$cc" \
        -DCMAKE_CXX_COMPILER=$host-g++-posix -DCMAKE_RC_COMPILER=$host-windres -DENABLE_LIB_ONLY=ON \
        -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF \
        >"$work/nghttp2-configure.log" 2>&1 || { tail -40 "$work/nghttp2-configure.log" >&2; exit 1; }
    cmake --build "$work/build/nghttp2-build" --target nghttp2_static >"$work/nghttp2-build.log"
    install -m 644 "$(find "$work/build/nghttp2-build/lib" -name 'libnghttp2*.a' | head -1)" "$stage$prefix/lib/libnghttp2.a"
    install -d "$stage$prefix/include/nghttp2"
    install -m 644 "$source_dir/lib/includes/nghttp2/nghttp2.h" \
        "$work/build/nghttp2-build/lib/includes/nghttp2/nghttp2ver.h" "$stage$prefix/include/nghttp2/"

    printf 'recipe %s\nopenssl %s\nlibmaxminddb %s\nbrotli %s\nzlib %s\nzstd %s\nnghttp2 %s\n' "$recipe" \
        "$openssl_version" "$maxminddb_version" "$brotli_version" "$zlib_version" "$zstd_version" "$nghttp2_version" \
        >"$stage$prefix/$stamp_name"
    rm -rf "$prefix"
    mv -T "$stage$prefix" "$prefix"
fi

ln -sfn "$(basename "$prefix")" "$root/current.new"
mv -T "$root/current.new" "$root/current"
echo "install-mingw-deps: $prefix ready"
