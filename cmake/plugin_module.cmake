# A plugin as hosts load it: a shared module named NAME.so in DIR whose one
# exported symbol is the plugin API's entry point. Everything else stays
# hidden, the static libraries linked into it included, so two plugins
# never meet each other's copies; every symbol is resolved at the link,
# except a sanitizer's, which the host program brings.
function(pitchshift_plugin_module target dir)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${target}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${dir})
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  if(NOT PITCHSHIFT_SANITIZE AND NOT PITCHSHIFT_TSAN)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
endfunction()
