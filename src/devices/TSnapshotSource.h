#pragma once

#include "devices/IDeviceSource.h"

#include <QHash>
#include <memory>

// One look at the machine shared by the queries of one listing or description:
// each list is read once, so a volume listing's many association queries cost
// one enumeration and all of them see the same devices.
class TSnapshotSource : public IDeviceSource
{
public:
    explicit TSnapshotSource(std::shared_ptr<IDeviceSource> source);

    QList<TRvSerialNode> serialPorts() override;
    QList<TRvUsbNode> usbDevices() override;
    QList<TRvDiskNode> disks() override;
    std::optional<TRvSpace> mountedSpace(const QString& devNode) override;

private:
    std::shared_ptr<IDeviceSource> FSource;
    std::optional<QList<TRvSerialNode>> FPorts;
    std::optional<QList<TRvUsbNode>> FUsb;
    std::optional<QList<TRvDiskNode>> FDisks;
    QHash<QString, std::optional<TRvSpace>> FSpace;
};
