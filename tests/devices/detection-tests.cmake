# Detection tests run over umockdev: the real libudev, emulated sysfs and uevents.
# Each test re-starts itself through umockdev-wrapper.
pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
qlswav_add_test(tst_detection SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_detection.cpp
  LIBS qlswav_devices qlswav_testsupport PkgConfig::UMOCKDEV)

# The command-line tool's "devices" verb over the same emulated devices.
qlswav_add_test(tst_devices_cli SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_devices_cli.cpp
  LIBS qlswav_testsupport PkgConfig::UMOCKDEV Qt6::Core)
add_dependencies(tst_devices_cli qls-wav-cli)
target_compile_definitions(tst_devices_cli PRIVATE QLSWAV_CLI="$<TARGET_FILE:qls-wav-cli>")

# The main window's port box and link following hot-plug.
qlswav_add_test(tst_port_hotplug SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_port_hotplug.cpp
  LIBS qlswav_app qlswav_testsupport PkgConfig::UMOCKDEV)
