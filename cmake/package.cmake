# `cpack -G DEB` in the build folder: a Debian package holding exactly what
# the install rules install, with its library dependencies found by
# dpkg-shlibdeps.

set(CPACK_PACKAGE_NAME tavri)
set(CPACK_PACKAGE_VENDOR "${TAVRI_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGE_CONTACT "${TAVRI_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAVRI_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "memo pad of plain-text tabs that save themselves")
# Debian shows the long description as written, each line at most 80 wide.
set(CPACK_PACKAGE_DESCRIPTION [=[
tavri is a desktop memo pad: one window of plain-text tabs, each tab a memo
that saves itself. There is no file-name prompt: a memo is written to a file
named from the day it was started and its first line.
.
Memos are saved after a pause in typing, when their tab is closed and when the
window closes, and every write replaces the file atomically. The open memos
come back at the next start, and every memo can be searched at once.]=])
set(CPACK_PACKAGE_INSTALL_DIRECTORY tavri)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The interface is Japanese; without a font for it every label is boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-ipafont-gothic, qt6-translations-l10n")

include(CPack)
