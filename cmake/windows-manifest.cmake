# vantorel_windows_manifest(TARGET): compiles cmake/windows/application.manifest into the
# Windows program TARGET as its application manifest (resource 1 of type RT_MANIFEST,
# through the resource compiler, windres for mingw-w64). Does nothing on other systems,
# so every program's CMakeLists calls it unconditionally.
set(VANTOREL_WINDOWS_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/windows/application.manifest)

function(vantorel_windows_manifest target)
  if(NOT WIN32)
    return()
  endif()
  set(rc ${CMAKE_BINARY_DIR}/windows-manifest/application-manifest.rc)
  # 1 = CREATEPROCESS_MANIFEST_RESOURCE_ID, 24 = RT_MANIFEST. Written only when it changes.
  file(CONFIGURE OUTPUT ${rc} CONTENT "1 24 \"${VANTOREL_WINDOWS_MANIFEST}\"\n" @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # A change of the manifest rebuilds the resource.
  set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${VANTOREL_WINDOWS_MANIFEST})
endfunction()
