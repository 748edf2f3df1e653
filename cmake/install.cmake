# Installs the signal library with its headers (include/pitchshift/) and both
# programs, and exports the library as pitchshift::pitchshift for
# find_package(pitchshift). The build's warning policy stays in the build.
include(CMakePackageConfigHelpers)

set(PITCHSHIFT_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pitchshift)

install(TARGETS pitchshift
  EXPORT pitchshift-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS pitch_bench shift_bench RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES
  pitchshift/pitchshift.h
  pitchshift/extended.h
  pitchshift/transforms.h
  pitchshift/spectral_correlation.h
  pitchshift/transform_plan.h
  pitchshift/pitch_estimator.h
  pitchshift/contour_tracker.h
  pitchshift/band_filter.h
  pitchshift/hilbert_transformer.h
  pitchshift/frequency_shifter.h
  pitchshift/recording_shifter.h
  pitchshift/shift_histogram.h
  pitchshift/analysis_window.h
  pitchshift/pitch_tracker.h
  ${PROJECT_BINARY_DIR}/include/pitchshift/config.h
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
