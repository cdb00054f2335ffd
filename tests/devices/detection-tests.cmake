# Detection tests run over umockdev: the real libudev, emulated sysfs and uevents.
# Each test re-starts itself through umockdev-wrapper.
pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
qlswav_add_test(tst_detection SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_detection.cpp
  LIBS qlswav_devices qlswav_testsupport PkgConfig::UMOCKDEV)
