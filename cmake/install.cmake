# What an installation holds besides the programs: the desktop entry, the
# icon, the AppStream metadata, the man pages and the package's documents.
# The programs carry their help pages and messages in their resources, so
# nothing here is read from the build tree at run time.

find_program(GZIP_EXECUTABLE gzip REQUIRED)

# Man pages are installed compressed, as Debian's policy wants them.
set(_man_pages kaldex kaldexctl kaldex-exporter velmond-sim)
set(_man_outputs "")
foreach(_page IN LISTS _man_pages)
  set(_out ${PROJECT_BINARY_DIR}/man/${_page}.1.gz)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${GZIP_EXECUTABLE} -9nc ${PROJECT_SOURCE_DIR}/docs/${_page}.1 > ${_out}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${_page}.1
    COMMENT "Compressing the man page ${_page}(1)")
  list(APPEND _man_outputs ${_out})
endforeach()

set(_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/kaldex)
set(_changelog ${PROJECT_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
  COMMAND ${GZIP_EXECUTABLE} -9nc ${PROJECT_SOURCE_DIR}/docs/changelog > ${_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/changelog
  COMMENT "Compressing the changelog")

set(_installed_files ${_man_outputs} ${_changelog})

if(KALDEX_GUI)
  # The 48 px icon is drawn from the SVG at build time.
  find_program(RSVG_CONVERT_EXECUTABLE rsvg-convert REQUIRED)
  set(_icon_png ${PROJECT_BINARY_DIR}/icons/kaldex.png)
  add_custom_command(OUTPUT ${_icon_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons
    COMMAND ${RSVG_CONVERT_EXECUTABLE} -w 48 -h 48 -o ${_icon_png} ${PROJECT_SOURCE_DIR}/resources/desktop/kaldex.svg
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/desktop/kaldex.svg
    COMMENT "Drawing the 48 px icon")
  list(APPEND _installed_files ${_icon_png})

  install(FILES resources/desktop/kaldex.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES resources/desktop/kaldex.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${_icon_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)
  install(FILES resources/desktop/org.kaldex.kaldex.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

add_custom_target(kaldex_install_files ALL DEPENDS ${_installed_files})

# kaldex-exporter as a service: its unit (never enabled by the installation:
# a desktop running the window would lose its port), the unit's options, and
# example Prometheus files. The unit names the installed program.
if(TARGET kaldex-exporter)
  set(KALDEX_SYSTEMD_UNIT_DIR /lib/systemd/system CACHE PATH "Where the systemd unit of kaldex-exporter goes")
  set(KALDEX_DEFAULTS_DIR /etc/default CACHE PATH "Where the options of kaldex-exporter.service go")
  configure_file(resources/systemd/kaldex-exporter.service ${PROJECT_BINARY_DIR}/systemd/kaldex-exporter.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/systemd/kaldex-exporter.service DESTINATION ${KALDEX_SYSTEMD_UNIT_DIR})
  install(FILES resources/systemd/kaldex-exporter.default DESTINATION ${KALDEX_DEFAULTS_DIR} RENAME kaldex-exporter)
  install(FILES resources/prometheus/kaldex-scrape.yml resources/prometheus/kaldex-rules.yml
          DESTINATION ${_doc_dir}/examples/prometheus)
endif()

install(FILES ${_man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/copyright ${_changelog} DESTINATION ${_doc_dir})
