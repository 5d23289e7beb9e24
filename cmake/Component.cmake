# orvane_component(NAME <name> [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# Declares one component: a static library `orvane_<name>` made of every .cpp in the calling
# folder (and its subfolders) that is not a test, and, when tests are on, a test executable
# `<name>_test` made of every *_test.cpp there, registered case by case with CTest.
# Sources are globbed so that adding a file needs no edit here.
function(orvane_component)
  cmake_parse_arguments(C "" "NAME" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(lib_sources "")
  set(test_sources "")
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  set(lib orvane_${C_NAME})
  add_library(${lib} STATIC ${lib_sources})
  target_include_directories(${lib} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${lib} PUBLIC ${C_DEPS} PRIVATE orvane_warnings)
  add_library(orvane::${C_NAME} ALIAS ${lib})
  if(ORVANE_BUILD_TESTS AND test_sources)
    add_executable(${C_NAME}_test ${test_sources})
    target_link_libraries(${C_NAME}_test PRIVATE ${lib} ${C_TEST_DEPS} orvane_test_support
                          GTest::gmock GTest::gtest_main orvane_warnings)
    # Parameterised cases are named by their rows, without gtest's bytes of the parameter.
    gtest_discover_tests(${C_NAME}_test DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  endif()
endfunction()
