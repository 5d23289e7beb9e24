# Runs the architecture check on one small tree: a valid tree of five components and tools,
# broken in one way per case, and expects the check to fail with a message that names the break.
#
#   cmake -DCASE=<name> -DCHECK=<check_architecture.cmake> -DWORK_DIR=<scratch dir> -P run_case.cmake

cmake_minimum_required(VERSION 3.20)

foreach(var CASE CHECK WORK_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(tree "${WORK_DIR}/tree")
file(REMOVE_RECURSE "${tree}")

function(put path)
  list(JOIN ARGN "\n" text)
  file(WRITE "${tree}/${path}" "${text}\n")
endfunction()

function(add_line path line)
  file(APPEND "${tree}/${path}" "${line}\n")
endfunction()

# The valid tree. It also holds the spellings the check must let pass: system and library
# headers, a file beside its includer, a relative include along a drawn edge, a nested folder
# and a test that includes what its component does not.
put(ARCHITECTURE.md
    "# Architecture"
    ""
    "```"
    "base                      errors"
    "yuv       ← base          formulas"
    "encoder   ← base, yuv     output"
    "renderer  ← base          frames,"
    "                          text"
    "cmd       ← base, encoder, renderer"
    "                          the command"
    "tools     ← renderer      picture generator"
    "```"
    ""
    "Text after the map: renderer ← cmd is no edge.")
put(src/CMakeLists.txt "add_subdirectory(base)")
put(src/base/CMakeLists.txt "orvane_component(NAME base DEPS fmt::fmt)")
put(src/base/error.h "#pragma once" "#include <string>" "#include <fmt/format.h>")
put(src/base/error.cpp "#include \"error.h\"" "#include <vector>")
put(src/yuv/CMakeLists.txt "orvane_component(NAME yuv DEPS orvane::base Threads::Threads)")
put(src/yuv/yuv.h "#pragma once" "#include \"base/error.h\"" "#include <thread>")
put(src/encoder/CMakeLists.txt
    "# Links orvane::cmd only in this comment."
    "orvane_component(NAME encoder DEPS orvane::base orvane::yuv TEST_DEPS orvane::cmd)")
put(src/encoder/encoder.h "#pragma once" "#include \"yuv/yuv.h\"" "#include <libavcodec/avcodec.h>")
put(src/encoder/encoder.cpp "#include \"encoder/encoder.h\"" "# include <base/error.h>")
put(src/encoder/encoder_test.cpp
    "#include \"encoder/encoder.h\"" "#include \"cmd/pipeline.h\"" "#include <gtest/gtest.h>"
    "#include \"tests/support/temp_dir.h\"")
put(src/renderer/CMakeLists.txt "orvane_component(NAME renderer DEPS orvane::base)")
put(src/renderer/frame.h "#pragma once" "#include \"../base/error.h\"")
put(src/renderer/text/glyphs.h "#pragma once" "#include \"../frame.h\"")
put(src/cmd/CMakeLists.txt
    "orvane_component(NAME cmd DEPS orvane::base orvane::encoder orvane::renderer CLI11::CLI11)")
put(src/cmd/pipeline.h "#pragma once" "#include \"encoder/encoder.h\"" "#include <CLI/CLI.hpp>")
put(src/cmd/pipeline.cpp "#include \"pipeline.h\"" "#include \"renderer/frame.h\"" "#include \"base/error.h\"")
put(tools/CMakeLists.txt "target_link_libraries(gen PRIVATE orvane::renderer orvane_warnings)")
put(tools/gen.cpp "#include \"renderer/frame.h\"" "#include <cstdio>")

# Each break, and the words its failure must show: what is wrong and where.
set(expected "")
if(CASE STREQUAL "valid")
  set(expected "")
elseif(CASE STREQUAL "quoted_include")
  add_line(src/base/error.h "#include \"cmd/pipeline.h\"")
  set(expected "src/base/error.h includes \"cmd/pipeline.h\", but ARCHITECTURE.md does not draw base ← cmd")
elseif(CASE STREQUAL "angle_brackets")
  add_line(src/base/error.h "#include <cmd/pipeline.h>")
  set(expected "src/base/error.h includes <cmd/pipeline.h>, but ARCHITECTURE.md does not draw base ← cmd")
elseif(CASE STREQUAL "relative_path")
  add_line(src/base/error.cpp "#include \"../cmd/pipeline.h\"")
  set(expected "src/base/error.cpp includes \"../cmd/pipeline.h\", but ARCHITECTURE.md does not draw base ← cmd")
elseif(CASE STREQUAL "relative_path_from_root")
  # No src/base/renderer/: the compiler finds the file from src/, in cmd.
  add_line(src/base/error.h "#include \"renderer/../cmd/pipeline.h\"")
  string(CONCAT expected "src/base/error.h includes \"renderer/../cmd/pipeline.h\", "
         "but ARCHITECTURE.md does not draw base ← cmd")
elseif(CASE STREQUAL "angle_brackets_beside_a_namesake")
  # The quoted include takes base's own file beside it; the angled one skips it for cmd's.
  put(src/base/cmd/pipeline.h "#pragma once")
  add_line(src/base/error.h "#include \"cmd/pipeline.h\"")
  add_line(src/base/error.h "#include <cmd/pipeline.h>")
  string(CONCAT expected "src/base/error.h includes <cmd/pipeline.h>, "
         "but ARCHITECTURE.md does not draw base ← cmd")
elseif(CASE STREQUAL "spaces_after_hash")
  add_line(src/base/error.h "#  include \"cmd/pipeline.h\"")
  set(expected "src/base/error.h includes \"cmd/pipeline.h\", but src/base/CMakeLists.txt does not link orvane::cmd")
elseif(CASE STREQUAL "unmapped_folder")
  put(src/cache/CMakeLists.txt "orvane_component(NAME cache DEPS orvane::base)")
  put(src/cache/cache.cpp "#include \"base/error.h\"")
  set(expected "src/cache/cache.cpp: its folder src/cache/ belongs to no component")
elseif(CASE STREQUAL "include_of_unmapped_folder")
  put(src/cache/cache.h "#pragma once")
  add_line(src/cmd/pipeline.cpp "#include <cache/cache.h>")
  set(expected "src/cmd/pipeline.cpp includes <cache/cache.h>, whose folder src/cache/ belongs to no component")
elseif(CASE STREQUAL "tools_include_cmd")
  add_line(tools/gen.cpp "#include \"cmd/pipeline.h\"")
  set(expected "tools: tools/gen.cpp includes \"cmd/pipeline.h\", but ARCHITECTURE.md does not draw tools ← cmd")
elseif(CASE STREQUAL "test_support_outside_tests")
  add_line(src/renderer/text/glyphs.h "#include \"../../../tests/support/temp_dir.h\"")
  set(expected "src/renderer/text/glyphs.h includes \"../../../tests/support/temp_dir.h\", which is test support")
elseif(CASE STREQUAL "agreed_cycle")
  # The map, the CMakeLists.txt and the includes all say yuv ← encoder ← yuv.
  file(READ "${tree}/ARCHITECTURE.md" map)
  string(REPLACE "yuv       ← base  " "yuv       ← base, encoder  " map "${map}")
  file(WRITE "${tree}/ARCHITECTURE.md" "${map}")
  put(src/yuv/CMakeLists.txt "orvane_component(NAME yuv DEPS orvane::base orvane::encoder)")
  add_line(src/yuv/yuv.h "#include \"encoder/encoder.h\"")
  set(expected "ARCHITECTURE.md draws a cycle: [a-z]+ ← [a-z]+ ← [a-z]+\n +yuv ← encoder: src/yuv/yuv.h includes \"encoder/encoder.h\"")
else()
  message(FATAL_ERROR "unknown case ${CASE}")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${tree}" -P "${CHECK}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(said "${out}${err}")
if(NOT expected)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the check rejected the valid tree:\n${said}")
  endif()
  return()
endif()
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree broken by ${CASE}:\n${said}")
endif()
if(NOT said MATCHES "${expected}")
  message(FATAL_ERROR "the check failed on ${CASE}, but without saying\n  ${expected}\nIt said:\n${said}")
endif()
