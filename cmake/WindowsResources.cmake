# The Windows program's resources: the application manifest (paths beyond 260
# characters, no elevation) and the version shown in the file's properties.
enable_language(RC)
set(quenvale_manifest ${PROJECT_BINARY_DIR}/quenvale.manifest)
configure_file(${PROJECT_SOURCE_DIR}/src/platform/quenvale.manifest.in ${quenvale_manifest} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/src/platform/quenvale.rc.in
               ${PROJECT_BINARY_DIR}/quenvale.rc @ONLY)
target_sources(quenvale PRIVATE ${PROJECT_BINARY_DIR}/quenvale.rc)
set_source_files_properties(${PROJECT_BINARY_DIR}/quenvale.rc PROPERTIES
  OBJECT_DEPENDS ${quenvale_manifest})
