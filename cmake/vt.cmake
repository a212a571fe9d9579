# Helpers that keep the per-library CMakeLists short and make every library
# declare its dependencies, so that the target graph is the architecture.

# vt_library(NAME SRCS a.cc b.cc DEPS vt_base fmt::fmt ... [PCH <header> ...])
# Creates the static library vt_<NAME> with src/ as its public include root.
function(vt_library name)
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS;PCH" ${ARGN})
  set(target vt_${name})
  add_library(${target} STATIC ${ARG_SRCS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  if(ARG_PCH)
    target_precompile_headers(${target} PRIVATE ${ARG_PCH})
  else()
    target_precompile_headers(${target} REUSE_FROM vt_pch)
  endif()
endfunction()

# vt_test(NAME SRCS x_test.cc ... DEPS vt_x ...)
# One GoogleTest binary per library, registered test by test with CTest.
function(vt_test name)
  if(NOT VT_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SRCS;DEPS" ${ARGN})
  set(target vt_${name}_test)
  add_executable(${target} ${ARG_SRCS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(${target} REUSE_FROM vt_test_pch)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# vt_embed_text(OUT_CC NAMESPACE ns FILES f1 f2 ...)
# Generates a .cc file holding each file's text, so that data such as SQL
# migrations is compiled into the programs instead of read at run time.
function(vt_embed_text out_cc)
  cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
  add_custom_command(
    OUTPUT ${out_cc}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out_cc} -DNS=${ARG_NAMESPACE}
            "-DFILES=${ARG_FILES}" -P ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${ARG_FILES} ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "Embedding ${out_cc}"
    VERBATIM)
endfunction()
