# Installs the signal libraries with their headers and both programs, and
# exports the libraries as pitchshift::dsp and pitchshift::shift_dsp for
# find_package(pitchshift).
include(CMakePackageConfigHelpers)

set(PITCHSHIFT_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pitchshift)

install(TARGETS dsp shift_dsp pitchshift_options
  EXPORT pitchshift-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS pitch_bench shift_bench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES dsp/dsp.h dsp/extended.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dsp)
install(FILES
  shift_bench/band_filter.h
  shift_bench/frequency_shifter.h
  shift_bench/hilbert_filter.h
  shift_bench/shift_histogram.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/shift_bench)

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
