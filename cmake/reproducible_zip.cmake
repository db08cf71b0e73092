# CPack's post-build step of the Windows ZIP: packs the ZIP afresh from
# CPack's staging tree, so that two builds of one commit give the same
# bytes. CPack's own ZIP lists its files in the order the directory gives
# them and stores the owner's user and group; this one lists them sorted,
# stores neither (zip -X) and dates every file at SOURCE_DATE_EPOCH
# (cmake/cpack_epoch.cmake sets it), in UTC.
set(epoch $ENV{SOURCE_DATE_EPOCH})
set(staging ${CPACK_TEMPORARY_DIRECTORY})
file(GLOB_RECURSE members LIST_DIRECTORIES false RELATIVE ${staging} ${staging}/*)
list(SORT members)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE ${package})
  execute_process(COMMAND touch -h -d @${epoch} ${members}
                  WORKING_DIRECTORY ${staging} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0
                          ${CPACK_KLV_ZIP} -q -X -D -9 ${package} ${members}
                  WORKING_DIRECTORY ${staging} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
