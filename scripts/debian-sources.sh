# Sourced by the install-mingw-*.sh scripts: upstream tarballs of Debian's source packages, read through a private
# apt state folder and checked against the SHA-256 that the signed Sources index gives.
#
#   debian_archive_uris           prints the URIs of the Debian archive this machine's apt reads (its sources.list and
#                                 sources.list.d), so that a mirror or proxy set up for apt serves us too
#   debian_sources DIR SUITE...   reads the source index of the suites into DIR/apt; tarballs go to DIR/src
#   fetch_orig PACKAGE[/SUITE]    prints the path of the package's upstream tarball, downloaded unless a whole copy
#                                 is already there; fails, saying why, when the index or the mirror has none, and
#                                 ends the script when a download does not match the index

debian_archive_uris() {
    local codename uris
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
    # apt's own reading of its configuration: one line per index target. The release's main suite (not its
    # -updates or -security sibling) names the archive; the same archive serves the other releases.
    uris=$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 2>/dev/null |
        awk -v suite="$codename" '$1 == suite && !seen[$2]++ { printf "%s%s", sep, $2; sep = " " }')
    [ -n "$uris" ] || { echo "$(basename "$0" .sh): the machine's apt sources name no Debian $codename archive" >&2; return 1; }
    echo "$uris"
}

debian_sources() {
    debian_dir=$1
    shift
    local uris
    uris=$(debian_archive_uris)
    mkdir -p "$debian_dir/apt/lists/partial" "$debian_dir/src"
    cat >"$debian_dir/apt/src.sources" <<SOURCES
Types: deb-src
URIs: $uris
Suites: $*
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    debian_apt=(-o "Dir::Etc::SourceList=$debian_dir/apt/src.sources" -o Dir::Etc::SourceParts=/dev/null
        -o "Dir::State::Lists=$debian_dir/apt/lists")
    apt-get "${debian_apt[@]}" -qq update
    # apt downloads as its unprivileged user when it can write the folder.
    if id _apt >/dev/null 2>&1; then chown _apt "$debian_dir/src"; fi
}

fetch_orig() {
    local me line url file size hash path
    me=$(basename "$0" .sh)
    line=$(apt-get "${debian_apt[@]}" -qq --print-uris source "$1" 2>/dev/null |
        grep "_[^ ]*\.orig\.tar\.[a-z0-9]*' " | grep -v "\.asc'") || true
    read -r url file size hash <<<"$line"
    [ -n "${file:-}" ] && [[ ${hash:-} == SHA256:* ]] || { echo "$me: no tarball of $1 in the index" >&2; return 1; }
    path="$debian_dir/src/$file"
    if [ ! -f "$path" ] || ! echo "${hash#SHA256:}  $path" | sha256sum -c --quiet - 2>/dev/null; then
        # Only the upstream tarball is used; where the mirror serves no Debian part, apt fails on that part alone.
        (cd "$debian_dir/src" && apt-get "${debian_apt[@]}" -qq source --download-only "$1" >/dev/null 2>&1) || true
    fi
    [ -f "$path" ] || { echo "$me: $file of $1 is not served" >&2; return 1; }
    echo "${hash#SHA256:}  $path" | sha256sum -c --quiet - >&2 ||
        { echo "$me: $file does not match the signed index" >&2; exit 1; }
    echo "$path"
}
