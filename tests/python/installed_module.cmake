# Installs the build into a fresh prefix and imports the module from there,
# as a user of the install would: PYTHONPATH at the module's directory.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  OUTPUT_QUIET RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "install into ${PREFIX} failed")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PREFIX}/${MODULE_DIR} PYTHONDONTWRITEBYTECODE=1
    ${PYTHON} -c "import pitchshift, pydoc; print(pitchshift.__file__); print(pydoc.render_doc(pitchshift.FrequencyShifter, renderer=pydoc.plaintext))"
  WORKING_DIRECTORY ${PREFIX}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE imported)
if(NOT imported EQUAL 0)
  message(FATAL_ERROR "the installed module does not import:\n${errors}")
endif()
string(FIND "${output}" "${PREFIX}/${MODULE_DIR}/pitchshift" from_prefix)
string(FIND "${output}" "class FrequencyShifter" has_help)
string(FIND "${output}" "process(self: pitchshift.FrequencyShifter" has_process)
if(from_prefix EQUAL -1 OR has_help EQUAL -1 OR has_process EQUAL -1)
  message(FATAL_ERROR "not the installed module's help:\n${output}")
endif()
