# version.json is regenerated on every build so the commit it names is the
# one that was built; it is only rewritten when its content changes.
add_custom_target(zx4_version ALL
  COMMAND ${CMAKE_COMMAND}
    -DOUTPUT=${ZX4_RESOURCE_DIR}/version.json
    -DVERSION=${PROJECT_VERSION}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -P ${PROJECT_SOURCE_DIR}/cmake/WriteVersion.cmake
  BYPRODUCTS ${ZX4_RESOURCE_DIR}/version.json
  COMMENT "Writing version.json")

# The static web folder is copied beside the binaries on every build.
add_custom_target(zx4_static_resources ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources/static
          ${ZX4_RESOURCE_DIR}/static
  COMMENT "Copying the static web folder")
