#!/usr/bin/env bash
# Installs every Debian 12 package Kelmora needs to build, run and test. Safe to run again.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config git ca-certificates ccache
    clang libclang-rt-14-dev
    # the style and lint checks (scripts/check-format, scripts/clang-tidy-check)
    clang-format clang-tidy
    # Qt 6 and the QML modules the interface uses
    qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-svg-dev
    qt6-qpa-plugins qt6-wayland libqt6svg6
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
    qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtqml-workerscript
    qml6-module-qtquick-dialogs qml6-module-qtqml-models qml6-module-qtquick-shapes
    qml6-module-qt-labs-platform qml6-module-qttest qml6-module-qtqml
    qml6-module-qt5compat-graphicaleffects xdotool
    # Qt's own file dialog (used where the desktop offers none) lists folders with Qt.labs.folderlistmodel;
    # the platform themes give the desktop's own file dialog on GTK desktops and through xdg-desktop-portal
    qml6-module-qt-labs-folderlistmodel qt6-gtk-platformtheme qt6-xdgdesktopportal-platformtheme
    # libraries
    qcoro-qt6-dev nlohmann-json3-dev libsqlite3-dev libglib2.0-dev gsettings-desktop-schemas
    libboost1.81-dev libssl-dev libmaxminddb-dev
    # compressed certificates of the TLS 1.3 client
    zlib1g-dev libbrotli-dev libzstd-dev
    # HTTP/2 of the gRPC and HTTP transports
    libnghttp2-dev
    # QR codes: drawn by the share dialog, read by the QR import
    libqrencode-dev libzxing-dev
    # tests and benchmarks
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth x11-utils imagemagick curl xclip
    v2ray shadowsocks-libev
    # the side-by-side engine benchmark: the trojan client and server (trojan-gfw), the origin (nginx)
    trojan nginx
    # tunnel mode, tested as root in network namespaces of its own
    iproute2 wget python3
    # DNS leak captures in those namespaces: the capture on the client's outer interface, dig as a client
    tcpdump bind9-dnsutils iputils-ping
    # Windows platform layer, cross-built and tested under wine
    g++-mingw-w64-x86-64-posix wine wine64
    # sources of the engine's libraries for Windows (install-mingw-deps.sh) and of Qt for Windows
    # (install-mingw-qt.sh: Debian's 6.4.2 shader baker serves the 6.8.2 build; tcl makes the SQLite amalgamation)
    apt debian-archive-keyring perl make qt6-shadertools-dev tcl nsis zip
    # Linux package checks: Debian's policy (lintian) and hardened binaries (hardening-check, in devscripts)
    desktop-file-utils appstream lintian devscripts
    # fonts and data copied into the assets at build time
    fonts-inter fonts-dejavu-core fonts-material-design-icons-iconfont geoip-database
    # the icons are rasterised from their SVGs at build time
    librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "install-deps: all packages present"
bash "$(dirname "$0")/install-mingw-deps.sh"
# The Go toolchain and libraries that the test peers in tests/peers/ are built from (unpacked, not installed).
bash "$(dirname "$0")/install-go-peers.sh"
# Qt for Windows takes about 2½ hours on 2 cores to build the first time (a second run finds its stamp and does
# nothing): CI needs it for the Windows program's tests, a Linux user does not.
if [ "${CI:-}" = true ] || [ "${KELMORA_WINDOWS:-}" = 1 ]; then
    bash "$(dirname "$0")/install-mingw-qt.sh"
    # The Windows program's QR code libraries (a few minutes).
    bash "$(dirname "$0")/install-mingw-qr.sh"
fi
