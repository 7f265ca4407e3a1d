#!/usr/bin/env bash
# Builds Qt 6.8.2 for Windows (mingw-w64, shared, release) and the libraries Kelmora's Windows program needs
# beside it (QCoro, SQLite), from Debian's source packages: apt downloads the upstream tarballs and this script
# checks each one against the SHA-256 that the signed Sources index gives.
#
#   <root>/<version>/host    Qt 6.8.2 host tools (moc, rcc, uic, qmlcachegen, ...), built natively: a cross build
#                            needs host tools of its own version, and Debian 12 ships 6.4.2
#   <root>/<version>/mingw   the Windows Qt (Core, Gui, Widgets, Network, Qml, Quick, Controls Basic, Dialogs,
#                            Layouts, Shapes), QCoro and SQLite
#   <root>/current           points at a finished build; a second run finds its stamp and does nothing
#
# The shader baker qsb (Qt Shader Tools) is served only as 6.4.2; its output is a versioned format that Qt 6.8
# reads, so the host tools get a small CMake package that runs Debian's qsb with the 6.4.2 macros, taught the
# two keywords 6.8's Qt Quick passes to them. Without qsb, Qt Quick would be left out without an error.
#
# The build folders stay under <root>/.build until the end, so a run that was stopped resumes where it stopped.
# Nothing counts as built before the stamp is written and `current` moved. About 2½ hours on 2 cores (host qtbase, host qtdeclarative, Windows qtbase and qtdeclarative about 35 minutes each).
#
#   KELMORA_MINGW_QT_ROOT   where the builds go (default /opt/kelmora-qt)
#   KELMORA_MINGW_QT_JOBS   parallel jobs (default: the number of cores)
#   KELMORA_MINGW_QT_SEED   a tree this script built before, packed as <root>/<version> with
#                           `tar -C <root> -cf - <version> | zstd`, with its SHA-256 in <file>.sha256 beside it; or a
#                           folder holding kelmora-qt-<version>-recipe<recipe>.tar.zst. A seed of this recipe and
#                           version is unpacked instead of building; any other is ignored with one line.
set -euo pipefail

root=${KELMORA_MINGW_QT_ROOT:-/opt/kelmora-qt}
# Raise this when the build options below change, so that machines with an older build rebuild.
recipe=1
qt_version=6.8.2
stamp_name=kelmora-qt.stamp
jobs=${KELMORA_MINGW_QT_JOBS:-$(nproc)}

finished() { [ -f "$root/current/$stamp_name" ] && grep -qx "recipe $recipe" "$root/current/$stamp_name"; }
if finished; then
    echo "install-mingw-qt: $(readlink -f "$root/current") present"
    exit 0
fi

if [ "$(id -u)" -ne 0 ] && [ ! -w "$(dirname "$root")" ] && [ ! -w "$root" ]; then
    exec sudo --preserve-env=KELMORA_MINGW_QT_ROOT,KELMORA_MINGW_QT_JOBS,KELMORA_MINGW_QT_SEED bash "$0" "$@"
fi

target=x86_64-w64-mingw32
for tool in $target-gcc-posix $target-g++-posix cmake ninja /usr/lib/qt6/bin/qsb; do
    command -v "$tool" >/dev/null || { echo "install-mingw-qt: $tool is missing (run install-deps.sh)" >&2; exit 1; }
done

mkdir -p "$root"
# One build at a time; a second caller waits and then finds the stamp.
exec 9>"$root/.lock"
flock 9
if finished; then
    echo "install-mingw-qt: $(readlink -f "$root/current") present"
    exit 0
fi

prefix="$root/$qt_version"

if [ -n "${KELMORA_MINGW_QT_SEED:-}" ]; then
    source "$(dirname "$0")/qt-seed.sh"
    if qt_seed_restore "$KELMORA_MINGW_QT_SEED" "$root" "$qt_version" "$recipe" "$stamp_name"; then
        exit 0
    fi
fi

host="$prefix/host"
mingw="$prefix/mingw"
build="$root/.build"
logs="$build/logs"
mkdir -p "$build/src" "$build/apt/lists/partial" "$logs"

step_done() { [ -f "$build/$1.done" ] && grep -qx "recipe $recipe" "$build/$1.done"; }
mark_done() { echo "recipe $recipe" >"$build/$1.done"; }
run_logged() { # name command...: the command's output goes to a log; its tail is shown when it fails
    local name=$1
    shift
    local started=$SECONDS
    echo "install-mingw-qt: $name"
    if ! "$@" >"$logs/$name.log" 2>&1; then
        tail -60 "$logs/$name.log" >&2
        echo "install-mingw-qt: $name failed (log: $logs/$name.log)" >&2
        exit 1
    fi
    echo "install-mingw-qt: $name took $((SECONDS - started)) s"
}

# --- sources --------------------------------------------------------------------------------------------------
source "$(dirname "$0")/debian-sources.sh"
debian_sources "$build" bookworm trixie
qtbase_tar=$(fetch_orig qt6-base/trixie)
qtdeclarative_tar=$(fetch_orig qt6-declarative/trixie)
qcoro_tar=$(fetch_orig qcoro/trixie)
sqlite_tar=$(fetch_orig sqlite3/bookworm)
for tarball in "$qtbase_tar" "$qtdeclarative_tar"; do
    grep -q "_$qt_version" <<<"$tarball" || { echo "install-mingw-qt: $tarball is not Qt $qt_version" >&2; exit 1; }
done

unpack() { # tarball: unpacks once into $build/src-x, prints the folder
    local top
    top=$(tar -tf "$1" | sed -n 1p | cut -d/ -f1)
    if [ ! -f "$build/src-x/$top/.unpacked" ]; then
        rm -rf "${build:?}/src-x/$top"
        mkdir -p "$build/src-x"
        tar -xf "$1" -C "$build/src-x"
        touch "$build/src-x/$top/.unpacked"
    fi
    echo "$build/src-x/$top"
}
qtbase_src=$(unpack "$qtbase_tar")
qtdeclarative_src=$(unpack "$qtdeclarative_tar")
qcoro_src=$(unpack "$qcoro_tar")
sqlite_src=$(unpack "$sqlite_tar")

# Qt's UI Automation bridge (accessibility in its Windows platform plugin) needs the provider interfaces of
# mingw-w64 11 or later; Debian 12's headers (10.0) lack them and name a parameter "new". The four UI Automation
# headers of trixie's mingw-w64 (declarations only: Qt loads the functions at run time) are put before the
# system headers for the platform plugins alone.
uia_headers=
if ! grep -q ISelectionProvider "/usr/$target/include/uiautomationcore.h"; then
    mingw_w64_tar=$(fetch_orig mingw-w64/trixie)
    uia_headers="$build/mingw-uia-headers"
    if [ ! -f "$uia_headers/.done" ]; then
        rm -rf "$uia_headers" && mkdir -p "$uia_headers"
        top=$(tar -tf "$mingw_w64_tar" | sed -n 1p | cut -d/ -f1)
        for header in uiautomation.h uiautomationclient.h uiautomationcore.h uiautomationcoreapi.h; do
            tar -xOf "$mingw_w64_tar" "$top/mingw-w64-headers/include/$header" >"$uia_headers/$header"
        done
        touch "$uia_headers/.done"
    fi
    # The Direct2D platform plugin compiles the same sources.
    for plugin in windows:QWindowsIntegrationPlugin direct2d:QWindowsDirect2DIntegrationPlugin; do
        plugin_cmake="$qtbase_src/src/plugins/platforms/${plugin%%:*}/CMakeLists.txt"
        grep -q KELMORA_UIA_HEADERS "$plugin_cmake" || cat >>"$plugin_cmake" <<CMAKE

if(MINGW AND QT_FEATURE_accessibility AND KELMORA_UIA_HEADERS)
    target_include_directories(${plugin#*:} BEFORE PRIVATE "\${KELMORA_UIA_HEADERS}")
endif()
CMAKE
    done
fi

# The host qtdeclarative is built without Qt Quick (it only runs the QML compilers for the Windows build), so it
# has none of the Quick-based developer tools (qmlscene, qmltime, qmlplugindump, qmltestrunner, qmleasing); a cross
# build looks for every tool it would build on the host and stops. The Windows build leaves them out: the program
# needs none of them.
declarative_tools="$qtdeclarative_src/tools/CMakeLists.txt"
if ! grep -q "kelmora: no Quick tools" "$declarative_tools"; then
    python3 - "$declarative_tools" <<'PY'
import sys
path = sys.argv[1]
text = open(path).read()
for condition in ("if(QT_BUILD_SHARED_LIBS AND TARGET Qt::Quick)",
                  "if(QT_BUILD_SHARED_LIBS\n            AND QT_FEATURE_process",
                  "if(TARGET Qt::QuickTest)",
                  "if(TARGET Qt::Quick\n            AND TARGET Qt::Widgets"):
    assert text.count(condition) == 1, condition
    text = text.replace(condition, condition.replace("if(", "if(NOT CMAKE_CROSSCOMPILING AND ", 1))
open(path, "w").write(text + "# kelmora: no Quick tools when cross-compiling\n")
PY
fi

# --- host tools -----------------------------------------------------------------------------------------------
if ! step_done host-qtbase; then
    mkdir -p "$build/host-qtbase"
    # Tools only: no Gui, so that the host build stays small; the target build finds moc, rcc, uic, ... here.
    (cd "$build/host-qtbase" && run_logged host-qtbase-configure "$qtbase_src/configure" -prefix "$host" \
        -release -nomake tests -nomake examples -no-gui -no-widgets -no-dbus -no-icu -no-glib -no-openssl \
        -no-feature-sql -no-feature-concurrent -no-feature-printsupport -qt-pcre -qt-zlib -qt-doubleconversion \
        -- -G Ninja)
    run_logged host-qtbase-build cmake --build "$build/host-qtbase" --parallel "$jobs"
    run_logged host-qtbase-install cmake --install "$build/host-qtbase"
    mark_done host-qtbase
fi

if ! step_done host-shadertools; then
    # Qt6ShaderToolsTools as the 6.8.2 build looks for it: the imported qsb, its version and its macros.
    dir="$host/lib/cmake/Qt6ShaderToolsTools"
    rm -rf "$dir"
    mkdir -p "$dir"
    macros=/usr/lib/x86_64-linux-gnu/cmake/Qt6ShaderToolsTools/Qt6ShaderToolsMacros.cmake
    [ -f "$macros" ] || { echo "install-mingw-qt: $macros is missing (qt6-shadertools-dev)" >&2; exit 1; }
    # MULTIVIEW asks for an extra variant for multiview (XR) rendering, which 6.4's qsb cannot make; ZORDER_LOC
    # names a uniform for the batched z-order, which only that variant uses. Both are accepted and not acted on.
    sed -e 's/"BATCHABLE;PRECOMPILE;/"BATCHABLE;MULTIVIEW;PRECOMPILE;/' -e 's/"PREFIX;BASE;/"PREFIX;BASE;ZORDER_LOC;/' \
        "$macros" >"$dir/Qt6ShaderToolsMacros.cmake"
    grep -q MULTIVIEW "$dir/Qt6ShaderToolsMacros.cmake" && grep -q ZORDER_LOC "$dir/Qt6ShaderToolsMacros.cmake" ||
        { echo "install-mingw-qt: the qsb macros did not take the 6.8 keywords" >&2; exit 1; }
    cat >"$dir/Qt6ShaderToolsToolsConfig.cmake" <<'EOF'
# Debian's qsb (Qt Shader Tools 6.4.2) as the host shader baker of this Qt build.
if(NOT TARGET Qt6::qsb)
    add_executable(Qt6::qsb IMPORTED)
    set_target_properties(Qt6::qsb PROPERTIES IMPORTED_LOCATION /usr/lib/qt6/bin/qsb)
endif()
if(NOT TARGET Qt::qsb)
    add_executable(Qt::qsb IMPORTED)
    set_target_properties(Qt::qsb PROPERTIES IMPORTED_LOCATION /usr/lib/qt6/bin/qsb)
endif()
set(Qt6ShaderToolsTools_FOUND TRUE)
include("${CMAKE_CURRENT_LIST_DIR}/Qt6ShaderToolsMacros.cmake")
EOF
    cat >"$dir/Qt6ShaderToolsToolsConfigVersion.cmake" <<EOF
set(PACKAGE_VERSION "$qt_version")
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
    set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
    set(PACKAGE_VERSION_COMPATIBLE TRUE)
    if(PACKAGE_FIND_VERSION STREQUAL PACKAGE_VERSION)
        set(PACKAGE_VERSION_EXACT TRUE)
    endif()
endif()
EOF
    mark_done host-shadertools
fi

if ! step_done host-qtdeclarative; then
    mkdir -p "$build/host-qtdeclarative"
    # Without Gui on the host, Qt Quick is not built here: only QtQml and the QML tools the target build runs.
    (cd "$build/host-qtdeclarative" && run_logged host-qtdeclarative-configure \
        "$host/bin/qt-configure-module" "$qtdeclarative_src")
    run_logged host-qtdeclarative-build cmake --build "$build/host-qtdeclarative" --parallel "$jobs"
    run_logged host-qtdeclarative-install cmake --install "$build/host-qtdeclarative"
    mark_done host-qtdeclarative
fi

# --- Windows --------------------------------------------------------------------------------------------------
toolchain="$build/mingw-toolchain.cmake"
cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $target-gcc-posix)
set(CMAKE_CXX_COMPILER $target-g++-posix)
set(CMAKE_RC_COMPILER $target-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$target "$mingw")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

# Qt compiles itself with -fstack-protector-strong; mingw-w64 (Debian 12) keeps __stack_chk_fail in libssp, which
# nothing links. The static archive goes at the end of every link line, after the usual system libraries.
std_libs="-lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32 -l:libssp.a"
link_args=("-DCMAKE_C_STANDARD_LIBRARIES=$std_libs" "-DCMAKE_CXX_STANDARD_LIBRARIES=$std_libs")

if ! step_done mingw-qtbase; then
    mkdir -p "$build/mingw-qtbase"
    # The dfsg tarball has no wintab header (tabletevent off). TLS through Windows' own schannel.
    # mingw-w64's g++ 12 stops with an internal error in its SEH unwind output on -fstack-clash-protection.
    # direct2d stays on: Qt 6.8's DirectWrite font database does not build without it.
    (cd "$build/mingw-qtbase" && run_logged mingw-qtbase-configure "$qtbase_src/configure" -prefix "$mingw" \
        -xplatform win32-g++ -device-option CROSS_COMPILE=$target- -qt-host-path "$host" \
        -release -shared -nomake tests -nomake examples -no-dbus -no-icu -no-feature-sql \
        -no-feature-printsupport -no-feature-concurrent -no-feature-vulkan -no-feature-tabletevent \
        -no-feature-stack_clash_protection -opengl desktop -schannel -no-openssl -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg \
        -qt-harfbuzz -qt-freetype -qt-doubleconversion \
        -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_HOST_PATH_CMAKE_DIR="$host/lib/cmake" "${link_args[@]}" \
           ${uia_headers:+"-DKELMORA_UIA_HEADERS=$uia_headers"})
    run_logged mingw-qtbase-build cmake --build "$build/mingw-qtbase" --parallel "$jobs"
    run_logged mingw-qtbase-install cmake --install "$build/mingw-qtbase"
    mark_done mingw-qtbase
fi

if ! step_done mingw-sqlite; then
    # The amalgamation, as the Linux build gets it from libsqlite3: one static library and its header.
    mkdir -p "$build/mingw-sqlite"
    amalgamation=$(find "$sqlite_src" -maxdepth 2 -name sqlite3.c | head -1)
    if [ -z "$amalgamation" ]; then
        (cd "$build/mingw-sqlite" && run_logged mingw-sqlite-amalgamation sh -c \
            "'$sqlite_src/configure' --disable-tcl >/dev/null && make sqlite3.c")
        amalgamation="$build/mingw-sqlite/sqlite3.c"
    fi
    run_logged mingw-sqlite-build $target-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 \
        -DSQLITE_OMIT_LOAD_EXTENSION -c "$amalgamation" -o "$build/mingw-sqlite/sqlite3.o"
    ar rcs "$build/mingw-sqlite/libsqlite3.a" "$build/mingw-sqlite/sqlite3.o"
    install -D -m 644 "$build/mingw-sqlite/libsqlite3.a" "$mingw/lib/libsqlite3.a"
    install -D -m 644 "$(dirname "$amalgamation")/sqlite3.h" "$mingw/include/sqlite3.h"
    mark_done mingw-sqlite
fi

# QCoro: the Core and Network parts, the only ones the program uses; they need qtbase alone.
if ! step_done mingw-qcoro; then
    run_logged mingw-qcoro-configure cmake -S "$qcoro_src" -B "$build/mingw-qcoro" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$mingw" \
        -DCMAKE_PREFIX_PATH="$mingw" -DQT_HOST_PATH="$host" -DQT_HOST_PATH_CMAKE_DIR="$host/lib/cmake" \
        -DUSE_QT_VERSION=6 -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DQCORO_BUILD_EXAMPLES=OFF \
        -DQCORO_WITH_QTDBUS=OFF -DQCORO_WITH_QTWEBSOCKETS=OFF -DQCORO_WITH_QTTEST=OFF \
        -DQCORO_WITH_QML=OFF -DQCORO_WITH_QTQUICK=OFF
    run_logged mingw-qcoro-build cmake --build "$build/mingw-qcoro" --parallel "$jobs"
    run_logged mingw-qcoro-install cmake --install "$build/mingw-qcoro"
    mark_done mingw-qcoro
fi

if ! step_done mingw-qtdeclarative; then
    mkdir -p "$build/mingw-qtdeclarative"
    # Controls: the Basic style only (the program sets it); the other styles are a third of the build.
    (cd "$build/mingw-qtdeclarative" && run_logged mingw-qtdeclarative-configure \
        "$mingw/bin/qt-configure-module" "$qtdeclarative_src" \
        -no-feature-quickcontrols2-fusion -no-feature-quickcontrols2-imagine -no-feature-quickcontrols2-material \
        -no-feature-quickcontrols2-universal -no-feature-quickcontrols2-fluentwinui3 \
        -no-feature-quickcontrols2-windows -no-feature-quick-particles -no-feature-qml-debug \
        -no-feature-qml-profiler -no-feature-qml-preview \
        -- -DQT_HOST_PATH_CMAKE_DIR="$host/lib/cmake" "${link_args[@]}")
    [ -d "$build/mingw-qtdeclarative/src/quick" ] ||
        { echo "install-mingw-qt: Qt Quick was left out of the Windows build (qsb not found)" >&2; exit 1; }
    run_logged mingw-qtdeclarative-build cmake --build "$build/mingw-qtdeclarative" --parallel "$jobs"
    run_logged mingw-qtdeclarative-install cmake --install "$build/mingw-qtdeclarative"
    for module in Qt6Quick.dll Qt6QuickControls2.dll qml/QtQuick/Dialogs qml/QtQuick/Controls/Basic; do
        [ -e "$mingw/bin/$module" ] || [ -e "$mingw/$module" ] ||
            { echo "install-mingw-qt: $module was not installed" >&2; exit 1; }
    done
    mark_done mingw-qtdeclarative
fi

# The license texts the shipped libraries come with; the Windows package carries them.
rm -rf "$prefix/licenses"
for part in "qtbase:$qtbase_src" "qtdeclarative:$qtdeclarative_src" "qcoro:$qcoro_src" "sqlite:$sqlite_src"; do
    name=${part%%:*} src=${part#*:}
    mkdir -p "$prefix/licenses/$name"
    [ -d "$src/LICENSES" ] && cp "$src"/LICENSES/*.txt "$prefix/licenses/$name/"
    for file in LICENSE LICENSE.md; do [ -f "$src/$file" ] && cp "$src/$file" "$prefix/licenses/$name/"; done
    [ -n "$(ls -A "$prefix/licenses/$name")" ] ||
        { echo "install-mingw-qt: no license text found for $name" >&2; exit 1; }
done

printf 'recipe %s\nqt %s\nqcoro %s\nsqlite %s\n' "$recipe" "$qt_version" "$(basename "$qcoro_src")" \
    "$(basename "$sqlite_src")" >"$prefix/$stamp_name"
ln -sfn "$(basename "$prefix")" "$root/current.new"
mv -T "$root/current.new" "$root/current"
# The sources and build folders are large (several GB) and no longer needed.
rm -rf "$build"
echo "install-mingw-qt: $prefix ready"
