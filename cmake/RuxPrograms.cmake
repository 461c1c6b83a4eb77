# The project's programs: every one under apps/ is declared with
# rux_add_program, which gives it the same furniture as the others.
include(GNUInstallDirs)

# rux_add_program(name SOURCES file... [LIBRARIES target...])
#   Builds the program against the programs' common helpers (apps/common:
#   --help, -h and --version through rux::apps::document_program or
#   start_looking), makes its man page <name>.1 at build time from its
#   --help text, and installs both (bin/, share/man/man1/).
function(rux_add_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE rux_apps_common ${arg_LIBRARIES})
  set(page ${PROJECT_BINARY_DIR}/man/man1/${name}.1)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man/man1
    COMMAND rux_man_page $<TARGET_FILE:${name}> ${name} ${PROJECT_VERSION} ${page}
    DEPENDS ${name} rux_man_page
    COMMENT "Man page of ${name}" VERBATIM)
  add_custom_target(${name}_man_page ALL DEPENDS ${page})
  install(TARGETS ${name})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
