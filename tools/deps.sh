# Sourced by the other scripts: installs the Debian packages that are missing.
# Usage: need_packages pkg...
need_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo > /dev/null; then
            echo "Missing packages; as root, run: apt-get install ${missing[*]}" >&2
            return 1
        fi
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev)
# The start loads the font configuration itself, on a thread of its own.
BUILD_PACKAGES+=(libfontconfig-dev)
# ICU's charset detector names the encoding of a file that is not UTF-8.
BUILD_PACKAGES+=(libicu-dev)
# The benchmark watches a private X server for the windows it starts, and
# compares reading a folder with ripgrep's.
BUILD_PACKAGES+=(libxcb1-dev)
BENCH_PACKAGES=(xvfb ripgrep)
# End-to-end tests drive the real program on a virtual X server.
TEST_PACKAGES=(xvfb xauth xdotool xclip x11-utils x11-apps imagemagick fonts-ipafont-gothic
    # Qt's own strings in Japanese.
    qt6-translations-l10n
    # The install and package checks.
    desktop-file-utils appstream dpkg-dev file lintian devscripts)

# The interface is Japanese: without a font for it every label is a row of
# boxes. Prints the font package to install, or nothing when one is there.
japanese_font_package() {
    if command -v fc-list > /dev/null && [ -n "$(fc-list :lang=ja family)" ]; then
        return 0
    fi
    echo fonts-ipafont-gothic
}

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

configure_and_build() {
    local dir="$1"
    shift
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$(nproc)"
}
