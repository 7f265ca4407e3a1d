#!/usr/bin/env bash
# Unpacks, never installs, the Go toolchain and the Go libraries that the test peers in tests/peers/ are built
# from: Go 1.24 from Debian trixie, the REALITY server library and the gRPC library with their imports from sid.
# They are binary packages of Debian's archive, downloaded with apt-get through a private apt state folder (apt
# checks them against the signed Packages index) and unpacked with dpkg -x; installing them would pull sid's C
# library into the system. They go to /opt/kelmora-go/<version>, outside any clone, and /opt/kelmora-go/current
# points at the finished tree. A second run finds the stamp and does nothing. About 100 MB of downloads.
#
# The tree holds bin/go, which runs the unpacked toolchain offline in GOPATH mode over the unpacked libraries
# (Debian ships them as GOPATH sources; module mode would ask for newer Go versions than 1.24):
#   /opt/kelmora-go/current/bin/go build -o server ./tests/peers/reality-server
#
#   KELMORA_GO_ROOT   where the trees go (default /opt/kelmora-go)
set -euo pipefail

root=${KELMORA_GO_ROOT:-/opt/kelmora-go}
# Raise this when the package lists or the tree's layout below change, so that machines with an older tree renew it.
recipe=1
stamp_name=kelmora-go.stamp

toolchain_suite=trixie
toolchain=(golang-1.24-go golang-1.24-src)
library_suite=sid
libraries=(
    # github.com/xtls/reality and what it imports
    golang-github-xtls-reality-dev golang-github-cloudflare-circl-dev golang-github-juju-ratelimit-dev
    golang-github-pires-go-proxyproto-dev golang-refraction-networking-utls-dev golang-github-andybalholm-brotli-dev
    golang-github-klauspost-compress-dev golang-github-cespare-xxhash-v2-dev golang-github-cespare-xxhash-dev
    golang-golang-x-crypto-dev golang-golang-x-sys-dev golang-golang-x-net-dev golang-golang-x-text-dev
    golang-golang-x-term-dev
    # google.golang.org/grpc (client and server, without its xds and observability packages) and what it imports
    golang-google-grpc-dev golang-google-protobuf-dev golang-google-genproto-dev golang-github-golang-protobuf-1-5-dev
)

finished() { [ -f "$root/current/$stamp_name" ] && grep -qx "recipe $recipe" "$root/current/$stamp_name"; }
if finished; then
    echo "install-go-peers: $(readlink "$root/current") present"
    exit 0
fi

if [ "$(id -u)" -ne 0 ] && [ ! -w "$(dirname "$root")" ] && [ ! -w "$root" ]; then
    exec sudo --preserve-env=KELMORA_GO_ROOT bash "$0" "$@"
fi
for tool in apt-get dpkg-deb; do
    command -v "$tool" >/dev/null || { echo "install-go-peers: $tool is missing (run install-deps.sh)" >&2; exit 1; }
done

mkdir -p "$root"
# One run at a time; a second caller waits and then finds the stamp.
exec 9>"$root/.lock"
flock 9
if finished; then
    echo "install-go-peers: $(readlink "$root/current") present"
    exit 0
fi

work=$(mktemp -d /var/tmp/kelmora-go.XXXXXX)
trap 'rm -rf "$work" "$root/.stage.$$"' EXIT
chmod 755 "$work"

# The binary indexes of both suites, read from the archive this machine's apt uses, in a private state folder
# that knows of no installed package (so apt resolves nothing against the system).
source "$(dirname "$0")/debian-sources.sh"
uris=$(debian_archive_uris)
arch=$(dpkg --print-architecture)
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/deb"
cat >"$work/apt/deb.sources" <<SOURCES
Types: deb
URIs: $uris
Suites: $toolchain_suite $library_suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
: >"$work/apt/status"
apt=(-o "Dir::Etc::SourceList=$work/apt/deb.sources" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache" -o "Dir::State::status=$work/apt/status"
    -o Dir::Etc::Preferences=/dev/null -o Dir::Etc::PreferencesParts=/dev/null
    -o "APT::Architecture=$arch" -o "APT::Architectures=$arch")
apt-get "${apt[@]}" -qq update

wanted=()
for p in "${toolchain[@]}"; do wanted+=("$p/$toolchain_suite"); done
for p in "${libraries[@]}"; do wanted+=("$p/$library_suite"); done
# apt downloads as its unprivileged user when it can write the folder.
if id _apt >/dev/null 2>&1; then chown _apt "$work/deb"; fi
(cd "$work/deb" && apt-get "${apt[@]}" -qq download "${wanted[@]}") ||
    { echo "install-go-peers: the archive does not serve every package of: ${wanted[*]}" >&2; exit 1; }

# The tree is named after the toolchain's version and a digest of every package version in it.
versions=$(for deb in "$work"/deb/*.deb; do dpkg-deb --showformat='${Package} ${Version}\n' -W "$deb"; done | sort)
go_version=$(awk '$1 == "golang-1.24-go" { print $2 }' <<<"$versions" | sed 's/-[^-]*$//')
digest=$(sha256sum <<<"$versions" | cut -c1-10)
prefix="$root/go$go_version-$digest"

if [ ! -f "$prefix/$stamp_name" ] || ! grep -qx "recipe $recipe" "$prefix/$stamp_name"; then
    # Everything is unpacked under $stage first (on the prefix's own file system) and renamed into place at the
    # end, so an interrupted run never leaves a half-filled prefix behind.
    stage="$root/.stage.$$"
    mkdir -p "$stage/bin"
    for deb in "$work"/deb/*.deb; do dpkg -x "$deb" "$stage"; done
    goroot=$(cd "$stage/usr/lib" && ls -d go-1.24)
    [ -x "$stage/usr/lib/$goroot/bin/go" ] || { echo "install-go-peers: no go binary in golang-1.24-go" >&2; exit 1; }
    # Debian links some of the toolchain's files to other packages' paths; the source tree must be complete here.
    [ -d "$stage/usr/share/go-1.24/src/runtime" ] || { echo "install-go-peers: golang-1.24-src unpacked no sources" >&2; exit 1; }
    # The toolchain's own links point at absolute /usr paths; make them relative to the tree.
    find "$stage" -type l -lname '/usr/*' | while read -r link; do
        target=$(readlink "$link")
        ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$stage$target")" "$link"
    done
    cat >"$stage/bin/go" <<'WRAPPER'
#!/bin/sh
# The unpacked Go toolchain, offline, in GOPATH mode over the unpacked libraries.
tree=$(cd "$(dirname "$0")/.." && pwd)
GOROOT=$tree/usr/lib/go-1.24 GOPATH=$tree/usr/share/gocode GO111MODULE=off GOPROXY=off GOTOOLCHAIN=local \
    GOFLAGS=${GOFLAGS:-} CGO_ENABLED=${CGO_ENABLED:-0} GOTELEMETRY=off
export GOROOT GOPATH GO111MODULE GOPROXY GOTOOLCHAIN GOFLAGS CGO_ENABLED GOTELEMETRY
exec "$GOROOT/bin/go" "$@"
WRAPPER
    chmod 755 "$stage/bin/go"
    # The toolchain must run here, and the REALITY library must build with it.
    GOCACHE="$work/cache" "$stage/bin/go" version >/dev/null
    GOCACHE="$work/cache" "$stage/bin/go" build github.com/xtls/reality google.golang.org/grpc ||
        { echo "install-go-peers: the unpacked libraries do not build" >&2; exit 1; }

    { printf 'recipe %s\n' "$recipe"; echo "$versions"; } >"$stage/$stamp_name"
    rm -rf "$prefix"
    mv -T "$stage" "$prefix"
fi

ln -sfn "$(basename "$prefix")" "$root/current.new"
mv -T "$root/current.new" "$root/current"
echo "install-go-peers: $prefix ready"
