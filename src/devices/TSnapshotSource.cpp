/*
 * Caches each list from the wrapped source the first time it is asked for and returns that copy on
 * every later call. Mounted space is cached per device node, so a snapshot never sees later
 * changes.
 */
#include "devices/TSnapshotSource.h"

TSnapshotSource::TSnapshotSource(std::shared_ptr<IDeviceSource> source) : FSource(std::move(source))
{}

QList<TRvSerialNode> TSnapshotSource::serialPorts()
{
    if (!FPorts)
        FPorts = FSource->serialPorts();
    return *FPorts;
}

QList<TRvUsbNode> TSnapshotSource::usbDevices()
{
    if (!FUsb)
        FUsb = FSource->usbDevices();
    return *FUsb;
}

QList<TRvDiskNode> TSnapshotSource::disks()
{
    if (!FDisks)
        FDisks = FSource->disks();
    return *FDisks;
}

std::optional<TRvSpace> TSnapshotSource::mountedSpace(const QString& devNode)
{
    // A cached nullopt counts as a hit too, so a node with no mount is looked up only once.
    const auto it = FSpace.constFind(devNode);
    if (it != FSpace.constEnd())
        return *it;
    const std::optional<TRvSpace> s = FSource->mountedSpace(devNode);
    FSpace.insert(devNode, s);
    return s;
}
