#pragma once

#include "devices/IDeviceSource.h"

// The machine's devices through libudev's enumeration; sizes and free space of
// mounted partitions through statvfs on their mount points.
class TUdevDeviceSource : public IDeviceSource
{
public:
    // `mountTable` lists the mounted file systems in the kernel's format.
    explicit TUdevDeviceSource(QString mountTable = QStringLiteral("/proc/self/mounts"));

    QList<TRvSerialNode> serialPorts() override;
    QList<TRvUsbNode> usbDevices() override;
    QList<TRvDiskNode> disks() override;
    std::optional<TRvSpace> mountedSpace(const QString& devNode) override;

private:
    QString FMountTable;
};
