# The xarray engine of package rux: its modules, its registration with
# xarray (an entry point in rux-<version>.dist-info beside the package, in
# the build tree as where it is installed) and its tests.
set(xarray_sources rux/byte_ranges.py rux/coordinates.py rux/header_keys.py rux/labelled.py
                   rux/parallel_write.py
                   rux/xarray_backend.py)
foreach(source IN LISTS xarray_sources)
  configure_file(${source} ${CMAKE_CURRENT_BINARY_DIR}/${source} COPYONLY)
endforeach()
install(FILES ${xarray_sources} DESTINATION ${RUX_PYTHON_INSTALL_DIR}/rux COMPONENT python)

set(dist_info ${CMAKE_CURRENT_BINARY_DIR}/rux-${PROJECT_VERSION}.dist-info)
configure_file(dist-info/METADATA.in ${dist_info}/METADATA @ONLY)
configure_file(dist-info/entry_points.txt ${dist_info}/entry_points.txt COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${dist_info}/LICENSE COPYONLY)
install(DIRECTORY ${dist_info} DESTINATION ${RUX_PYTHON_INSTALL_DIR} COMPONENT python)

if(RUX_BUILD_TESTS)
  add_subdirectory(tests_xarray)
endif()
