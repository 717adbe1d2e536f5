# Sources that compile on their own in a unity build: each has a file-local
# helper (or a using-declaration) whose name another source of the same
# target also defines, which one batch cannot hold twice. A new clash shows
# as a redefinition or ambiguity error in a Unity/unity_N_cxx.cxx unit: list
# the file here (or give the helper a name of its own).

# zx4_unity_apart(<target> <file relative to the project root>...)
function(zx4_unity_apart target)
  if(NOT ZX4_UNITY_BUILD OR NOT TARGET ${target})
    return()
  endif()
  foreach(file ${ARGN})
    set_source_files_properties(${PROJECT_SOURCE_DIR}/${file} TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# Each of these has file-local helpers or aliases (`Case`, settings codecs,
# change appliers) whose names another settings source also uses.
zx4_unity_apart(zx4_settings
  src/settings/monitor_jitter_settings.cpp src/settings/global_settings.cpp src/settings/hw_label.cpp)

zx4_unity_apart(devices_tests tests/devices/sample_rate_admission_test.cpp)
zx4_unity_apart(levels_tests
  tests/health/metering_processor_test.cpp tests/health/metering_snapshot_builder_test.cpp)
zx4_unity_apart(render_tests tests/render/bus_mixing_test.cpp)
# Both port-binding suites set up their own private network the same way.
zx4_unity_apart(limits_e2e_tests tests/e2e/limits_e2e_test.cpp)
zx4_unity_apart(naming_tests
  tests/naming/declared_couples_test.cpp tests/naming/file_name_validation_test.cpp)
zx4_unity_apart(tls_tests tests/tls/certificate_provisioner_test.cpp)
