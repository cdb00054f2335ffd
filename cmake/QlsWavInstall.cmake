# Install rules and the Debian package. Included once from the top level, after
# the program targets exist.
include(GNUInstallDirs)

set(QLSWAV_APP_ID org.qlswav.QlsWav)
set(QLSWAV_PACKAGE_NAME qls-wav)
# The version the program shows: major.minor.release.build.
set(QLSWAV_PACKAGE_VERSION ${PROJECT_VERSION}.${QLSWAV_VERSION_BUILD})
set(QLSWAV_MAINTAINER "QLS-WAV micro developers <packages@qlswav.org>")
# Honours SOURCE_DATE_EPOCH, so a package build from one commit gives the same dates.
string(TIMESTAMP QLSWAV_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP QLSWAV_RELEASE_STAMP "%a, %d %b %Y %H:%M:%S +0000" UTC)

# Relative to the prefix; udev reads /usr/lib and /usr/local/lib, not the
# multiarch library folder.
set(QLSWAV_INSTALL_UDEVRULESDIR "lib/udev/rules.d"
    CACHE STRING "udev rules folder (relative to the prefix, or absolute)")
set(QLSWAV_INSTALL_BASHCOMPLETIONDIR "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions"
    CACHE STRING "bash completion folder (relative to the prefix, or absolute)")
set(QLSWAV_INSTALL_PACKAGEDOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${QLSWAV_PACKAGE_NAME}")

set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(generated ${PROJECT_BINARY_DIR}/packaging)

set(dir_permissions
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${dir_permissions})

install(TARGETS qls-wav qls-wav-cli qls-wav-board RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${packaging}/${QLSWAV_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${packaging}/${QLSWAV_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
configure_file(${packaging}/${QLSWAV_APP_ID}.metainfo.xml.in
               ${generated}/${QLSWAV_APP_ID}.metainfo.xml @ONLY)
install(FILES ${generated}/${QLSWAV_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
install(FILES ${packaging}/60-qls-wav.rules DESTINATION ${QLSWAV_INSTALL_UDEVRULESDIR})
install(FILES ${packaging}/completion/qls-wav-cli
        DESTINATION ${QLSWAV_INSTALL_BASHCOMPLETIONDIR})

# Man pages, gzipped as Debian keeps them; man reads them so everywhere.
find_program(QLSWAV_GZIP gzip REQUIRED)
set(man_pages)
foreach(program qls-wav qls-wav-cli qls-wav-board)
  set(page ${generated}/man/${program}.1.gz)
  set(from_help)
  set(runs)
  if(NOT program STREQUAL "qls-wav") # the window program has no --help
    set(from_help -DPROGRAM=$<TARGET_FILE:${program}>)
    set(runs ${program})
  endif()
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/man
    COMMAND ${CMAKE_COMMAND} ${from_help}
            -DTEMPLATE=${packaging}/man/${program}.1.in
            -DOUTPUT=${page}
            -DGZIP=${QLSWAV_GZIP}
            -DQLSWAV_PACKAGE_VERSION=${QLSWAV_PACKAGE_VERSION}
            -DQLSWAV_RELEASE_DATE=${QLSWAV_RELEASE_DATE}
            -P ${packaging}/man/MakeManPage.cmake
    DEPENDS ${packaging}/man/${program}.1.in ${packaging}/man/MakeManPage.cmake
            ${runs}
    COMMENT "Writing the man page of ${program}"
    VERBATIM)
  list(APPEND man_pages ${page})
endforeach()
add_custom_target(qlswav_man ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

configure_file(${packaging}/deb/changelog.in ${generated}/changelog @ONLY)
add_custom_command(
  OUTPUT ${generated}/changelog.gz
  COMMAND ${QLSWAV_GZIP} -9nkf ${generated}/changelog
  DEPENDS ${generated}/changelog
  VERBATIM)
add_custom_target(qlswav_changelog ALL DEPENDS ${generated}/changelog.gz)
install(FILES ${packaging}/deb/copyright ${generated}/changelog.gz
        DESTINATION ${QLSWAV_INSTALL_PACKAGEDOCDIR})

# The Debian package: cpack -G DEB in the build folder (scripts/package.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QLSWAV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${QLSWAV_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "QLS-WAV micro developers")
set(CPACK_PACKAGE_CONTACT "${QLSWAV_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "companion of the QLS-WAV micro WAV player board")
set(CPACK_PACKAGE_DESCRIPTION
    "Connects to the QLS-WAV micro over its FT232R USB serial port: playback and\n\
volume control, the SD card browser and downloads, a command terminal, and\n\
firmware updates through the board's serial bootloader, with avrdude through\n\
a USBasp or the board's FT232R as the fallback.\n\
.\n\
Also carries qls-wav-cli for scripts and qls-wav-board, a virtual board.\n\
The udev rules give the user at the seat access to the board and the\n\
USBasp without group membership.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${dir_permissions})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://qlswav.org)
# The libraries come from dpkg-shlibdeps; what is run or loaded by name is added
# here: avrdude behind the carried launcher, and Qt's platform plugins, without
# which no window opens.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "avrdude, qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${packaging}/deb/postinst ${packaging}/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(QLSWAV_BUILD_TESTS)
  add_subdirectory(tests/packaging)
endif()
