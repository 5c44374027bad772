# The Debian package: cpack -G DEB in a tree configured with -DCMAKE_INSTALL_PREFIX=/usr
# (scripts/package.sh does that and checks the result with dpkg-deb, lintian and appstreamcli).

set(KQ_PACKAGE_MAINTAINER "KQ3857V developers <kq3857v@users.noreply.github.com>")
set(KQ_HOMEPAGE "https://github.com/kq3857v/kq3857v")

# The package's changelog, compressed as Debian wants it (no name, no time stamp).
configure_file(${CMAKE_SOURCE_DIR}/resources/package/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/package/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/package/changelog
    COMMENT "Compressing the package changelog"
    VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/resources/package/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kq3857v)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kq3857v)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KQ_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KQ_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KQ_HOMEPAGE})
# The libraries the programs link (Qt, libcanberra0, libusb, libudev) come from dpkg-shlibdeps;
# what they load at run time is named here: the Chinese texts' font and Qt's SVG icon engine
# (toolbar and window icons), and Qt's own texts (file dialog, standard buttons) in Chinese.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk, libqt6svg6, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "control software for the KQ3857V USB chip programmer
Erase, write, read and verify 24, 25 and 93 serial EEPROMs, SPI NOR flash
(with its OTP area) and HCS rolling-code encoders with the KQ3857V high-speed
USB programmer. The window program kq3857v has a chip catalogue, a hex editor,
the encoders' KeeLoq configuration and the programmer's firmware update; the
command-line program kq3857v-cli does the same jobs in scripts.

A simulated programmer lets anyone try every feature without hardware. A
udev rule gives the user at the seat access to the programmer without root.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/resources/package/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
