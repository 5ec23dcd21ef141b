# Helpers for the project's deliverables.
#
# kel_write_if_changed(file content): writes a generated file only when its content changes, so
# that a configure leaves alone what is the same (a file written anew, even unchanged, makes the
# build compile or link again what depends on it).
function(kel_write_if_changed file content)
  file(CONFIGURE OUTPUT "${file}" CONTENT "${content}" @ONLY)
endfunction()
#
# kel_plugin(name SOURCES ... LIBS ... [EXPORTS sym ...] [EXPORTS_CXX "decl" ...] [OWN_EXPORT_MAP])
# A plug-in or library opened at run time by bare name. It lands in build/bin as lib<name>.so
# and in the install folder beside every other deliverable. A version script generated from
# EXPORTS (C names; default: Dispatch) and EXPORTS_CXX (C++ declarations as the demangler
# writes them) makes the module export exactly those and nothing else: hidden visibility does
# not reach the template instances of the standard library and of other libraries' headers.
# OWN_EXPORT_MAP: the module links a version script of its own.
function(kel_plugin name)
  cmake_parse_arguments(P "OWN_EXPORT_MAP" "" "SOURCES;LIBS;EXPORTS;EXPORTS_CXX" ${ARGN})
  add_library(${name} SHARED ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  # A plug-in must resolve every symbol it uses at load time.
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  if(NOT P_OWN_EXPORT_MAP)
    if(NOT P_EXPORTS AND NOT P_EXPORTS_CXX)
      set(P_EXPORTS Dispatch)
    endif()
    set(map "{\n  global:\n")
    foreach(sym IN LISTS P_EXPORTS)
      string(APPEND map "    ${sym};\n")
    endforeach()
    if(P_EXPORTS_CXX)
      string(APPEND map "    extern \"C++\" {\n")
      foreach(decl IN LISTS P_EXPORTS_CXX)
        string(APPEND map "      \"${decl}\";\n")
      endforeach()
      string(APPEND map "    };\n")
    endif()
    string(APPEND map "  local: *;\n};\n")
    set(map_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports.map)
    kel_write_if_changed(${map_file} "${map}")
    target_link_options(${name} PRIVATE -Wl,--version-script=${map_file})
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${map_file})
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION ${KEL_INSTALL_DIR})
endfunction()

# kel_plugin_folder(name LIBS ... [EXPORTS sym ...] [AFTER target ...])
# A plug-in folder of the usual shape: every .cpp of the folder but dispatch.cpp builds one
# static PIC archive <name>_static (include path: the folder; PUBLIC LIBS) that the unit tests
# link, and lib<name>.so is dispatch.cpp with that archive taken whole, exporting EXPORTS
# (default: Dispatch). AFTER names modules it opens at run time that are built first when the
# tree has them (log, dbhold, ...). tests/ is added when tests are on.
function(kel_plugin_folder name)
  cmake_parse_arguments(P "" "" "LIBS;EXPORTS;AFTER" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(REMOVE_ITEM sources ${dir}/dispatch.cpp)
  add_library(${name}_static STATIC ${sources})
  set_target_properties(${name}_static PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${name}_static PUBLIC ${dir})
  target_link_libraries(${name}_static PUBLIC ${P_LIBS})
  if(NOT P_EXPORTS)
    set(P_EXPORTS Dispatch)
  endif()
  kel_plugin(${name} SOURCES ${dir}/dispatch.cpp
    LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_static>" ${P_LIBS} kel_boundary
    EXPORTS ${P_EXPORTS})
  foreach(dep IN LISTS P_AFTER)
    if(TARGET ${dep})
      add_dependencies(${name} ${dep})
    endif()
  endforeach()
  if(KEL_TESTS AND EXISTS ${dir}/tests/CMakeLists.txt)
    add_subdirectory(${dir}/tests ${CMAKE_CURRENT_BINARY_DIR}/tests)
  endif()
endfunction()

# kel_program(name SOURCES ... LIBS ...): a program installed beside the libraries.
function(kel_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  install(TARGETS ${name} RUNTIME DESTINATION ${KEL_INSTALL_DIR})
endfunction()
