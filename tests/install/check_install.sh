#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR) and validates what the
# desktop reads from it, then builds the Debian package and checks that it
# holds exactly those files and depends on Qt's widgets library.
# Usage: check_install.sh <build dir> <application id>
set -euo pipefail
build="$1"
app_id="$2"

# CTest reports this exit status as a skipped test.
skip=77
for tool in desktop-file-validate appstreamcli dpkg-deb dpkg-shlibdeps file cpack; do
    if ! command -v "$tool" > /dev/null; then
        echo "SKIP: $tool is not installed (tools/test installs it)"
        exit "$skip"
    fi
done

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
stage="$work/stage"

DESTDIR="$stage" cmake --install "$build" --prefix /usr > "$work/install.log" ||
    { cat "$work/install.log"; fail "cmake --install"; }

desktop="$stage/usr/share/applications/$app_id.desktop"
metainfo="$stage/usr/share/metainfo/$app_id.metainfo.xml"
icons="$stage/usr/share/icons/hicolor"
[ -x "$stage/usr/bin/tavri" ] || fail "no executable /usr/bin/tavri"
for f in "$desktop" "$metainfo" "$icons/scalable/apps/$app_id.svg" \
    "$stage/usr/share/man/man1/tavri.1.gz"; do
    [ -s "$f" ] || fail "not installed: ${f#"$stage"}"
done

desktop-file-validate "$desktop" || fail "desktop-file-validate ${desktop#"$stage"}"
appstreamcli validate --no-net --strict "$metainfo" || fail "appstreamcli validate ${metainfo#"$stage"}"
# A Japanese desktop shows the entry in Japanese.
for key in Name GenericName Comment; do
    grep -q "^$key\[ja\]=" "$desktop" || fail "desktop entry has no $key[ja]"
done

# The entry, the record and the icon are found by the one id.
grep -qx "Icon=$app_id" "$desktop" || fail "desktop entry names another icon"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "metainfo launches another desktop entry"
gzip -t "$stage/usr/share/man/man1/tavri.1.gz" || fail "man page is not gzip"
pngs=0
for png in "$icons"/*/apps/"$app_id".png; do
    size="$(basename "$(dirname "$(dirname "$png")")")"
    file -b "$png" | grep -q "PNG image data, ${size/x/ x }," || fail "${png#"$stage"} is not a $size PNG"
    pngs=$((pngs + 1))
done
[ "$pngs" -gt 0 ] || fail "no PNG icons installed"

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package") \
    > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack -G DEB"; }
debs=("$work"/package/tavri_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no tavri_*.deb"
deb="${debs[0]}"

depends="$(dpkg-deb -f "$deb" Depends)"
grep -Eq '(^|, )libqt6widgets6( |,|$)' <<< "$depends" ||
    fail "package does not depend on libqt6widgets6: $depends"
dpkg-deb -f "$deb" Recommends | grep -q fonts- || fail "package recommends no Japanese font"

# Files and links of the package against those of the install.
diff -u <(cd "$stage" && find . \( -type f -o -type l \) | sort) \
    <(dpkg-deb -c "$deb" | awk '$1 ~ /^[-l]/ { print $6 }' | sort) ||
    fail "package files differ from the install rules' files"

echo "installed and packaged: $(basename "$deb"), Depends: $depends"
