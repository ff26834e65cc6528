# `cpack -G DEB` in the build folder: a Debian package holding exactly what
# the install rules install, with its library dependencies found by
# dpkg-shlibdeps.

set(CPACK_PACKAGE_NAME tavri)
set(CPACK_PACKAGE_VENDOR "tavri developers")
set(CPACK_PACKAGE_CONTACT "tavri developers <tavri@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "memo pad of plain-text tabs that save themselves")
set(CPACK_PACKAGE_DESCRIPTION "tavri shows one window of plain-text tabs; every tab is a memo \
that saves itself to a file named from the day it was started and its first line.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY tavri)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The interface is Japanese; without a font for it every label is boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk | fonts-ipafont-gothic, qt6-translations-l10n")

include(CPack)
