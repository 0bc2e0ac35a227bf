# The Windows programs' resources: the application manifest (paths beyond 260
# characters, no elevation) and the version shown in the file's properties.
enable_language(RC)
function(quenvale_windows_resources quenvale_program quenvale_description)
  set(quenvale_manifest ${PROJECT_BINARY_DIR}/${quenvale_program}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/src/platform/quenvale.manifest.in ${quenvale_manifest} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/src/platform/quenvale.rc.in
                 ${PROJECT_BINARY_DIR}/${quenvale_program}.rc @ONLY)
  target_sources(${quenvale_program} PRIVATE ${PROJECT_BINARY_DIR}/${quenvale_program}.rc)
  set_source_files_properties(${PROJECT_BINARY_DIR}/${quenvale_program}.rc PROPERTIES
    OBJECT_DEPENDS ${quenvale_manifest})
endfunction()
