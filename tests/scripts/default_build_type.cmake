# A plain configure, as `cmake -S . -B build` gives it, picks an optimised
# build; a type that is given stays.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P default_build_type.cmake
file(REMOVE_RECURSE ${WORK_DIR})
foreach(given "" Debug)
  set(dir ${WORK_DIR}/given-${given})
  set(type_argument "")
  if(given)
    set(type_argument -DCMAKE_BUILD_TYPE=${given})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${dir} -G Ninja -DPITCHSHIFT_TESTS=OFF
      -DPITCHSHIFT_BENCH=OFF ${type_argument}
    OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring ${SOURCE_DIR} failed")
  endif()
  file(STRINGS ${dir}/CMakeCache.txt type REGEX "^CMAKE_BUILD_TYPE:")
  set(expected Release)
  if(given)
    set(expected ${given})
  endif()
  if(NOT type MATCHES ":[A-Z]+=${expected}$")
    message(FATAL_ERROR "build type given '${given}': the cache holds '${type}', not ${expected}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
