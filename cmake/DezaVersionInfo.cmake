# The Windows version resource of a program (Explorer's Details tab), from the
# project version, so that no version number is written twice.
#
#   deza_version_resource(TARGET target DESCRIPTION "text")
#
# Writes a small .rc into the target's build folder and compiles it into that
# program only: a library would hand the same resource to every test program.
set(DEZA_VERSION_RC_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/VersionInfo.rc.in)

function(deza_version_resource)
  cmake_parse_arguments(V "" "TARGET;DESCRIPTION" "" ${ARGN})
  if(NOT V_TARGET OR NOT V_DESCRIPTION)
    message(FATAL_ERROR "deza_version_resource: TARGET and DESCRIPTION are required")
  endif()
  set(DEZA_RC_DESCRIPTION "${V_DESCRIPTION}")
  set(DEZA_RC_FILENAME "${V_TARGET}.exe")
  set(DEZA_RC_INTERNAL_NAME "${V_TARGET}")
  set(DEZA_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(DEZA_RC_VERSION "${PROJECT_VERSION}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${V_TARGET}-version.rc)
  configure_file(${DEZA_VERSION_RC_TEMPLATE} ${rc} @ONLY)
  target_sources(${V_TARGET} PRIVATE ${rc})
endfunction()
