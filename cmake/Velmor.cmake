# Build helpers shared by every folder: each family folder adds its sources to the
# platform-free core or to the Windows implementation, and contributes its part of
# the module-definition file, without touching the top-level lists.

set(VELMOR_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)

function(velmor_setup_targets)
  if(VELMOR_NATIVE_CORE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all -g)
    add_link_options(-fsanitize=address,undefined)
    if(VELMOR_BUILD_FUZZERS)
      # Coverage feedback for the fuzzers across all of the core.
      add_compile_options(-fsanitize=fuzzer-no-link)
    endif()
  else()
    add_compile_options(-Wall -Wextra -Wno-unused-parameter)
    add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
    if(NOT VELMOR_SHARED_RUNTIME)
      # Self-contained binaries: an installer loading velmor.dll from a temporary
      # folder finds no runtime DLL beside it, so nothing but system DLLs is imported.
      add_link_options(-static)
    endif()
  endif()

  # Platform-free code: no Windows header, builds for the host too.
  add_library(velmor_core STATIC)
  target_include_directories(velmor_core PUBLIC ${VELMOR_ROOT}/src ${VELMOR_ROOT}/include)

  if(NOT VELMOR_NATIVE_CORE)
    # Everything of velmor.dll, as a static library so tests can link the
    # implementation directly (one unwinder shared with the test program).
    add_library(velmor_impl STATIC)
    target_include_directories(velmor_impl PUBLIC ${VELMOR_ROOT}/src ${VELMOR_ROOT}/include)
    target_compile_definitions(velmor_impl PRIVATE VELMOR_BUILDING_DLL INTERFACE VELMOR_STATIC)
    target_compile_definitions(velmor_core PRIVATE VELMOR_BUILDING_DLL INTERFACE VELMOR_STATIC)
    target_link_libraries(velmor_impl PUBLIC velmor_core advapi32 shell32 ole32 oleaut32 ws2_32 ntdll)
  endif()
endfunction()

function(_velmor_abs out)
  set(result)
  foreach(f ${ARGN})
    get_filename_component(abs ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND result ${abs})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Platform-free sources of a family (cipher, hash text, sectioned text, ...).
function(velmor_core_sources)
  _velmor_abs(files ${ARGN})
  target_sources(velmor_core PRIVATE ${files})
endfunction()

# Windows-only sources of a family (exports and everything touching the OS).
function(velmor_impl_sources)
  if(NOT VELMOR_NATIVE_CORE)
    _velmor_abs(files ${ARGN})
    target_sources(velmor_impl PRIVATE ${files})
  endif()
endfunction()

# A family's module-definition fragment: one decorated name per line ("NAME@bytes").
function(velmor_exports fragment)
  _velmor_abs(file ${fragment})
  set_property(GLOBAL APPEND PROPERTY VELMOR_DEF_FRAGMENTS ${file})
endfunction()

# A shipped DLL of the self-contained build carries its own thread layer for the
# C++ runtime, so that freeing it gives back all it took (module_threads.h).
function(velmor_module_threads target)
  if(NOT VELMOR_SHARED_RUNTIME)
    target_sources(${target} PRIVATE ${VELMOR_ROOT}/src/common/mainapi/module_threads.cpp)
    target_compile_definitions(${target} PRIVATE VELMOR_MODULE_THREADS)
    # binary_check reads it: no object of the compiler's thread library may be linked in.
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/link-maps)
    target_link_options(${target} PRIVATE "-Wl,-Map=${CMAKE_BINARY_DIR}/link-maps/$<TARGET_FILE_NAME:${target}>.map")
  endif()
endfunction()

function(velmor_finish_targets)
  if(VELMOR_NATIVE_CORE)
    return()
  endif()
  # Exported under plain names on both architectures. 32-bit: "NAME@8 == NAME"
  # keeps the __stdcall decoration in the import library that C callers link
  # against while the DLL shows the plain name. 64-bit has one calling
  # convention and no decoration: plain names throughout.
  # velmor-exports.def is the module definition shipped to callers (decorated
  # names on 32-bit, for import-library tools run with --kill-at); the MSVC
  # import library velmor.lib is made from it.
  get_property(fragments GLOBAL PROPERTY VELMOR_DEF_FRAGMENTS)
  set(def "LIBRARY velmor.dll\nEXPORTS\n")
  set(shipped_def "LIBRARY velmor.dll\nEXPORTS\n")
  foreach(fragment ${fragments})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${fragment})
    file(STRINGS ${fragment} lines REGEX "^[A-Za-z_][A-Za-z0-9_]*@[0-9]+")
    foreach(line ${lines})
      string(STRIP "${line}" line)
      string(REGEX REPLACE "@[0-9]+$" "" plain "${line}")
      if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        string(APPEND def "  ${line} == ${plain}\n")
        string(APPEND shipped_def "  ${line}\n")
      else()
        string(APPEND def "  ${plain}\n")
        string(APPEND shipped_def "  ${plain}\n")
      endif()
    endforeach()
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/velmor.def CONTENT "${def}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/velmor-exports.def CONTENT "${shipped_def}")

  add_library(velmor SHARED ${VELMOR_ROOT}/src/common/mainapi/dllmain.cpp ${CMAKE_BINARY_DIR}/velmor.def)
  velmor_module_threads(velmor)
  set_target_properties(velmor PROPERTIES PREFIX "" OUTPUT_NAME velmor IMPORT_PREFIX "lib" IMPORT_SUFFIX ".dll.a")
  target_compile_definitions(velmor PRIVATE VELMOR_BUILDING_DLL)
  target_include_directories(velmor PUBLIC $<BUILD_INTERFACE:${VELMOR_ROOT}/include> $<INSTALL_INTERFACE:include>)
  target_link_libraries(velmor PRIVATE -Wl,--whole-archive velmor_impl velmor_core -Wl,--no-whole-archive
                        advapi32 shell32 ole32 oleaut32 ws2_32)
  # Sections at page boundaries in the file as in memory: Wine then maps the
  # image from the file, as Windows does, instead of reading all of it in at
  # every load (bench/bench_load.cpp).
  target_link_options(velmor PRIVATE -Wl,--file-alignment,0x1000)

  # velmor.lib for MSVC's linker (and lld-link): short import entries made from the
  # shipped module definition; on 32-bit, --kill-at makes each decorated symbol
  # (_VELMOR_JobProgress@8) import the plain export.
  find_program(VELMOR_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16)
  if(VELMOR_DLLTOOL)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(dlltool_args -m i386 -k)
    else()
      set(dlltool_args -m i386:x86-64)
    endif()
    set(msvc_lib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/velmor.lib)
    add_custom_command(OUTPUT ${msvc_lib}
      COMMAND ${VELMOR_DLLTOOL} ${dlltool_args} -d ${CMAKE_BINARY_DIR}/velmor-exports.def -l ${msvc_lib}
      DEPENDS ${CMAKE_BINARY_DIR}/velmor-exports.def VERBATIM)
    add_custom_target(velmor_msvc_lib ALL DEPENDS ${msvc_lib})
  else()
    message(WARNING "llvm-dlltool not found: no velmor.lib for MSVC callers (scripts/setup.sh installs llvm)")
  endif()
endfunction()

# --- tests -----------------------------------------------------------------

macro(_velmor_gtest)
  if(NOT TARGET gtest_main)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    _velmor_test_optimisation(gtest)
    _velmor_test_optimisation(gtest_main)
  endif()
endmacro()

# Test programs of the Windows build are compiled with light optimisation: what
# they test is the library, built as it ships, and -O1 halves the compile time of
# a test source against the release -O3 (the last -O given wins).
function(_velmor_test_optimisation target)
  if(NOT VELMOR_NATIVE_CORE)
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()

# What the test programs of one run share besides the files each makes for
# itself: one Wine prefix and one wineserver, so each of these is one for all of
# them. CTest runs tests side by side (ctest -j) but never two that hold the same
# one (RESOURCE_LOCK).
#   progress_mailslot     \\.\mailslot\qvagentprogress: one receiver at a time (a
#                         test, an agent, velmorctl monitor), and it gets every
#                         sender's messages, so senders hold it too
#   velmor_agent          the executor event QV_TheQvjexecEvent that a running agent
#                         owns (one per system; calls that wait for a run open it)
#   default_agent_pipe    \\.\pipe\velmor-agent: the agent a job check, execution or
#                         server address reaches when agent.ini names no AgentPipe
#   machine_registry      HKLM values that describe the machine when a test changes
#                         them (ProductOptions ProductSuite, which also names the
#                         executor event; the DNS suffix, Tcpip\Parameters Domain)
#   uninstall_keys        the Uninstall keys of both hives and views, which
#                         velmorctl remove --list reads whole
#   default_agent_config  %ProgramData%\Velmor\agent.ini, read by every call made
#                         without VELMOR_AGENT_CONFIG
#   msiexec               the Windows Installer, which runs one installation at a time
# The counters of the unload tests are their process's own: they need no lock.
set(VELMOR_TEST_RESOURCES progress_mailslot velmor_agent default_agent_pipe machine_registry uninstall_keys
    default_agent_config msiexec)

# velmor_test_shares(<test> <resource>... | NOTHING): the resources above a test
# uses, as its resource locks.
function(velmor_test_shares name)
  set(locks ${ARGN})
  list(REMOVE_ITEM locks NOTHING)
  foreach(resource ${locks})
    if(NOT resource IN_LIST VELMOR_TEST_RESOURCES)
      message(FATAL_ERROR "${name}: unknown test resource '${resource}' (cmake/Velmor.cmake lists them)")
    endif()
  endforeach()
  if(locks)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
endfunction()

# Under Wine: one prefix inside the build tree, one wineserver kept alive for the
# whole run (fixture "wine"), and one CTest entry per test program. Without SHARES
# a test is taken to use every shared resource: it never overlaps another test
# that uses one, until its author names what it uses (SHARES NOTHING for none).
function(_velmor_register_wine_test name)
  cmake_parse_arguments(T "" "" "SHARES" ${ARGN})
  if(NOT DEFINED T_SHARES)
    set(T_SHARES ${VELMOR_TEST_RESOURCES})
  endif()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "VELMOR_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all"
    FIXTURES_REQUIRED wine
    TIMEOUT 900)
  velmor_test_shares(${name} ${T_SHARES})
endfunction()

# A test of platform-free code: native with sanitizers, and under Wine. It has no
# use for anything of the machine's.
function(velmor_core_test name)
  _velmor_gtest()
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE velmor_core gtest_main)
  _velmor_test_optimisation(${name})
  if(VELMOR_NATIVE_CORE)
    add_test(NAME ${name} COMMAND ${name})
  else()
    _velmor_register_wine_test(${name} SHARES NOTHING)
  endif()
endfunction()

# A Windows test. LINK_IMPL links the implementation statically (internal
# functions, exceptions); LINK_NONE links neither; otherwise the program calls
# velmor.dll's real exports through its import library. SHARES names the shared
# resources it uses (see VELMOR_TEST_RESOURCES; NOTHING for none; without it, all).
function(velmor_wine_test name)
  if(VELMOR_NATIVE_CORE)
    return()
  endif()
  cmake_parse_arguments(T "LINK_IMPL;LINK_NONE" "" "SOURCES;LIBS;DEPENDS;SHARES" ${ARGN})
  _velmor_gtest()
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${VELMOR_ROOT}/src ${VELMOR_ROOT}/include ${VELMOR_ROOT}/tests)
  _velmor_test_optimisation(${name})
  if(T_LINK_NONE)  # loads velmor.dll itself (LoadLibrary), or does not use it
    target_link_libraries(${name} PRIVATE gtest_main ${T_LIBS})
    add_dependencies(${name} velmor)
  elseif(T_LINK_IMPL)
    target_link_libraries(${name} PRIVATE velmor_impl gtest_main ${T_LIBS})
  else()
    target_link_libraries(${name} PRIVATE velmor gtest_main ${T_LIBS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(DEFINED T_SHARES)
    _velmor_register_wine_test(${name} SHARES ${T_SHARES})
  else()
    _velmor_register_wine_test(${name})
  endif()
endfunction()

# --- version resources --------------------------------------------------------

# velmor_version_resource(<target> <description>): the project version in the
# module's version resource: file and product version, product name, file
# description, internal and original file name. The product version string
# carries the build id ("0.2.0+g1a2b3c4"); the numbers and the file version
# string are the project version alone, which MSI file-version rules compare. A
# support engineer's file properties read it; tests/diagnosis reads it back.
function(velmor_version_resource target description)
  if(VELMOR_NATIVE_CORE OR NOT TARGET ${target})
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file_type "VFT_APP")
  else()
    set(file_type "VFT_DLL")
  endif()
  set(numbers "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(rc ${CMAKE_BINARY_DIR}/version/${target}.rc)
  file(GENERATE OUTPUT ${rc} CONTENT "#include <winver.h>
#include \"velmor_build_id.h\"
VS_VERSION_INFO VERSIONINFO
FILEVERSION ${numbers}
PRODUCTVERSION ${numbers}
FILEFLAGSMASK VS_FFI_FILEFLAGSMASK
FILEFLAGS 0
FILEOS VOS_NT_WINDOWS32
FILETYPE ${file_type}
FILESUBTYPE VFT2_UNKNOWN
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040904B0\"
    BEGIN
      VALUE \"CompanyName\", \"Velmor\"
      VALUE \"FileDescription\", \"${description}\"
      VALUE \"FileVersion\", \"${PROJECT_VERSION}\"
      VALUE \"InternalName\", \"$<TARGET_FILE_BASE_NAME:${target}>\"
      VALUE \"OriginalFilename\", \"$<TARGET_FILE_NAME:${target}>\"
      VALUE \"ProductName\", \"Velmor agent API\"
      VALUE \"ProductVersion\", VELMOR_BUILD_TEXT
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x409, 1200
  END
END
")
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${VELMOR_BUILD_ID_HEADER})
  add_dependencies(${target} velmor_build_id)
endfunction()
