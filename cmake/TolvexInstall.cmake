# Install rules: the engine library with its public header, the programs,
# and a CMake package so that another project can write
#   find_package(Tolvex)  and  target_link_libraries(app Tolvex::tolvex)
# against an installed prefix. Included at the end of the top-level
# CMakeLists.txt, once every target exists.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TOLVEX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tolvex)

# The library names its public header relative to its own directory; this
# file runs from the top, so the name is made absolute first.
get_target_property(tolvex_source_dir tolvex SOURCE_DIR)
get_target_property(tolvex_headers tolvex PUBLIC_HEADER)
list(TRANSFORM tolvex_headers PREPEND ${tolvex_source_dir}/ REGEX "^[^/]")
set_target_properties(tolvex PROPERTIES PUBLIC_HEADER "${tolvex_headers}")

# The header goes where the target's INSTALL_INTERFACE include directory
# (include/tolvex) points, so users write #include "tolvex.h".
install(TARGETS tolvex
  EXPORT TolvexTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION include/tolvex)

# The programs, each only where its part of the tree defines it.
foreach(program prueba sorvin tolvex_cli)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(EXPORT TolvexTargets
  NAMESPACE Tolvex::
  DESTINATION ${TOLVEX_CMAKE_DIR})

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
  DESTINATION ${TOLVEX_CMAKE_DIR})
