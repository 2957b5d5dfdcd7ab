# tova_plugin_internal_library(<name> [PUBLISHES <folder>] <source>...):
# a static library of internals, linked into the shared libraries and
# programs that need it and never installed. Its sources see their folder's
# src/; it publishes only the headers that other libraries share, those of
# its folder's internal/ unless PUBLISHES names another folder.
function(tova_plugin_internal_library name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "PUBLISHES" "")
  if(NOT ARG_PUBLISHES)
    set(ARG_PUBLISHES internal)
  endif()
  add_library(${name} STATIC ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PUBLIC ${ARG_PUBLISHES})
  target_include_directories(${name} PRIVATE src)
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
  )
endfunction()
