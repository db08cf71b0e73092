# Install rules and the Debian package.
#
#   cmake --install BUILD --prefix PREFIX
# installs PREFIX/bin/klvuconv and PREFIX/bin/klvu-inspect, their manual
# pages in PREFIX/share/man/man1, and README.md, copyright and
# changelog.Debian.gz in PREFIX/share/doc/klvuconv; with --strip, the
# programs stripped. Everything it installs is made by building the two
# programs. scripts/package.sh builds the .deb. A Windows build installs
# what its ZIP holds (scripts/build-windows.sh).
include(GNUInstallDirs)

# Both packages date their files at one time (cmake/cpack_epoch.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_epoch.cmake)
set(CPACK_KLV_SOURCE_DATE_EPOCH ${PROJECT_SOURCE_DIR}/scripts/source-date-epoch.sh)

if(WIN32)
  # --- The Windows ZIP (cpack -G ZIP), side by side at the top of the
  # archive: the two programs, a README for Windows users, the manuals as
  # plain text and the licence. Each text is plain ASCII with CR LF line
  # ends, so that type and Notepad show it right.
  install(TARGETS klvuconv klvu-inspect RUNTIME DESTINATION .)
  find_program(KLV_GROFF groff REQUIRED)
  set(texts ${PROJECT_BINARY_DIR}/windows-texts)
  set(sources ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/windows/README.TXT)
  set(names LICENSE README)
  # The manual pages as groff formats them for a plain terminal: grotty's
  # -c, -b, -o and -u leave out the escape sequences and the backspaced
  # overstrikes of bold and italics.
  foreach(program IN ITEMS klvuconv klvu-inspect)
    add_custom_command(
      OUTPUT ${texts}/${program}.ascii
      COMMAND ${CMAKE_COMMAND} -E make_directory ${texts}
      COMMAND ${KLV_GROFF} -man -Tascii -P-cbou ${PROJECT_SOURCE_DIR}/doc/${program}.1
              > ${texts}/${program}.ascii
      DEPENDS ${PROJECT_SOURCE_DIR}/doc/${program}.1
      COMMENT "Formatting the manual of ${program} as plain text"
      VERBATIM)
    string(TOUPPER ${program} name)
    list(APPEND sources ${texts}/${program}.ascii)
    list(APPEND names ${name})
  endforeach()
  set(klv_windows_texts)
  foreach(source name IN ZIP_LISTS sources names)
    add_custom_command(
      OUTPUT ${texts}/${name}.TXT
      COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DTARGET=${texts}/${name}.TXT
              -P ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
      DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
      COMMENT "Writing ${name}.TXT in CR LF lines"
      VERBATIM)
    list(APPEND klv_windows_texts ${texts}/${name}.TXT)
  endforeach()
  add_custom_target(windows_texts ALL DEPENDS ${klv_windows_texts})
  install(FILES ${klv_windows_texts} DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME klvuconv)
  set(CPACK_PACKAGE_FILE_NAME klvuconv-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)
  find_program(KLV_ZIP zip REQUIRED)
  set(CPACK_KLV_ZIP ${KLV_ZIP})
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/reproducible_zip.cmake)
  include(CPack)
  return()
endif()

# The project has no mail address of its own: .invalid, a domain reserved
# never to exist (RFC 2606), says so, and lintian accepts it.
set(KLV_PACKAGE_MAINTAINER "The klvuconv developers <klvuconv@klvuconv.invalid>"
    CACHE STRING "The Maintainer of the Debian package, NAME <ADDRESS>")
set(KLV_PACKAGE_RELEASE 1)
set(KLV_PACKAGE_VERSION ${PROJECT_VERSION}-${KLV_PACKAGE_RELEASE})

# Directories of the install tree (and the package) are rwxr-xr-x whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS klvuconv klvu-inspect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (--strip, and the package) also drops the compilers'
# notes of their versions (.comment), as Debian's own packaging does.
if(CMAKE_OBJCOPY)
  foreach(program IN ITEMS klvuconv klvu-inspect)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endforeach()
endif()

# Installs SOURCE into DESTINATION as NAME.gz, compressed when TARGET is
# built (-n: no name or time stamp, so the result depends only on the
# source); without gzip as NAME, plain.
find_program(KLV_GZIP gzip)
function(klv_install_gzipped source name destination target)
  if(NOT KLV_GZIP)
    install(FILES ${source} DESTINATION ${destination} RENAME ${name})
    return()
  endif()
  set(directory ${PROJECT_BINARY_DIR}/gzipped)
  add_custom_command(
    OUTPUT ${directory}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${directory}/${name}
    COMMAND ${KLV_GZIP} -9nf ${directory}/${name}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
  add_custom_target(gzip-${name} DEPENDS ${directory}/${name}.gz)
  add_dependencies(${target} gzip-${name})
  install(FILES ${directory}/${name}.gz DESTINATION ${destination})
endfunction()

foreach(program IN ITEMS klvuconv klvu-inspect)
  klv_install_gzipped(${PROJECT_SOURCE_DIR}/doc/${program}.1 ${program}.1
                      ${CMAKE_INSTALL_MANDIR}/man1 ${program})
endforeach()

# The documentation for the reader of an installed copy: its own README,
# the licence and the package's change log.
install(FILES ${PROJECT_SOURCE_DIR}/doc/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/changelog @ONLY)
klv_install_gzipped(${PROJECT_BINARY_DIR}/changelog changelog.Debian ${CMAKE_INSTALL_DOCDIR}
                    klvuconv)

# --- The Debian package (cpack -G DEB).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME klvuconv)
set(CPACK_PACKAGE_VENDOR "The klvuconv developers")
set(CPACK_PACKAGE_CONTACT "${KLV_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Converts the USERS.DAT user base of a TriBBS bulletin-board system into\n"
    "the USERS.BBS, USERSEXT.BBS and LASTCOMB.BBS files of a Kelvorn system,\n"
    "reading the Kelvorn system configuration for the target directory and\n"
    "the new-user defaults. The new files replace the old ones only once they\n"
    "are complete on disk. klvu-inspect shows the records of either user base\n"
    "field by field, checks a converted user base and sets each converted\n"
    "user beside its TriBBS record.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KLV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KLV_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # klvuconv_VERSION-RELEASE_ARCH.deb
set(CPACK_STRIP_FILES ON)

# Dependencies: computed from the binaries when dpkg-shlibdeps is there,
# otherwise the C and C++ runtime of a g++ build.
find_program(KLV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KLV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
