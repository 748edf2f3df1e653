# Installs the build tree into a scratch prefix, checks what it holds, builds
# the consumer project (the guide's example program, and a shared library of
# the consumer's with a program that uses it) against it with find_package,
# and runs them.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DGUIDE=... -DWORK_DIR=... -DCXX=...
#         -DLINK_FLAGS=... -P run.cmake
file(REMOVE_RECURSE ${WORK_DIR})

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGV}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)

# Headers go to include/pitchshift/ and nowhere else.
file(GLOB include_entries RELATIVE ${WORK_DIR}/prefix/include ${WORK_DIR}/prefix/include/*)
if(NOT include_entries STREQUAL "pitchshift")
  message(FATAL_ERROR "installed include/ holds: ${include_entries}")
endif()

# The public headers are installed, the internals of pitchshift/detail/ are
# not, and no installed header reaches for them.
file(GLOB installed_headers ${WORK_DIR}/prefix/include/pitchshift/*)
foreach(header ${installed_headers})
  if(IS_DIRECTORY ${header})
    message(FATAL_ERROR "installed include/pitchshift/ holds a folder: ${header}")
  endif()
  file(STRINGS ${header} internal_includes REGEX "#include <pitchshift/detail/")
  if(internal_includes)
    message(FATAL_ERROR "${header} includes internals: ${internal_includes}")
  endif()
endforeach()
if(NOT EXISTS ${WORK_DIR}/prefix/include/pitchshift/pitchshift.h
   OR NOT EXISTS ${WORK_DIR}/prefix/include/pitchshift/config.h)
  message(FATAL_ERROR "pitchshift.h or config.h was not installed")
endif()

# The example program of the guide's "Using the library", as printed there.
file(READ ${GUIDE} guide)
string(FIND "${guide}" "<!-- consumer example -->\n```cpp\n" start)
if(start LESS 0)
  message(FATAL_ERROR "the guide has no consumer example")
endif()
string(SUBSTRING "${guide}" ${start} -1 example)
string(REPLACE "<!-- consumer example -->\n```cpp\n" "" example "${example}")
string(FIND "${example}" "```" end)
string(SUBSTRING "${example}" 0 ${end} example)
file(MAKE_DIRECTORY ${WORK_DIR}/source)
file(COPY ${SOURCE_DIR}/ DESTINATION ${WORK_DIR}/source)
file(WRITE ${WORK_DIR}/source/guide_example.cpp "${example}")

run(${CMAKE_COMMAND} -S ${WORK_DIR}/source -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix
    "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}" "-DCMAKE_SHARED_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)
run(${WORK_DIR}/build/guide_example)
run(${WORK_DIR}/build/plugin_host)
