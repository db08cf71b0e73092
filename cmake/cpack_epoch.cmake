# CPack's project configuration, read before it packs: every file of a
# package is dated at SOURCE_DATE_EPOCH, which CPack's .deb, strip's Windows
# programs and cmake/reproducible_zip.cmake take. When it is not set, it is
# the time that scripts/source-date-epoch.sh gives (the last commit's), so
# that two packings of one commit give the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND ${CPACK_KLV_SOURCE_DATE_EPOCH}
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
