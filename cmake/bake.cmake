# lumImage::bake (liblumImageBake.so): the file layer (src/file: probe
# readers, map writers) and the bake (src/bake), over the core library.
find_package(OpenEXR REQUIRED)
find_package(nlohmann_json REQUIRED)
find_path(LUMIMAGE_STB_INCLUDE_DIR stb/stb_image.h)
if(NOT LUMIMAGE_STB_INCLUDE_DIR)
  message(FATAL_ERROR "the bake layer needs the stb headers (Debian: libstb-dev)")
endif()

file(GLOB_RECURSE LUMIMAGE_BAKE_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/src/file/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/bake/*.cpp)
add_library(lumImageBake_objects OBJECT ${LUMIMAGE_BAKE_SOURCES})
set_target_properties(lumImageBake_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(lumImageBake_objects
  PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/include>
  PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${LUMIMAGE_STB_INCLUDE_DIR})
target_link_libraries(lumImageBake_objects
  PUBLIC Threads::Threads nlohmann_json::nlohmann_json
  PRIVATE OpenEXR::OpenEXR ZLIB::ZLIB lumImage_warnings)
# The default probe of a build tree, for programs run from it.
target_compile_definitions(lumImageBake_objects PRIVATE
  LUMIBL_SOURCE_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
# stb's decoders and encoders shift negative values on purpose (JPEG
# coefficients); keep the undefined-behaviour sanitizer to our own code. The
# address sanitizer still covers them.
if(LUMIMAGE_SANITIZE MATCHES "undefined")
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/src/file/StbImpl.cpp
    TARGET_DIRECTORY lumImageBake_objects PROPERTIES COMPILE_OPTIONS "-fno-sanitize=undefined")
endif()

add_library(lumImageBake SHARED $<TARGET_OBJECTS:lumImageBake_objects>)
add_library(lumImage::bake ALIAS lumImageBake)
target_include_directories(lumImageBake PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(lumImageBake
  PUBLIC lumImage nlohmann_json::nlohmann_json
  PRIVATE OpenEXR::OpenEXR ZLIB::ZLIB)
set_target_properties(lumImageBake PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  EXPORT_NAME bake
  INSTALL_RPATH "\$ORIGIN"
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/lumImageBake.map)
# Only namespace lumImage::bake is exported: stb, OpenEXR's templates and the
# standard library's instantiations stay inside.
target_link_options(lumImageBake PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/cmake/lumImageBake.map)
if(NOT LUMIMAGE_SANITIZE)
  target_link_options(lumImageBake PRIVATE -Wl,--no-undefined)
endif()

# For the tests and fuzzers: every function of the layer, statically.
add_library(lumImageBake_internal STATIC $<TARGET_OBJECTS:lumImageBake_objects>)
target_include_directories(lumImageBake_internal PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_BINARY_DIR}/include
  ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(lumImageBake_internal PUBLIC lumImage_internal nlohmann_json::nlohmann_json
  OpenEXR::OpenEXR ZLIB::ZLIB)

# Its own umbrella header, CMake component and pkg-config file.
file(GLOB LUMIMAGE_BAKE_HEADERS CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/include
     ${CMAKE_CURRENT_SOURCE_DIR}/include/lumImage/file/*.h
     ${CMAKE_CURRENT_SOURCE_DIR}/include/lumImage/bake/*.h)
list(SORT LUMIMAGE_BAKE_HEADERS)
set(LUMIMAGE_BAKE_UMBRELLA_INCLUDES "")
foreach(h ${LUMIMAGE_BAKE_HEADERS})
  string(APPEND LUMIMAGE_BAKE_UMBRELLA_INCLUDES "#include <${h}>\n")
endforeach()
configure_file(cmake/lumImageBake.h.in ${CMAKE_CURRENT_BINARY_DIR}/include/lumImage/lumImageBake.h @ONLY)

install(TARGETS lumImageBake EXPORT lumImageBakeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/lumImage/file include/lumImage/bake
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lumImage)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/include/lumImage/lumImageBake.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lumImage)
install(EXPORT lumImageBakeTargets NAMESPACE lumImage:: FILE lumImageBakeTargets.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/lumImage)
configure_file(cmake/lumImage-bake.pc.in ${CMAKE_CURRENT_BINARY_DIR}/lumImage-bake.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lumImage-bake.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
