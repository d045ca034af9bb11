# The exact-quadrature benchmark reads the OpenEXR light probes, like the
# lighting benchmark; its target is made by bench/ after these rules run.
find_package(OpenEXR QUIET)
function(lum_exact_link_bench)
  if(TARGET bench_exact AND TARGET OpenEXR::OpenEXR)
    target_link_libraries(bench_exact PRIVATE OpenEXR::OpenEXR)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL lum_exact_link_bench)
