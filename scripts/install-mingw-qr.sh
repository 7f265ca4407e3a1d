# Cross-builds the two QR code libraries of the Windows program, which Debian does not ship for mingw-w64:
# libqrencode (drawing a code; a DLL, as it is under the LGPL like Qt) and quirc (reading codes; small plain C,
# QR codes only, ISC licence, linked statically), from the upstream tarballs of Debian's own source packages,
# checked against the SHA-256 that the signed Sources index gives: libqrencode from bookworm, quirc 1.2 from sid
# (bookworm and trixie have no quirc). Where quirc's tarball is not served, libqrencode is built alone (the
# Windows program then has no QR import) and each later run tries again. They go to
# /opt/kelmora-mingw-qr/<qrencode>-quirc<quirc>, outside any clone, and /opt/kelmora-mingw-qr/current points at
# the finished build, which cmake/toolchain-mingw64-qt.cmake finds. A second run finds the stamp and does
# nothing. About 2 minutes on 2 cores.
#
#   KELMORA_MINGW_QR_ROOT   where the builds go (default /opt/kelmora-mingw-qr); scripts/package-windows and the
#                           toolchain file read the same variable
set -euo pipefail

root=${KELMORA_MINGW_QR_ROOT:-/opt/kelmora-mingw-qr}
# Raise this when the build options below change, so that machines with an older build rebuild.
recipe=3
stamp_name=kelmora-mingw-qr.stamp

# Finished: a build of this recipe with both libraries.
finished() {
    [ -f "$root/current/$stamp_name" ] && grep -qx "recipe $recipe" "$root/current/$stamp_name" &&
        ! grep -qx "quirc none" "$root/current/$stamp_name"
}
if finished; then
    echo "install-mingw-qr: $(readlink "$root/current") present"
    exit 0
fi

if [ "$(id -u)" -ne 0 ] && [ ! -w "$(dirname "$root")" ] && [ ! -w "$root" ]; then
    exec sudo --preserve-env=KELMORA_MINGW_QR_ROOT bash "$0" "$@"
fi

host=x86_64-w64-mingw32
for tool in $host-gcc-posix $host-g++-posix cmake ninja; do
    command -v "$tool" >/dev/null || { echo "install-mingw-qr: $tool is missing (run install-deps.sh)" >&2; exit 1; }
done

mkdir -p "$root"
# One build at a time; a second caller waits and then finds the stamp.
exec 9>"$root/.lock"
flock 9
if finished; then
    echo "install-mingw-qr: $(readlink "$root/current") present"
    exit 0
fi

work=$(mktemp -d /var/tmp/kelmora-mingw-qr.XXXXXX)
trap 'rm -rf "$work" "$root/.stage.$$"' EXIT
chmod 755 "$work"

# Debian's source index of bookworm and sid, in a private apt state folder.
source "$(dirname "$0")/debian-sources.sh"
debian_sources "$work" bookworm sid
qrencode_tarball=$(fetch_orig qrencode/bookworm) || { echo "install-mingw-qr: the qrencode sources are not served" >&2; exit 1; }
qrencode_version=$(basename "$qrencode_tarball" | sed -E 's/^qrencode_(.*)\.orig\.tar\..*$/\1/')
# Without quirc the Windows program draws codes but has no QR import; a later run tries again.
quirc_version=none
if quirc_tarball=$(fetch_orig quirc/sid); then
    quirc_version=$(basename "$quirc_tarball" | sed -E 's/^quirc_(.*)\.orig\.tar\..*$/\1/')
else
    echo "install-mingw-qr: the quirc sources are not served: building libqrencode alone" >&2
    if [ -f "$root/current/$stamp_name" ] && grep -qx "recipe $recipe" "$root/current/$stamp_name"; then
        echo "install-mingw-qr: $(readlink "$root/current") kept"
        exit 0
    fi
fi
prefix="$root/$qrencode_version-quirc$quirc_version"

top_folder() { tar -tf "$1" | sed -n 1p | cut -d/ -f1; }

if [ ! -f "$prefix/$stamp_name" ] || ! grep -qx "recipe $recipe" "$prefix/$stamp_name"; then
    mkdir -p "$work/build"
    tar -xf "$qrencode_tarball" -C "$work/build"
    [ "$quirc_version" = none ] || tar -xf "$quirc_tarball" -C "$work/build"
    # Everything is installed under $stage first (on the prefix's own file system) and renamed into place at the
    # end, so an interrupted run never leaves a half-filled prefix behind.
    stage="$root/.stage.$$"
    cross=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64
        -DCMAKE_C_COMPILER=$host-gcc-posix -DCMAKE_CXX_COMPILER=$host-g++-posix -DCMAKE_RC_COMPILER=$host-windres
        -DCMAKE_INSTALL_PREFIX="$prefix")

    build_one() { # name source options...: configures, builds and installs one library into the stage
        local name=$1 source=$2 started=$SECONDS
        shift 2
        echo "install-mingw-qr: building $name"
        cmake -S "$source" -B "$work/build/$name-build" "${cross[@]}" "$@" >"$work/$name-configure.log" 2>&1 ||
            { tail -40 "$work/$name-configure.log" >&2; exit 1; }
        cmake --build "$work/build/$name-build" >"$work/$name-build.log" 2>&1 ||
            { tail -40 "$work/$name-build.log" >&2; exit 1; }
        DESTDIR="$stage" cmake --install "$work/build/$name-build" >"$work/$name-install.log" 2>&1 ||
            { tail -40 "$work/$name-install.log" >&2; exit 1; }
        echo "install-mingw-qr: $name built in $((SECONDS - started)) s"
    }
    qrencode_src="$work/build/$(top_folder "$qrencode_tarball")"
    build_one qrencode "$qrencode_src" -DBUILD_SHARED_LIBS=ON -DWITH_TOOLS=OFF -DWITHOUT_PNG=ON -DWITH_TESTS=OFF
    # Its project installs the DLL beside the import library; the package takes DLLs from bin/.
    dll=$(find "$stage$prefix" -name '*qrencode*.dll' | head -1)
    [ -f "$stage$prefix/include/qrencode.h" ] && [ -n "$dll" ] ||
        { echo "install-mingw-qr: libqrencode was not installed" >&2; exit 1; }
    [ "$dll" = "$stage$prefix/bin/$(basename "$dll")" ] || install -D -m 755 "$dll" "$stage$prefix/bin/$(basename "$dll")"
    [ "$dll" = "$stage$prefix/bin/$(basename "$dll")" ] || rm -f "$dll"
    install -D -m 644 "$qrencode_src/COPYING" "$stage$prefix/licenses/libqrencode/COPYING"
    if [ "$quirc_version" != none ]; then
        # quirc's own Makefile builds for the host; its library is four C files, compiled here as its Makefile does.
        echo "install-mingw-qr: building quirc"
        quirc_src="$work/build/$(top_folder "$quirc_tarball")"
        mkdir -p "$work/build/quirc-build"
        for source in decode identify quirc version_db; do
            $host-gcc-posix -O2 -Wall -fstack-protector-strong -D_FORTIFY_SOURCE=2 -I"$quirc_src/lib" \
                -c "$quirc_src/lib/$source.c" -o "$work/build/quirc-build/$source.o"
        done
        install -d "$stage$prefix/lib" "$stage$prefix/include"
        $host-ar rcs "$stage$prefix/lib/libquirc.a" "$work/build/quirc-build"/*.o
        install -m 644 "$quirc_src/lib/quirc.h" "$stage$prefix/include/quirc.h"
        install -D -m 644 "$quirc_src/LICENSE" "$stage$prefix/licenses/quirc/LICENSE"
    fi

    printf 'recipe %s\nqrencode %s\nquirc %s\n' "$recipe" "$qrencode_version" "$quirc_version" \
        >"$stage$prefix/$stamp_name"
    rm -rf "$prefix"
    mv -T "$stage$prefix" "$prefix"
fi

ln -sfn "$(basename "$prefix")" "$root/current.new"
mv -T "$root/current.new" "$root/current"
echo "install-mingw-qr: $prefix ready"
