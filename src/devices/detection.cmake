# Detection: the udev monitor, the management-query layer over udev, the port
# and volume descriptions.
target_sources(qlswav_devices PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DeviceInfo.h
  ${CMAKE_CURRENT_LIST_DIR}/IDeviceSource.h
  ${CMAKE_CURRENT_LIST_DIR}/TSnapshotSource.h ${CMAKE_CURRENT_LIST_DIR}/TSnapshotSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TUdevDeviceSource.h ${CMAKE_CURRENT_LIST_DIR}/TUdevDeviceSource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TWmiProvider.h ${CMAKE_CURRENT_LIST_DIR}/TWmiProvider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TRvUsbDetector.h ${CMAKE_CURRENT_LIST_DIR}/TRvUsbDetector.cpp
)
