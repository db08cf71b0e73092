# Install rules and the Debian package.
#
#   cmake --install BUILD --prefix PREFIX
# installs PREFIX/bin/klvuconv, PREFIX/share/man/man1/klvuconv.1.gz and
# PREFIX/share/doc/klvuconv/README.md. scripts/package.sh builds the .deb.
include(GNUInstallDirs)

if(WIN32)
  # --- The Windows ZIP (cpack -G ZIP): klvuconv.exe, the README and the
  # manual as plain text, side by side at the top of the archive.
  install(TARGETS klvuconv RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  find_program(KLV_GROFF groff REQUIRED)
  set(KLV_MANUAL_TEXT ${PROJECT_BINARY_DIR}/KLVUCONV.TXT)
  # Plain ASCII without overstriking, so that any editor shows it.
  add_custom_command(
    OUTPUT ${KLV_MANUAL_TEXT}
    COMMAND ${KLV_GROFF} -man -Tascii -P-cbou ${PROJECT_SOURCE_DIR}/doc/klvuconv.1 > ${KLV_MANUAL_TEXT}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/klvuconv.1
    COMMENT "Formatting the manual as plain text"
    VERBATIM)
  add_custom_target(manual_text ALL DEPENDS ${KLV_MANUAL_TEXT})
  install(FILES ${KLV_MANUAL_TEXT} DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME klvuconv)
  set(CPACK_PACKAGE_FILE_NAME klvuconv-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
  return()
endif()

install(TARGETS klvuconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page goes in gzipped (-n: no name or time stamp, so the result
# depends only on the page). Without gzip it goes in plain; man reads both.
set(KLV_MANPAGE_SOURCE ${PROJECT_SOURCE_DIR}/doc/klvuconv.1)
find_program(KLV_GZIP gzip)
if(KLV_GZIP)
  set(KLV_MANPAGE ${PROJECT_BINARY_DIR}/man/klvuconv.1.gz)
  add_custom_command(
    OUTPUT ${KLV_MANPAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E copy ${KLV_MANPAGE_SOURCE} ${PROJECT_BINARY_DIR}/man/klvuconv.1
    COMMAND ${KLV_GZIP} -9nf ${PROJECT_BINARY_DIR}/man/klvuconv.1
    DEPENDS ${KLV_MANPAGE_SOURCE}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(manpage ALL DEPENDS ${KLV_MANPAGE})
else()
  set(KLV_MANPAGE ${KLV_MANPAGE_SOURCE})
endif()
install(FILES ${KLV_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# --- The Debian package (cpack -G DEB).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME klvuconv)
set(CPACK_PACKAGE_VENDOR "klvuconv developers")
set(CPACK_PACKAGE_CONTACT "klvuconv developers <klvuconv@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Converts the USERS.DAT user base of a TriBBS bulletin-board system into\n"
    "the USERS.BBS, USERSEXT.BBS and LASTCOMB.BBS files of a Kelvorn system,\n"
    "reading the Kelvorn system configuration for the target directory and\n"
    "the new-user defaults. The new files replace the old ones only once they\n"
    "are complete on disk.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # klvuconv_VERSION_ARCH.deb
set(CPACK_STRIP_FILES ON)

# Dependencies: computed from the binary when dpkg-shlibdeps is there,
# otherwise the C and C++ runtime of a g++ build.
find_program(KLV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KLV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
