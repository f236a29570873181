#!/bin/sh
# Builds the Debian package in build/ (or $BUILD_DIR) and checks it the way
# Debian would: lintian finds no error or warning, the desktop entry and the
# AppStream metadata are valid and name one another, and the package, the
# programs, the metadata, the changelog and the manual pages carry one version; each manual page names every option its program has.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
cd "$BUILD_DIR"
rm -f zelvixora_*.deb
if ! cpack -G DEB >cpack.log 2>&1; then
    cat cpack.log
    exit 1
fi
DEB=$(ls zelvixora_*.deb)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
dpkg-deb -x "$DEB" "$WORK"
status=0
fail() {
    echo "package: $*" >&2
    status=1
}

# Info tags are shown too; only errors and warnings fail.
if [ "$(id -u)" -eq 0 ]; then ALLOW_ROOT=--allow-root; else ALLOW_ROOT=; fi
echo "lintian $DEB"
# shellcheck disable=SC2086
lintian $ALLOW_ROOT --fail-on error,warning --display-info "$DEB" || fail "lintian found errors or warnings"

for entry in "$WORK"/usr/share/applications/*.desktop; do
    hints=$(desktop-file-validate "$entry" 2>&1) || true
    [ -z "$hints" ] || fail "desktop-file-validate: $hints"
done

VERSION=$(dpkg-deb -f "$DEB" Version)
echo "version $VERSION"
set -- "$WORK"/usr/share/metainfo/*.metainfo.xml
[ -f "$1" ] && [ $# -eq 1 ] || fail "not one AppStream metainfo file in share/metainfo"
for info in "$@"; do
    # Offline: the checks of links and screenshots need the network.
    appstreamcli validate --no-net "$info" || fail "appstreamcli validate: $(basename "$info")"
    id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$info")
    [ -f "$WORK/usr/share/applications/$id.desktop" ] || fail "the metainfo id $id has no desktop entry $id.desktop"
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$info" ||
        fail "the metainfo does not launch $id.desktop"
    grep -q "<release version=\"$VERSION\"" "$info" || fail "the metainfo's release is not $VERSION"
done
[ "$(dpkg-parsechangelog -l "$WORK/usr/share/doc/zelvixora/changelog.gz" -S Version)" = "$VERSION" ] ||
    fail "the changelog's latest entry is not $VERSION"
for program in zelvixora zelvix-sim zelvixora-record zelvixora-analyze; do
    shown=$(env -u DISPLAY -u WAYLAND_DISPLAY "$WORK/usr/bin/$program" --version) || shown="(failed)"
    [ "$shown" = "$program $VERSION" ] || fail "$program --version says \"$shown\", the package is $VERSION"
    page=$(zcat "$WORK/usr/share/man/man1/$program.1.gz")
    printf '%s\n' "$page" | grep -q "^\.TH .* \"Zelvixora $VERSION\"" ||
        fail "the manual page of $program is not for $VERSION"
    in_help=$(env -u DISPLAY "$WORK/usr/bin/$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
    in_page=$(printf '%s\n' "$page" | grep -E '^\.(B|BI|BR) ' | sed 's/\\-/-/g' |
        grep -o -- '--[a-z][a-z-]*' | sort -u)
    [ "$in_help" = "$in_page" ] ||
        fail "options of $program --help and of its manual page differ: $(printf '%s\n' "$in_help" "$in_page" | sort | uniq -u | tr '\n' ' ')"
done
dpkg-deb -f "$DEB" Depends | grep -q 'qt6-translations-l10n' || fail "qt6-translations-l10n is not a dependency"

[ $status -eq 0 ] && echo "package: $DEB passed"
exit $status
