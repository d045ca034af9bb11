# The lighting benchmark reads the shared OpenEXR light probes. Its target is
# made by bench/ after these rules run, so the link is added once the whole
# project has been read.
find_package(OpenEXR QUIET)
function(lum_lighting_link_bench)
  if(TARGET bench_lighting AND TARGET OpenEXR::OpenEXR)
    target_link_libraries(bench_lighting PRIVATE OpenEXR::OpenEXR)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL lum_lighting_link_bench)
