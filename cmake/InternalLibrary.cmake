# tova_plugin_internal_library(<name> <source>...): a static library of
# internals, linked into the shared libraries and programs that need it and
# never installed; its headers are those of its folder's src/.
function(tova_plugin_internal_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC src)
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
  )
endfunction()
