# Builds the API reference as scripts/docs does, from docs/Doxyfile, into
# OUTPUT (a fresh directory), for the build (TOVA_PLUGIN_INSTALL_DOCS) and
# for the test suite. Fails on any Doxygen warning (the Doxyfile makes each
# one fail the run) and on anything else on the error stream, where a
# failing filter (docs/reference-*-filter.py) writes: Doxygen itself goes
# on without it. Run from the repository root:
#   cmake -DDOXYGEN=... -DOUTPUT=... -DVERSION=... -P cmake/BuildReference.cmake
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TOVA_PLUGIN_VERSION=${VERSION}
          TOVA_PLUGIN_DOCS_OUTPUT=${OUTPUT} ${DOXYGEN} docs/Doxyfile
  RESULT_VARIABLE result
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "Doxygen failed (exit status ${result}):\n${errors}")
endif()
