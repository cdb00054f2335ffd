#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

// What the machine has, read without any interpretation for the query layer.
struct TRvSerialNode
{
    QString port;   // /dev/ttyUSB0
    QString byId;   // /dev/serial/by-id/... or empty
    QString driver; // ftdi_sio, cdc_acm, serial8250, rfcomm, ...
    QString vid;    // four hex digits, lower case; empty when not on USB
    QString pid;
    QString serial;  // USB serial number
    QString usbName; // sysfs name of the USB device, e.g. 1-1.2
    int usbInterface = 0;
    QString manufacturer;
    QString product;
    QString btAddress; // rfcomm only
};

struct TRvUsbNode
{
    QString sysName; // 1-1.2
    QString devNode; // /dev/bus/usb/001/005
    QString vid;     // four hex digits, lower case
    QString pid;
    QString serial;
    QString manufacturer;
    QString product;
};

struct TRvPartitionNode
{
    QString name; // sdb1
    QString devNode;
    QString fsType;
    QString label;
    QString uuid;
    qint64 size = 0; // bytes
};

struct TRvDiskNode
{
    QString name; // sdb
    QString devNode;
    QString vendor;
    QString model;
    QString revision;
    QString serial; // the USB serial number of the drive, if any
    bool removable = false;
    bool usb = false;
    qint64 size = 0;
    // A drive formatted without a partition table carries its file system itself.
    QString fsType;
    QString label;
    QString uuid;
    QList<TRvPartitionNode> partitions; // in partition-number order
};

struct TRvSpace
{
    qint64 size = 0;
    qint64 free = 0;
};

// The devices the query layer answers from; udev in the program.
class IDeviceSource
{
public:
    virtual ~IDeviceSource() = default;
    virtual QList<TRvSerialNode> serialPorts() = 0;
    virtual QList<TRvUsbNode> usbDevices() = 0;
    virtual QList<TRvDiskNode> disks() = 0;
    // Size and free space of a mounted partition; nothing when not mounted.
    virtual std::optional<TRvSpace> mountedSpace(const QString& devNode) = 0;
};
