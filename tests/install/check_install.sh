#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR) and validates what the
# desktop reads from it, then builds the Debian package and checks that it
# holds exactly those files, depends on Qt's widgets library, is hardened and
# passes lintian. As root, it then installs the package with the README's
# apt line and removes it again.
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

# The README's Install section, as a reader runs it: the build's packages are
# those tools/run installs, and the package goes in with its apt line, which
# root runs without sudo.
readme="$(dirname "$0")/../../README.md"
section="$(sed -n '/^## Install$/,/^## [^I]/p' "$readme")"
# shellcheck disable=SC1091 # the same list tools/run installs
source "$(dirname "$0")/../../tools/deps.sh"
needs_line="$(grep -E '^sudo apt install [a-z]' <<< "$section")" ||
    fail "README's Install section installs no build packages"
for pkg in "${BUILD_PACKAGES[@]}" dpkg-dev file; do
    grep -qF " $pkg " <<< "$needs_line " || fail "README's Install section leaves out $pkg"
done
install_line="$(grep -E '^sudo apt install \./build/' <<< "$section")" ||
    fail "README's Install section has no 'sudo apt install ./build/...' line"
# shellcheck disable=SC2016 # the backquotes are the README's own
grep -q 'As root, drop `sudo`' <<< "$section" || fail "README does not tell root to drop sudo"

if [ "$(id -u)" -ne 0 ] || ! command -v apt > /dev/null; then
    echo "SKIP: installing the package with apt needs root and apt"
    exit "$skip"
fi
installed() {
    dpkg-query -W -f='${Package} ${Status}\n' 2>/dev/null | awk '/ install ok installed$/ { print $1 }' | sort
}
if installed | grep -qx tavri; then
    echo "SKIP: a tavri package is installed on this machine already; left as it is"
    exit "$skip"
fi
before="$work/packages.before"
installed > "$before"
# What the install brought is purged again, so the machine stays as it was:
# the packages new since then that this apt unpacked (another program may be
# installing others meanwhile).
remove_installed() {
    local added
    added="$(installed | comm -13 "$before" - | while read -r pkg; do
        if [ "$pkg" = tavri ] || grep -q "^Unpacking ${pkg}[: ]" "$work/apt.log" 2>/dev/null; then
            echo "$pkg"
        fi
    done | tr '\n' ' ')"
    if [ -n "$added" ]; then
        # shellcheck disable=SC2086 # one word per package
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=120 $added \
            > "$work/purge.log" 2>&1 || { cat "$work/purge.log"; echo "FAIL: apt-get purge $added" >&2; }
    fi
    rm -rf "$work"
}
trap remove_installed EXIT

mkdir -p "$work/readme/build"
cp "$deb" "$work/readme/build/"
# apt asks before it installs more than it was named; a test has no one to answer.
printf 'APT::Get::Assume-Yes "true";\nDPkg::Lock::Timeout "120";\n' > "$work/apt.conf"
(cd "$work/readme" && APT_CONFIG="$work/apt.conf" DEBIAN_FRONTEND=noninteractive \
    bash -c "${install_line#sudo }") > "$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; fail "as root: ${install_line#sudo }"; }
installed | grep -qx tavri || fail "apt installed no tavri package"
[ "$(/usr/bin/tavri --version | head -n 1)" = "tavri $version" ] ||
    fail "the installed /usr/bin/tavri is not version $version"
[ -s /usr/share/man/man1/tavri.1.gz ] || fail "the installed package has no man page"
remove_installed
trap - EXIT
! installed | grep -qx tavri || fail "tavri is still installed after the purge"

echo "installed and packaged: $(basename "$deb"), Depends: $depends"
