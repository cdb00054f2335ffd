# The FT232R chip layer: the chip library (libftdi1, libusb-1.0 for the device
# handles, udev for the list), the scan and the pin control.
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
target_sources(qlswav_devices PRIVATE
  IFtdiLibrary.h IFtdiLibrary.cpp
  TFtdiLibrary.h TFtdiLibrary.cpp
  TRFTVorinDefListFlags.h TRFTVorinDefListFlags.cpp
  TRvFT232aCheckThread.h TRvFT232aCheckThread.cpp
  TRvFT232a.h TRvFT232a.cpp
)
target_link_libraries(qlswav_devices PUBLIC PkgConfig::LIBUSB)
