# The Debian package, built by scripts/package through CPack. Its version is
# the project's; its library dependencies come from the binaries themselves
# (dpkg-shlibdeps), not from a list kept here.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kaldex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "KALDEX developers")
set(CPACK_PACKAGE_CONTACT "KALDEX developers <dev@kaldex.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration and monitoring tool for VELMOND ISDN routers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# The project packages itself: a native package, whose version is the
# project's alone and whose changelog is docs/changelog.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
file(STRINGS ${PROJECT_SOURCE_DIR}/docs/changelog _latest LIMIT_COUNT 1)
if(NOT _latest MATCHES "^kaldex \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "docs/changelog: the latest entry must be for version ${PROJECT_VERSION}: ${_latest}")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# /etc/default/kaldex-exporter is the administrator's: kept on upgrades.
if(TARGET kaldex-exporter)
  file(WRITE ${PROJECT_BINARY_DIR}/debian/conffiles "${KALDEX_DEFAULTS_DIR}/kaldex-exporter\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/conffiles)
endif()
# Qt's own dialogs (buttons, file dialogs) speak German only with these.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
# The synopsis is the summary above; this is the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"KALDEX finds the VELMOND ip/ipx ISDN IP routers of a LAN, logs in to one,
edits its connection targets, routes and packet filters, writes them to the
router's flash memory, backs the configuration up as a text file, replaces
the firmware over the LAN, and watches the two B channels and the
accounting counters. Its user interface is German.
.
The package holds the desktop program kaldex, the command line kaldexctl
for administrators of many routers, kaldex-exporter, which serves every
router's lines to Prometheus (its systemd unit is not enabled), and the
router simulator velmond-sim.")

include(CPack)
