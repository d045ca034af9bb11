# The rotation-matrix table is computed at build time by a small generator
# that calls lumImage::writeRotationTable, so tests, examples and the tool find
# it in the build tree (and, installed, in the data directory) without a
# download.
add_executable(gen_rotation_table ${PROJECT_SOURCE_DIR}/tools/gen_rotation_table/gen_rotation_table.cpp)
target_link_libraries(gen_rotation_table PRIVATE lumImage_internal lumImage_warnings)

set(LUMIMAGE_ROTATION_TABLE ${PROJECT_BINARY_DIR}/share/lumImage/rotations.txt)
add_custom_command(
  OUTPUT ${LUMIMAGE_ROTATION_TABLE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/share/lumImage
  COMMAND gen_rotation_table ${LUMIMAGE_ROTATION_TABLE}
  DEPENDS gen_rotation_table
  COMMENT "Computing the spherical-harmonic rotation table"
  VERBATIM)
add_custom_target(lumImage_rotation_table ALL DEPENDS ${LUMIMAGE_ROTATION_TABLE})
install(FILES ${LUMIMAGE_ROTATION_TABLE} DESTINATION ${CMAKE_INSTALL_DATADIR}/lumImage)

# Without a file name from the host, the library finds the table from its own
# location (src/lighting/DefaultRotationTable.cpp, through the data-folder
# search of DataFolders.cpp): installed, in the data folder seen from the
# library folder; in a build tree, beside the library; linked statically (the
# tests), at this build's own table.
file(RELATIVE_PATH LUMIMAGE_LIBDIR_TO_DATADIR ${CMAKE_INSTALL_FULL_LIBDIR} ${CMAKE_INSTALL_FULL_DATADIR})
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/lighting/DataFolders.cpp PROPERTIES
  COMPILE_DEFINITIONS "LUMIMAGE_LIBDIR_TO_DATADIR=\"${LUMIMAGE_LIBDIR_TO_DATADIR}\"")
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/lighting/DefaultRotationTable.cpp PROPERTIES
  COMPILE_DEFINITIONS "LUMIMAGE_BUILD_ROTATION_TABLE=\"${LUMIMAGE_ROTATION_TABLE}\"")
# dladdr lives in libdl on older C libraries.
target_link_libraries(lumImage PRIVATE ${CMAKE_DL_LIBS})
target_link_libraries(lumImage_internal PUBLIC ${CMAKE_DL_LIBS})
