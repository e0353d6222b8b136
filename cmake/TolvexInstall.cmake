# Install rules: the engine library with its two public headers, a CMake
# package and a pkg-config file, so that another project can write
#   find_package(Tolvex)  and  target_link_libraries(app Tolvex::tolvex)
# or  pkg-config --cflags --libs tolvex, then #include <tolvex/tolvex.h>;
# the manual pages; the programs; the SQLite module, loadable and for
# programs that link SQLite (pkg-config tolvex-sqlite). Included at the end of the top-level
# CMakeLists.txt, once every target exists.
#
# What a library user needs is in the install component "library", so
# `cmake --install BUILD --component library` ships the library alone (the
# programs need not be built for it).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TOLVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tolvex)

# The shared library when the build made one, else the static one.
if(TARGET tolvex_shared)
  set(tolvex_library tolvex_shared)
else()
  set(tolvex_library tolvex)
endif()
install(TARGETS ${tolvex_library}
  EXPORT TolvexTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tolvex COMPONENT library)

install(EXPORT TolvexTargets
  NAMESPACE Tolvex::
  DESTINATION ${TOLVEX_CMAKE_DIR}
  COMPONENT library)

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/TolvexConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TolvexConfig.cmake
  INSTALL_DESTINATION ${TOLVEX_CMAKE_DIR})
# A file of one major version keeps its layout, so any 1.x serves a 1.y user.
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/TolvexConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/TolvexConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/TolvexConfigVersion.cmake
  DESTINATION ${TOLVEX_CMAKE_DIR}
  COMPONENT library)

# pkg-config: the paths are relative to the .pc file itself, so the install
# works wherever it is put (cmake --install --prefix, a copied tree).
function(tolvex_pc_path var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(TOLVEX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  # The way up from the .pc file's folder to the prefix, worked out on a
  # stand-in prefix since only the relative part matters.
  file(RELATIVE_PATH up /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(TOLVEX_PC_PREFIX "\${pcfiledir}/${up}")
endif()
tolvex_pc_path(TOLVEX_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
tolvex_pc_path(TOLVEX_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tolvex.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tolvex.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tolvex.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT library)

# The manual pages: the library's reference (man 3 tolvex), the tool's
# (man tolvex) and the console program's (man prueba).
install(FILES ${PROJECT_SOURCE_DIR}/doc/tolvex.3
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
  COMPONENT library)
install(FILES ${PROJECT_SOURCE_DIR}/doc/tolvex.1 ${PROJECT_SOURCE_DIR}/doc/prueba.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The programs, each only where its part of the tree defines it, and only
# those that were built: a build of some targets (the README's first command
# builds prueba and the tool) installs what it made instead of failing.
foreach(program prueba sorvin tolvex_cli)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} OPTIONAL)
  endif()
endforeach()

# The SQLite module, where it was built, in a folder of its own under the
# library directory (not a library to link against, so not beside them):
# sqlite3's `.load PREFIX/lib/tolvex/libtolvex_sqlite` takes it from there;
# with it its manual page.
if(TARGET tolvex_sqlite)
  install(TARGETS tolvex_sqlite LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/tolvex OPTIONAL)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/tolvex-sqlite.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
endif()

# The module for a program that links SQLite itself, where it was built:
# libtolvex_sqlite.a beside the engine's library, its header beside the
# engine's (#include <tolvex/tolvex_sqlite.h>) and a pkg-config file that
# names the engine and SQLite after it. The header and the .pc go only with
# the library, so a build that did not make it installs neither.
if(TARGET tolvex_sqlite_embedded)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tolvex-sqlite.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/tolvex-sqlite.pc @ONLY)
  install(TARGETS tolvex_sqlite_embedded ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} OPTIONAL)
  set(embedded_header ${PROJECT_SOURCE_DIR}/src/tolvex-sqlite/tolvex_sqlite.h)
  set(embedded_pc ${CMAKE_CURRENT_BINARY_DIR}/tolvex-sqlite.pc)
  install(CODE "
    if(EXISTS \"$<TARGET_FILE:tolvex_sqlite_embedded>\")
      file(INSTALL \"${embedded_header}\"
        DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}/tolvex\")
      file(INSTALL \"${embedded_pc}\"
        DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
    endif()")
endif()
