# Writes build_info.h with the revision the program is built from, at every build, and
# touches the file only when the text changes (so that nothing else is built again).
# Called with -DSOURCE_DIR=... -DOUTPUT=... -DBUILD_TYPE=...
execute_process(COMMAND git -C "${SOURCE_DIR}" describe --always --dirty --abbrev=10
                OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0 OR revision STREQUAL "")
  set(revision "unknown")
endif()
set(text "// Written by cmake/build_info.cmake at build time.\n#pragma once\nnamespace quorvel {\nconstexpr const char* kBuildRevision = \"${revision}\";\nconstexpr const char* kBuildType = \"${BUILD_TYPE}\";\n}  // namespace quorvel\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
