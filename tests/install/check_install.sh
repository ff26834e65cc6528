#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR) and validates what the
# desktop reads from it, then builds the Debian package and checks that it
# holds exactly those files, depends on Qt's widgets library, is hardened and
# passes lintian.
# Usage: check_install.sh <build dir> <application id>
set -euo pipefail
build="$1"
app_id="$2"

# CTest reports this exit status as a skipped test.
skip=77
for tool in desktop-file-validate appstreamcli dpkg-deb dpkg-shlibdeps file cpack lintian \
    hardening-check readelf; do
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
# Pedantic hints are shown; any error or warning fails. (AppStream before 1.0
# reports <developer> as an unknown tag, which is only an info.)
appstreamcli validate --pedantic --no-net "$metainfo" > "$work/appstream.log" 2>&1 ||
    { cat "$work/appstream.log"; fail "appstreamcli validate ${metainfo#"$stage"}"; }
cat "$work/appstream.log"
! grep -Eq '^[EW]:' "$work/appstream.log" || fail "appstreamcli warns on ${metainfo#"$stage"}"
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

# Debian's own checks. lintian refuses to run as root (as CI does) unless told.
lintian_args=()
[ "$(id -u)" -ne 0 ] || lintian_args+=(--allow-root)
lintian "${lintian_args[@]}" "$deb" > "$work/lintian.log" 2>&1 || true
if grep -Eq '^[EW]:' "$work/lintian.log"; then
    cat "$work/lintian.log"
    fail "lintian reports errors or warnings"
fi

# The documents a distribution asks for, from the one release-notes source.
unpacked="$work/unpacked"
dpkg-deb -x "$deb" "$unpacked"
doc="$unpacked/usr/share/doc/tavri"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" ||
    fail "no machine-readable /usr/share/doc/tavri/copyright"
version="$(dpkg-deb -f "$deb" Version)"
zcat "$doc/changelog.gz" | head -n 1 | grep -q "^tavri ($version) " ||
    fail "changelog.gz does not start with version $version"

# The program tells its licence and where bugs go, as the package does.
"$stage/usr/bin/tavri" --version | grep -qx 'License: MIT' || fail "--version names no licence"
"$stage/usr/bin/tavri" --version | grep -q '^Copyright ' || fail "--version has no copyright line"
bug_address="$(dpkg-deb -f "$deb" Maintainer | sed 's/.*<\(.*\)>.*/\1/')"
"$stage/usr/bin/tavri" --help | tail -n 1 | grep -qF "$bug_address" ||
    fail "--help does not end with the maintainer's address $bug_address"

# The packaged (stripped) program against hardening-check. Two of its lines
# depend on more than tavri's build, so a "no" there is checked where it is
# decided: FORTIFY shows only in a libc call whose buffer size the compiler
# knows and whose length it does not (tavri may have none), and the CET
# marking survives linking only if the C library's start-up files carry it
# too (Debian 12's do not).
hardening-check "$unpacked/usr/bin/tavri" > "$work/hardening.log" 2>&1 || true
cat "$work/hardening.log"
while IFS= read -r line; do
    case "$line" in
    *"Fortify Source functions: no"*)
        # Every object of the program compiled with FORTIFY and optimisation.
        commands="$(grep '"command": .* -o src/' "$build/compile_commands.json")" ||
            fail "no compile commands for the program"
        unfortified="$(grep -Ev -- '-D_FORTIFY_SOURCE=[23] .*-O[123s] |-O[123s] .*-D_FORTIFY_SOURCE=[23] ' \
            <<< "$commands" | grep -o ' -o src/[^ ]*' || true)"
        [ -z "$unfortified" ] || fail "built without FORTIFY and optimisation:$unfortified"
        ;;
    *"Control flow integrity: no"*)
        startup="$(c++ -print-file-name=Scrt1.o)"
        ! readelf -n "$startup" | grep -q 'x86 feature: IBT, SHSTK' ||
            fail "the C start-up files are marked for CET, but tavri is not"
        for object in $(find "$build/src" -name '*.o'); do
            readelf -n "$object" | grep -q 'x86 feature: IBT, SHSTK' ||
                fail "built without -fcf-protection: ${object#"$build/"}"
        done
        ;;
    *": no"*) fail "hardening-check: $line" ;;
    esac
done < "$work/hardening.log"

echo "installed and packaged: $(basename "$deb"), Depends: $depends"
