# Writes velmor_build_id.h: the project version with the commit it is built from
# as semantic-versioning build metadata, "0.2.0+g1a2b3c4", or "0.2.0+unknown"
# when the source tree is not the top of a git checkout (an unpacked source
# archive, also one placed inside another repository). Run at configure time and
# at every build; the header is replaced only when its text changes, so a build of
# the same commit recompiles nothing.
#   cmake -DSOURCE_DIR=<source tree> -DVERSION=<x.y.z> -DOUTPUT=<header> -P build_id.cmake
set(build unknown)
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --show-toplevel --short=7 HEAD
                  OUTPUT_VARIABLE answer RESULT_VARIABLE failed ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT failed)
    string(REPLACE "\n" ";" answer "${answer}")
    list(LENGTH answer count)
    if(count EQUAL 2)
      list(GET answer 0 top)
      list(GET answer 1 commit)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${SOURCE_DIR}" source)
      if(top STREQUAL source AND commit MATCHES "^[0-9a-f]+$")
        set(build "g${commit}")
      endif()
    endif()
  endif()
endif()
set(text "${VERSION}+${build}")
file(WRITE ${OUTPUT}.new "/* The build of every module: the project version and the commit it was built
   from (cmake/build_id.cmake). Product version strings, velmorctl --version. */
#ifndef VELMOR_BUILD_ID_H
#define VELMOR_BUILD_ID_H
#define VELMOR_BUILD_TEXT \"${text}\"
#define VELMOR_BUILD_WTEXT L\"${text}\"
#endif
")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUTPUT}.new ${OUTPUT})
file(REMOVE ${OUTPUT}.new)
