# The FT232R chip layer on the fake chip library, which a test of another
# folder (the firmware page) can link as well.
add_library(qlswav_fake_ftdi STATIC TFakeFtdiLibrary.h TFakeFtdiLibrary.cpp)
target_include_directories(qlswav_fake_ftdi PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qlswav_fake_ftdi PUBLIC qlswav_options qlswav_devices)

qlswav_add_test(tst_ft232r_pins SOURCES tst_ft232r_pins.cpp LIBS qlswav_fake_ftdi)
qlswav_add_test(tst_ft232r_scan SOURCES tst_ft232r_scan.cpp LIBS qlswav_fake_ftdi)

# The real chip library over devices emulated by umockdev (its preload library
# redirects sysfs and udev for this test only).
pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)
qlswav_add_test(tst_ftdi_library SOURCES tst_ftdi_library.cpp
  LIBS qlswav_devices PkgConfig::UMOCKDEV)
set_property(TEST tst_ftdi_library APPEND PROPERTY ENVIRONMENT
  "LD_PRELOAD=libumockdev-preload.so.0" "ASAN_OPTIONS=verify_asan_link_order=0")

qlswav_add_test(tst_ft232r_cli SOURCES tst_ft232r_cli.cpp LIBS PkgConfig::UMOCKDEV)
add_dependencies(tst_ft232r_cli qls-wav-cli)
target_compile_definitions(tst_ft232r_cli PRIVATE QLSWAV_CLI="$<TARGET_FILE:qls-wav-cli>")
set_property(TEST tst_ft232r_cli APPEND PROPERTY ENVIRONMENT
  "LD_PRELOAD=libumockdev-preload.so.0" "ASAN_OPTIONS=verify_asan_link_order=0")
