# The FT232R chip layer on the fake chip library, which a test of another
# folder (the firmware page) can link as well.
add_library(qlswav_fake_ftdi STATIC TFakeFtdiLibrary.h TFakeFtdiLibrary.cpp)
target_include_directories(qlswav_fake_ftdi PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qlswav_fake_ftdi PUBLIC qlswav_options qlswav_devices)

qlswav_add_test(tst_ft232r_pins SOURCES tst_ft232r_pins.cpp LIBS qlswav_fake_ftdi)
qlswav_add_test(tst_ft232r_scan SOURCES tst_ft232r_scan.cpp LIBS qlswav_fake_ftdi)
