# Installs the signal library with its headers (include/pitchshift/) and both
# programs, and exports the library as pitchshift::pitchshift for
# find_package(pitchshift). The build's warning policy stays in the build.
include(CMakePackageConfigHelpers)

set(PITCHSHIFT_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pitchshift)

install(TARGETS pitchshift
  EXPORT pitchshift-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS pitch_bench shift_bench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Every header beside the library's sources is public and installed; the
# internals (kernels, lane arithmetic, the kernel table) live in
# pitchshift/detail/, which is not installed, and no public header includes
# them (the installed-package test compiles against the installed tree).
install(DIRECTORY pitchshift/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pitchshift
  FILES_MATCHING PATTERN "*.h"
  PATTERN "detail" EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/include/pitchshift/config.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pitchshift)

install(EXPORT pitchshift-targets
  NAMESPACE pitchshift::
  DESTINATION ${PITCHSHIFT_CONFIG_DIR})
configure_package_config_file(cmake/pitchshift-config.cmake.in
  ${PROJECT_BINARY_DIR}/pitchshift-config.cmake
  INSTALL_DESTINATION ${PITCHSHIFT_CONFIG_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pitchshift-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/pitchshift-config.cmake
  ${PROJECT_BINARY_DIR}/pitchshift-config-version.cmake
  DESTINATION ${PITCHSHIFT_CONFIG_DIR})

# The pitchshift program, where it is built (it needs CLI11 and libsndfile).
if(TARGET pitchshift_cli)
  install(TARGETS pitchshift_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
