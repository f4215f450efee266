# Run by cpack once the install is staged, before the package is made: the manual pages
# compressed as Debian keeps them, and the copyright notice and changelog every Debian package
# carries. Only the package gets these; a plain `cmake --install` keeps its pages uncompressed.
find_program(QX_GZIP gzip REQUIRED)
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${root}/bin")
  message(FATAL_ERROR "no staged install in ${root}")
endif()

file(GLOB pages "${root}/${CPACK_QX_MAN_DIR}/man1/*.1")
foreach(page IN LISTS pages)
  # -n: no name or time stamp in the compressed file, so that the same page packs the same.
  execute_process(COMMAND "${QX_GZIP}" -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

set(doc "${root}/${CPACK_QX_DOC_DIR}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_QX_PACKAGE_DIR}/copyright" "${doc}/copyright")
# The changelog dated by SOURCE_DATE_EPOCH when it is set (a reproducible build), else now.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${CPACK_QX_PACKAGE_DIR}/changelog.in" "${doc}/changelog" @ONLY)
execute_process(COMMAND "${QX_GZIP}" -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
# Plain files readable by all, folders searchable by all, whatever the umask.
file(CHMOD_RECURSE "${doc}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
