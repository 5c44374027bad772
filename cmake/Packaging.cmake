# The Debian packages, cut along what users install (as sigrok-cli and pulseview are): kq3857v-cli,
# the command line with the catalogue, udev rule, manual pages and completion, which a server
# installs without a desktop; and kq3857v, the window program and its desktop data, which depends
# on the first. cpack -G DEB in a tree configured with -DCMAKE_INSTALL_PREFIX=/usr builds both
# (scripts/package.sh does that and checks them with dpkg-deb, lintian and appstreamcli).
#
# Install components: cli and window hold what `cmake --install` installs; cli_debian and
# window_debian the files only a Debian package carries (its changelog, lintian overrides), which a
# plain install leaves out.

set(KQ_PACKAGE_MAINTAINER "KQ3857V developers <kq3857v@users.noreply.github.com>")
set(KQ_HOMEPAGE "https://github.com/kq3857v/kq3857v")

# The changelog entry of this version, dated KQ_RELEASE_DATE (RFC 5322 date, as dpkg wants it):
# CMake formats a time stamp of a given day through SOURCE_DATE_EPOCH.
string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" kq_date "${KQ_RELEASE_DATE}")
if(NOT kq_date)
    message(FATAL_ERROR "KQ_RELEASE_DATE '${KQ_RELEASE_DATE}' is not YYYY-MM-DD")
endif()
math(EXPR kq_y "${CMAKE_MATCH_1}")
math(EXPR kq_m "${CMAKE_MATCH_2}")
math(EXPR kq_d "${CMAKE_MATCH_3}")
# Days since 1970-01-01 of a day of the proleptic Gregorian calendar (years after 1970).
if(kq_m LESS_EQUAL 2)
    math(EXPR kq_y "${kq_y} - 1")
    math(EXPR kq_m "${kq_m} + 9")
else()
    math(EXPR kq_m "${kq_m} - 3")
endif()
math(EXPR kq_days "${kq_y} * 365 + ${kq_y} / 4 - ${kq_y} / 100 + ${kq_y} / 400 + (153 * ${kq_m} + 2) / 5 + ${kq_d} - 1 - 719468")
set(kq_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
math(EXPR kq_epoch "${kq_days} * 86400")
set(ENV{SOURCE_DATE_EPOCH} ${kq_epoch})
string(TIMESTAMP KQ_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
string(TIMESTAMP kq_check "%Y-%m-%d" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${kq_saved_epoch}")
if(NOT kq_check STREQUAL KQ_RELEASE_DATE)
    message(FATAL_ERROR "changelog date ${kq_check} is not the release date ${KQ_RELEASE_DATE}")
endif()

# The changelog of each package, compressed as Debian wants it (no name, no time stamp).
configure_file(${CMAKE_SOURCE_DIR}/resources/package/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/package/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/package/changelog
    COMMENT "Compressing the package changelog"
    VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/package/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kq3857v-cli
        COMPONENT cli_debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kq3857v
        COMPONENT window_debian EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/resources/package/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kq3857v
        COMPONENT window_debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kq3857v)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KQ_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli cli_debian window window_debian)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENT_CLI_GROUP cli)
set(CPACK_COMPONENT_CLI_DEBIAN_GROUP cli)
set(CPACK_COMPONENT_WINDOW_GROUP window)
set(CPACK_COMPONENT_WINDOW_DEBIAN_GROUP window)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KQ_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KQ_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# The libraries the programs link (Qt Core, libusb, libudev; for the window Qt Widgets and
# libcanberra0) come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_CLI_PACKAGE_NAME kq3857v-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "command-line control program of the KQ3857V USB chip programmer
Erase, write, read and verify 24, 25 and 93 serial EEPROMs, SPI NOR flash
(with its OTP area) and HCS rolling-code encoders with the KQ3857V high-speed
USB programmer, from the command line and in scripts: kq3857v-cli, with the
chip catalogue, the udev rule that gives the user at the seat access to the
programmer without root, and a simulated programmer to try every command
without hardware. It needs no desktop.
.
The window program is in the package kq3857v.")
# The production store's Qt SQL drivers are plugins, loaded at run time, so dpkg-shlibdeps cannot
# find them: SQLite for the embedded store, PostgreSQL for a line of stations.
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS "libqt6sql6-sqlite, libqt6sql6-psql")
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/resources/package/postinst)

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME kq3857v)
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
    "window program of the KQ3857V USB chip programmer
Erase, write, read and verify 24, 25 and 93 serial EEPROMs, SPI NOR flash
(with its OTP area) and HCS rolling-code encoders with the KQ3857V high-speed
USB programmer. The window program kq3857v has a chip catalogue, a hex editor,
the encoders' KeeLoq configuration and the programmer's firmware update, in
English, Simplified Chinese and Traditional Chinese.
.
The command-line program is in the package kq3857v-cli.")
# What the window loads at run time besides the libraries it links: the Chinese texts' font, Qt's
# SVG icon engine (toolbar and window icons), Qt's own texts (file dialog, standard buttons) in
# Chinese; and the command line's package of the same version, with the catalogue and udev rule.
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS
    "kq3857v-cli (= ${PROJECT_VERSION}), fonts-wqy-microhei | fonts-noto-cjk, libqt6svg6, qt6-translations-l10n")
include(CPack)
