# Helpers for the project's deliverables.
#
# kel_plugin(name SOURCES ... LIBS ...): a plug-in or library opened at run time by bare name.
# It lands in build/bin as lib<name>.so and in the install folder beside every other deliverable.
function(kel_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  # A plug-in must resolve every symbol it uses at load time.
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  install(TARGETS ${name} LIBRARY DESTINATION ${KEL_INSTALL_DIR})
endfunction()

# kel_program(name SOURCES ... LIBS ...): a program installed beside the libraries.
function(kel_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  install(TARGETS ${name} RUNTIME DESTINATION ${KEL_INSTALL_DIR})
endfunction()
