# Helpers shared by every subsystem folder.
#
# vl_subsystem(NAME DEPS ... [SUBDIRS ...]): every *.cc of the calling folder
# (and of the SUBDIRS named, such as base/posix) except tests and main.cc
# becomes the static library vl_NAME; every *_test.cc becomes its own
# GoogleTest program registered with CTest, so that one unfinished test never
# stops the others from building.
#
# vl_embed(TARGET SYMBOL FILE): links the bytes of FILE into TARGET under the
# C++ name velloran::embedded::SYMBOL (a std::string_view), using the
# assembler's .incbin so that even large files cost nothing at configure time.

function(vl_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS;SUBDIRS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(test_globs ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  foreach(sub ${ARG_SUBDIRS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cc)
    list(APPEND test_globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*_test.cc)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  file(GLOB tests CONFIGURE_DEPENDS ${test_globs})
  list(REMOVE_ITEM sources ${tests} ${CMAKE_CURRENT_SOURCE_DIR}/main.cc)
  # An anchor keeps the library valid while a folder has only headers.
  set(anchor ${PROJECT_BINARY_DIR}/generated/anchor_${name}.cc)
  if(NOT EXISTS ${anchor})
    file(WRITE ${anchor} "// Generated: keeps vl_${name} non-empty.\n")
  endif()
  add_library(vl_${name} STATIC ${sources} ${anchor})
  target_include_directories(vl_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(vl_${name} PUBLIC ${ARG_DEPS})
  if(VELLORAN_TESTS)
    foreach(test ${tests})
      get_filename_component(base ${test} NAME_WE)
      set(exe ${name}_${base})
      add_executable(${exe} ${test})
      target_link_libraries(${exe} PRIVATE vl_${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      add_test(NAME ${exe} COMMAND ${exe} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
      set_tests_properties(${exe} PROPERTIES ENVIRONMENT
        "VELLORAN_SOURCE_DIR=${PROJECT_SOURCE_DIR};VELLORAN_BINARY_DIR=${PROJECT_BINARY_DIR}")
    endforeach()
  endif()
endfunction()

function(vl_embed target symbol file)
  set(out ${PROJECT_BINARY_DIR}/generated/embedded_${symbol}.cc)
  file(WRITE ${out}.in
"// Generated: the bytes of ${file}.
#include <string_view>
__asm__(\".section .rodata\\n\"
        \".balign 16\\n\"
        \"velloran_embedded_${symbol}_begin:\\n\"
        \".incbin \\\"${file}\\\"\\n\"
        \"velloran_embedded_${symbol}_end:\\n\"
        \".byte 0\\n\"
        \".previous\\n\");
extern \"C\" const char velloran_embedded_${symbol}_begin[] __asm__(\"velloran_embedded_${symbol}_begin\");
extern \"C\" const char velloran_embedded_${symbol}_end[] __asm__(\"velloran_embedded_${symbol}_end\");
namespace velloran::embedded {
extern const std::string_view ${symbol};
const std::string_view ${symbol}(velloran_embedded_${symbol}_begin,
    static_cast<std::size_t>(velloran_embedded_${symbol}_end - velloran_embedded_${symbol}_begin));
}  // namespace velloran::embedded
")
  configure_file(${out}.in ${out} COPYONLY)
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${out})
endfunction()

# Marks tests that open real windows on the shared X display. They find
# their windows by title and are timing-sensitive, so each runs alone while
# every other test runs in parallel.
function(vl_gui_tests)
  if(VELLORAN_TESTS)
    set_tests_properties(${ARGN} PROPERTIES LABELS gui RUN_SERIAL TRUE)
  endif()
endfunction()
