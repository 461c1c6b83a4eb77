# Installing the libraries: each one a static and a shared library of the
# same name, built from the objects of its layer targets, with its public
# headers (all under include/rux/), a pkg-config file and its imported
# targets in the one CMake package "rux".
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(RUX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/rux)
set(RUX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/rux)

# rux_install_library(name DESCRIPTION text LAYERS target...
#                     [REQUIRES pkg...] [DEPENDS installed-library...])
#   Installs lib<name>.a and lib<name>.so.<version> (SONAME lib<name>.so.<major>)
#   as the imported targets rux::<name>_static and rux::<name>, the public
#   headers its layers declare (their RUX_PUBLIC_HEADERS), and <name>.pc.
#   REQUIRES: pkg-config modules the library needs (also found again by the
#   CMake package); DEPENDS: libraries installed
#   before it by this function (the 3-D library lists rux).
function(rux_install_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "LAYERS;REQUIRES;DEPENDS")
  set(objects)
  set(headers)
  foreach(layer IN LISTS arg_LAYERS)
    set_target_properties(${layer} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    list(APPEND objects $<TARGET_OBJECTS:${layer}>)
    get_target_property(public ${layer} RUX_PUBLIC_HEADERS)
    if(public)
      list(APPEND headers ${public})
    endif()
  endforeach()
  set(pkg_targets)
  foreach(module IN LISTS arg_REQUIRES)
    string(TOUPPER ${module} upper)
    list(APPEND pkg_targets PkgConfig::RUX_DEP_${upper})
    pkg_check_modules(RUX_DEP_${upper} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  endforeach()

  foreach(kind static shared)
    set(target ${name}_${kind}_lib)
    string(TOUPPER ${kind} type)
    add_library(${target} ${type} ${objects})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} LINKER_LANGUAGE CXX)
    target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${RUX_INSTALL_INCLUDEDIR}>)
    # rux.hpp is C++17: a user's target is raised to it.
    target_compile_features(${target} INTERFACE cxx_std_17)
    set(deps)
    foreach(dep IN LISTS arg_DEPENDS)
      list(APPEND deps ${dep}_${kind}_lib)
    endforeach()
    target_link_libraries(${target} PUBLIC ${deps} PRIVATE ${pkg_targets})
    if(kind STREQUAL shared)
      set_target_properties(${target} PROPERTIES EXPORT_NAME ${name}
                            VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
      set(map ${PROJECT_SOURCE_DIR}/cmake/lib${name}.map)
      if(EXISTS ${map})
        target_link_options(${target} PRIVATE -Wl,--version-script=${map})
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
      endif()
    else()
      set_target_properties(${target} PROPERTIES EXPORT_NAME ${name}_static)
    endif()
    install(TARGETS ${target} EXPORT rux-targets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endforeach()
  install(FILES ${headers} DESTINATION ${RUX_INSTALL_INCLUDEDIR})

  # pkg-config: <name>.pc the shared library (--static adds what the
  # archive needs: the C++ runtime, so C and Fortran programs link too),
  # <name>-static.pc the archive itself.
  # The prefix is found from where the file lies, however deep the library
  # folder is (lib/x86_64-linux-gnu under /usr); folders given as absolute
  # paths stay as given.
  rux_pc_dir(PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
  rux_pc_dir(PC_INCLUDEDIR ${RUX_INSTALL_INCLUDEDIR})
  if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
    set(PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  else()
    file(RELATIVE_PATH up /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
    string(REGEX REPLACE "/$" "" up "${up}")
    set(PC_PREFIX "\${pcfiledir}/${up}")
  endif()
  set(PC_NAME ${name})
  set(PC_DESCRIPTION "${arg_DESCRIPTION}")
  list(JOIN arg_REQUIRES " " PC_REQUIRES_PRIVATE)
  set(PC_REQUIRES ${arg_DEPENDS})
  list(JOIN PC_REQUIRES " " PC_REQUIRES)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/rux.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc
                 @ONLY)
  # <name>-static.pc links the archive, which needs its modules itself.
  set(PC_STATIC_REQUIRES)
  foreach(module IN LISTS arg_DEPENDS)
    list(APPEND PC_STATIC_REQUIRES ${module}-static)
  endforeach()
  list(APPEND PC_STATIC_REQUIRES ${arg_REQUIRES})
  list(JOIN PC_STATIC_REQUIRES " " PC_STATIC_REQUIRES)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/rux-static.pc.in
                 ${PROJECT_BINARY_DIR}/pkgconfig/${name}-static.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc
                ${PROJECT_BINARY_DIR}/pkgconfig/${name}-static.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  set_property(GLOBAL APPEND PROPERTY RUX_INSTALLED_REQUIRES ${arg_REQUIRES})
endfunction()

# rux_pc_dir(var dir): dir as a pkg-config variable below ${prefix}, or as
# it is when absolute.
function(rux_pc_dir var dir)
  if(IS_ABSOLUTE ${dir})
    set(${var} ${dir} PARENT_SCOPE)
  else()
    set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# The CMake package: call once, after every rux_install_library.
function(rux_install_package)
  get_property(requires GLOBAL PROPERTY RUX_INSTALLED_REQUIRES)
  list(REMOVE_DUPLICATES requires)
  set(RUX_PACKAGE_REQUIRES "${requires}")
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ruxConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/ruxConfig.cmake
                                INSTALL_DESTINATION ${RUX_INSTALL_CMAKEDIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/ruxConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(EXPORT rux-targets NAMESPACE rux:: DESTINATION ${RUX_INSTALL_CMAKEDIR})
  install(FILES ${PROJECT_BINARY_DIR}/ruxConfig.cmake ${PROJECT_BINARY_DIR}/ruxConfigVersion.cmake
          DESTINATION ${RUX_INSTALL_CMAKEDIR})
endfunction()
