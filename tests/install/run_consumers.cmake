# Stages two installs under WORK_DIR and builds a user's program against each,
# as a user would: the whole install of the build tree BUILD_DIR (the static
# library, the tool and the manual pages), and the library alone from a build
# of SOURCE_DIR with BUILD_SHARED_LIBS=ON. Against each prefix the program is
# built with CMake (find_package) and with make (pkg-config), in C++17 and in
# C++20, with gcc and clang (CONSUMER_COMPILERS, separated by |), and run: it
# must print the records sorted by city; so must the same program through the
# modern layer. The README's program ("Using the library") goes through the
# same matrix, and its project and pkg-config command are built as they stand,
# with the same warnings as errors. A whole
# install of a build that made the library alone must install what was built.
# Also checks that only the public headers are installed and that the shared
# library carries a versioned soname and exports the public API alone.
#
# Run with cmake -P; every step that fails stops it with an error.
cmake_minimum_required(VERSION 3.20)

# Runs a command; fails with its output unless it succeeds. The output is
# left in step_output.
function(step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

function(require_files prefix)
  foreach(f ${ARGN})
    if(NOT EXISTS ${prefix}/${f})
      message(FATAL_ERROR "the install in ${prefix} lacks ${f}")
    endif()
  endforeach()
endfunction()

# Only the public headers go out (the engine's, and the SQLite module's where
# `embedder` says it was installed); the internals stay behind.
function(require_public_headers_only prefix embedder)
  file(GLOB headers RELATIVE ${prefix}/include ${prefix}/include/*/* ${prefix}/include/*)
  list(SORT headers)
  set(public "tolvex;tolvex/database.h;tolvex/error.h;tolvex/file.h;tolvex/file_format.h;tolvex/tolvex.h")
  if(embedder)
    string(APPEND public ";tolvex/tolvex_sqlite.h")
  endif()
  if(NOT headers STREQUAL public)
    message(FATAL_ERROR "the install holds these headers: ${headers}")
  endif()
endfunction()

set(expected "Luis\nEva\nAna\nMarta\n4 records\n")
function(check_run what)
  step("running ${what}" ${ARGN})
  if(NOT step_output STREQUAL expected)
    message(FATAL_ERROR "${what} printed:\n${step_output}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(static_prefix ${WORK_DIR}/static)
set(shared_prefix ${WORK_DIR}/shared)

# The whole install of this build: static library, headers, tool, pages.
step("installing the build" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${static_prefix})
# (The build's library is static unless it was configured shared.)
if(NOT EXISTS ${static_prefix}/lib/libtolvex.so)
  require_files(${static_prefix} lib/libtolvex.a)
endif()
require_files(${static_prefix} lib/pkgconfig/tolvex.pc
  lib/cmake/Tolvex/TolvexConfig.cmake share/man/man3/tolvex.3 bin/tolvex${EXE_SUFFIX})
if(EXISTS ${SOURCE_DIR}/doc/tolvex.1)
  require_files(${static_prefix} share/man/man1/tolvex.1 share/man/man1/prueba.1)
endif()
# The SQLite module for embedders goes with the build's module.
set(embedder OFF)
if(EXISTS ${BUILD_DIR}/src/tolvex-sqlite/libtolvex_sqlite.a)
  set(embedder ON)
  require_files(${static_prefix} lib/libtolvex_sqlite.a lib/pkgconfig/tolvex-sqlite.pc)
endif()
require_public_headers_only(${static_prefix} ${embedder})
step("the installed tool" ${static_prefix}/bin/tolvex${EXE_SUFFIX} --help)
# The SQLite module, where the build made it, loads into the real shell from
# its installed place (a sanitized one needs its runtime preloaded: skipped).
file(GLOB sqlite_module ${static_prefix}/lib/tolvex/libtolvex_sqlite.*)
if(sqlite_module AND NOT SANITIZE)
  step("loading the installed SQLite module" sqlite3
    -cmd ".load ${static_prefix}/lib/tolvex/libtolvex_sqlite" :memory:
    "CREATE VIRTUAL TABLE d USING tolvex(file='${WORK_DIR}/live.fil', create=1);
     SELECT count(*) FROM d;")
  if(NOT step_output STREQUAL "0\n")
    message(FATAL_ERROR "the installed SQLite module gave: ${step_output}")
  endif()
  require_files(${static_prefix} share/man/man3/tolvex-sqlite.3)
endif()

# The library alone, shared, from its own build of the tree.
set(shared_build ${WORK_DIR}/shared-build)
step("configuring the shared build" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${shared_build}
  -G ${GENERATOR} -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DBUILD_SHARED_LIBS=ON -DTOLVEX_SANITIZE=${SANITIZE}
  -DTOLVEX_BUILD_TESTS=OFF -DTOLVEX_BUILD_BENCH=OFF -DTOLVEX_BUILD_FUZZ=OFF)
step("building the shared library" ${CMAKE_COMMAND} --build ${shared_build}
  --target tolvex_shared -j 2)
# The whole install of a build that made only some targets installs what was
# built (here the library alone) instead of failing on the programs.
set(partial_prefix ${WORK_DIR}/partial)
step("installing a build of the library alone" ${CMAKE_COMMAND} --install ${shared_build}
  --prefix ${partial_prefix})
require_files(${partial_prefix} lib/libtolvex.so lib/pkgconfig/tolvex.pc)
step("installing the shared library" ${CMAKE_COMMAND} --install ${shared_build}
  --component library --prefix ${shared_prefix})
require_files(${shared_prefix} lib/libtolvex.so lib/pkgconfig/tolvex.pc
  lib/cmake/Tolvex/TolvexConfig.cmake share/man/man3/tolvex.3)
require_public_headers_only(${shared_prefix} OFF)
if(EXISTS ${shared_prefix}/lib/libtolvex.a OR EXISTS ${shared_prefix}/bin)
  message(FATAL_ERROR "the library's install holds more than the library")
endif()

string(REGEX MATCH "^[0-9]+" major "${VERSION}")
step("reading the soname" readelf -d ${shared_prefix}/lib/libtolvex.so)
if(NOT step_output MATCHES "\\(SONAME\\)[^\n]*\\[libtolvex\\.so\\.${major}\\]")
  message(FATAL_ERROR "the shared library has no soname libtolvex.so.${major}:\n${step_output}")
endif()
require_files(${shared_prefix} lib/libtolvex.so.${major} lib/libtolvex.so.${VERSION})

# Every name the shared library defines for others is public API: the engine's
# internals (namespace tolvex but for File and FileSystem, the standard
# library's templates it uses) stay hidden.
step("listing the exported names" nm -D -C --defined-only ${shared_prefix}/lib/libtolvex.so)
string(REPLACE "\n" ";" exported "${step_output}")
set(public_seen "")
foreach(line ${exported})
  if(NOT line MATCHES " [TtWwVvDdBbRr] (.*)$")
    continue()
  endif()
  set(name "${CMAKE_MATCH_1}")
  if(name MATCHES "^(Tolvex::|TolvexErrorText|tolvex::FileSystem::|(typeinfo|typeinfo name) for tolvex::(File|Folder))")
    list(APPEND public_seen "${CMAKE_MATCH_1}")
  elseif(name MATCHES "tolvex|std::")
    message(FATAL_ERROR "the shared library exports an internal name: ${name}")
  endif()
endforeach()
foreach(wanted "Tolvex::" "TolvexErrorText" "tolvex::FileSystem::" "typeinfo for tolvex::File"
                "typeinfo for tolvex::Folder")
  if(NOT wanted IN_LIST public_seen)
    message(FATAL_ERROR "the shared library does not export ${wanted}:\n${step_output}")
  endif()
endforeach()

# The README's program and project, as they stand in its "Using the library"
# section: the program goes into the matrix below with the consumers; the
# project and the README's pkg-config command are built as they stand after it.
file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "## Using the library" start)
string(SUBSTRING "${readme}" ${start} -1 section)
string(FIND "${section}" "\n## " end)
string(SUBSTRING "${section}" 0 ${end} section)
function(readme_block lang out)
  string(FIND "${section}" "```${lang}\n" from)
  if(from EQUAL -1)
    message(FATAL_ERROR "the README's library section has no ${lang} block")
  endif()
  string(LENGTH "```${lang}\n" skip)
  math(EXPR from "${from} + ${skip}")
  string(SUBSTRING "${section}" ${from} -1 rest)
  string(FIND "${rest}" "```" to)
  string(SUBSTRING "${rest}" 0 ${to} block)
  file(WRITE ${out} "${block}")
endfunction()
set(readme_dir ${WORK_DIR}/readme)
readme_block(cpp ${readme_dir}/names.cc)
readme_block(cmake ${readme_dir}/CMakeLists.txt)
set(readme_expected "^ana\neva\nluis\n[1-9][0-9]* comparisons\n$")
# Runs the README's program (the command after `dir`) in `dir`, where it
# writes names.fil.
function(check_readme_run what dir)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${dir}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${readme_expected}")
    message(FATAL_ERROR "the README's program (${what}) ended with ${rc}:\n${out}\n${err}")
  endif()
endfunction()

# The user's programs (the old calls and the modern layer) against each
# prefix, by each build system, in each standard, with each compiler. A
# sanitized library needs its runtime in the program too, so it is built with
# the build's own compiler only.
string(REPLACE "|" ";" compilers "${CONSUMER_COMPILERS}")
if(NOT compilers)
  set(compilers ${CXX_COMPILER})
endif()
foreach(compiler ${compilers})
  get_filename_component(cc_name ${compiler} NAME)
  foreach(kind static shared)
    set(prefix ${WORK_DIR}/${kind})
    foreach(std 17 20)
      set(what "${cc_name}, ${kind}, C++${std}")
      set(build ${WORK_DIR}/cmake-${cc_name}-${kind}-${std})
      step("configuring the CMake consumer (${what})" ${CMAKE_COMMAND}
        -S ${CONSUMER_DIR} -B ${build} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=RelWithDebInfo
        -DCMAKE_CXX_COMPILER=${compiler} -DCONSUMER_CXX_STANDARD=${std}
        "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CXX_FLAGS}"
        -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
        -DREADME_PROGRAM=${readme_dir}/names.cc)
      step("building the CMake consumer (${what})" ${CMAKE_COMMAND} --build ${build})
      foreach(program consumer modern)
        check_run("the CMake ${program} (${what})"
          ${build}/${program}${EXE_SUFFIX} ${build}/${program}.fil city)
      endforeach()
      check_readme_run("CMake, ${what}" ${build} ${build}/names${EXE_SUFFIX})

      set(build ${WORK_DIR}/make-${cc_name}-${kind}-${std})
      file(MAKE_DIRECTORY ${build})
      set(env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
        "CXX=${compiler}" "CXXFLAGS=${CXX_FLAGS}" "LDFLAGS=${CXX_FLAGS}")
      step("pkg-config" ${env} pkg-config --print-errors --modversion tolvex)
      if(NOT step_output STREQUAL "${VERSION}\n")
        message(FATAL_ERROR "pkg-config reports version ${step_output}")
      endif()
      step("building the make consumer (${what})"
        ${env} make -f ${CONSUMER_DIR}/Makefile OUT=${build} CXXSTD=c++${std}
        README_PROGRAM=${readme_dir}/names.cc)
      # pkg-config adds no run path: the loader is told where the library is.
      foreach(program consumer modern)
        check_run("the make ${program} (${what})" ${CMAKE_COMMAND} -E env
          LD_LIBRARY_PATH=${prefix}/lib ${build}/${program}${EXE_SUFFIX} ${build}/${program}.fil city)
      endforeach()
      check_readme_run("make, ${what}" ${build}
        ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/lib ${build}/names${EXE_SUFFIX})
    endforeach()
  endforeach()
endforeach()
# The README's program meets the same warnings as the consumers.
set(strict "-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror")

foreach(compiler ${compilers})
  get_filename_component(cc_name ${compiler} NAME)
  set(build ${readme_dir}/build-${cc_name})
  step("configuring the README's project (${cc_name})" ${CMAKE_COMMAND} -S ${readme_dir}
    -B ${build} -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${compiler}
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS} ${strict}" "-DCMAKE_EXE_LINKER_FLAGS=${CXX_FLAGS}"
    -DCMAKE_PREFIX_PATH=${static_prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
  step("building the README's project (${cc_name})" ${CMAKE_COMMAND} --build ${build})
  check_readme_run("the README's project, ${cc_name}" ${build} ${build}/names${EXE_SUFFIX})

  step("pkg-config for the README" ${CMAKE_COMMAND} -E env
    PKG_CONFIG_PATH=${shared_prefix}/lib/pkgconfig pkg-config --cflags --libs tolvex)
  separate_arguments(pc_flags UNIX_COMMAND "${step_output}")
  separate_arguments(extra UNIX_COMMAND "${CXX_FLAGS} ${strict}")
  set(run_dir ${readme_dir}/pc-${cc_name})
  file(MAKE_DIRECTORY ${run_dir})
  step("compiling the README's program (${cc_name})" ${compiler} -std=c++17 ${extra}
    ${readme_dir}/names.cc ${pc_flags} -Wl,-rpath,${shared_prefix}/lib -o ${run_dir}/names)
  check_readme_run("the README's command, ${cc_name}" ${run_dir} ${run_dir}/names)
endforeach()

# A program that links SQLite and the installed module, built from the
# installed tree alone by pkg-config, with each compiler: it makes a data
# file through SQL and reads it back, and the installed tool finds it sound.
if(embedder)
  step("pkg-config for the SQLite module" ${CMAKE_COMMAND} -E env
    PKG_CONFIG_PATH=${static_prefix}/lib/pkgconfig pkg-config --cflags --libs tolvex-sqlite)
  separate_arguments(pc_flags UNIX_COMMAND "${step_output}")
  separate_arguments(extra UNIX_COMMAND "${CXX_FLAGS} ${strict}")
  foreach(compiler ${compilers})
    get_filename_component(cc_name ${compiler} NAME)
    set(run_dir ${WORK_DIR}/embedder-${cc_name})
    file(MAKE_DIRECTORY ${run_dir})
    step("compiling the SQLite embedder (${cc_name})" ${compiler} -std=c++17 ${extra}
      ${SOURCE_DIR}/tests/install/sqlite_embedder.cc ${pc_flags} -o ${run_dir}/embedder)
    step("running the SQLite embedder (${cc_name})" ${run_dir}/embedder ${run_dir}/live.fil)
    if(NOT step_output STREQUAL "Ana Peña 3\nEva Muñoz 7\n")
      message(FATAL_ERROR "the SQLite embedder (${cc_name}) printed:\n${step_output}")
    endif()
    step("checking the embedder's file (${cc_name})"
      ${static_prefix}/bin/tolvex${EXE_SUFFIX} check ${run_dir}/live.fil)
  endforeach()
endif()

file(REMOVE_RECURSE ${WORK_DIR})
