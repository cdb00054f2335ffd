/*
 * Reads the machine's serial ports, USB devices and disks through libudev and finds a device's
 * mounted space from a mount table plus statvfs. Each list call opens its own udev context, scans
 * one subsystem, turns every matching device into a plain record and returns the list sorted by
 * name or path. Disks are gathered in two passes: whole disks first, then partitions, which are
 * joined to their disk by the disk's sysfs path. Nothing is kept between calls except the mount
 * table's path.
 */
#include "devices/TUdevDeviceSource.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <libudev.h>
#include <memory>
#include <sys/statvfs.h>

using namespace Qt::StringLiterals;

namespace {
// These overloads let each unique_ptr alias release its libudev handle with the matching unref
// when it leaves scope.
struct UdevDeleter
{
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
using UdevPtr = std::unique_ptr<udev, UdevDeleter>;
using EnumPtr = std::unique_ptr<udev_enumerate, UdevDeleter>;
using DevicePtr = std::unique_ptr<udev_device, UdevDeleter>;

// A null C string gives an empty QString, and every other value is trimmed, so trailing newlines
// in sysfs values never reach comparisons.
QString text(const char* s)
{
    return s ? QString::fromUtf8(s).trimmed() : QString();
}
// A null device gives an empty string, so callers can pass a missing ancestor straight through.
QString attr(udev_device* d, const char* name)
{
    return d ? text(udev_device_get_sysattr_value(d, name)) : QString();
}
QString prop(udev_device* d, const char* name)
{
    return d ? text(udev_device_get_property_value(d, name)) : QString();
}

// Calls `each` with every device of `subsystem` (and `devtype` when given).
template <typename F>
void forEachDevice(udev* u, const char* subsystem, const char* devtype, F each)
{
    EnumPtr en(udev_enumerate_new(u));
    if (!en)
        return;
    udev_enumerate_add_match_subsystem(en.get(), subsystem);
    if (devtype)
        udev_enumerate_add_match_property(en.get(), "DEVTYPE", devtype);
    udev_enumerate_scan_devices(en.get());
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get()))
    {
        // The device is released as soon as `each` returns, so the callback must not keep the
        // pointer or anything borrowed from it.
        DevicePtr dev(udev_device_new_from_syspath(u, udev_list_entry_get_name(entry)));
        if (dev)
            each(dev.get());
    }
}

QString byIdLink(udev_device* d)
{
    // DEVLINKS is space-separated; the first link under the by-id directory wins, and an empty
    // string means there is none.
    const QStringList links = prop(d, "DEVLINKS").split(u' ', Qt::SkipEmptyParts);
    for (const QString& l : links)
        if (l.startsWith(u"/dev/serial/by-id/"_s))
            return l;
    return {};
}
} // namespace

TUdevDeviceSource::TUdevDeviceSource(QString mountTable) : FMountTable(std::move(mountTable)) {}

QList<TRvSerialNode> TUdevDeviceSource::serialPorts()
{
    QList<TRvSerialNode> out;
    UdevPtr u(udev_new());
    if (!u)
        return out;
    forEachDevice(u.get(), "tty", nullptr, [&](udev_device* d) {
        const QString node = text(udev_device_get_devnode(d));
        const QString sysName = text(udev_device_get_sysname(d));
        if (node.isEmpty())
            return;
        TRvSerialNode n;
        n.port = node;
        n.byId = byIdLink(d);
        udev_device* parent = udev_device_get_parent(d); // owned by d
        // Bluetooth ports are taken before the parent check. An address "aa:bb:cc:dd:ee:ff" is
        // stored as "AABBCCDDEEFF".
        if (sysName.startsWith(u"rfcomm"_s)) {
            n.driver = u"rfcomm"_s;
            n.btAddress = attr(d, "address").remove(u':').toUpper();
            n.product = u"Standard Serial over Bluetooth link"_s;
            out << n;
            return;
        }
        // Virtual consoles and pseudo-terminals have no device behind them.
        if (!parent)
            return;
        // Newer kernels put a serial-base port and controller ("port", "ctrl")
        // between the tty and the device whose driver tells the kind.
        for (udev_device* p = parent; p; p = udev_device_get_parent(p)) {
            // Stops at the first ancestor that has a driver and is not serial-base. If none
            // qualifies, each step clears the driver, so the loop ends with it empty.
            n.driver = text(udev_device_get_driver(p));
            const bool serialBase = text(udev_device_get_subsystem(p)) == u"serial-base"_s;
            if (!n.driver.isEmpty() && !serialBase)
                break;
            n.driver.clear();
        }
        // Falls back to the driver udev recorded for the USB interface.
        if (n.driver.isEmpty())
            n.driver = prop(d, "ID_USB_DRIVER");
        if (n.driver == u"serial8250"_s || n.driver == u"serial"_s) {
            // The kernel creates ttyS0..31 whether or not a UART is there.
            const QString type = attr(d, "type");
            // Only the named legacy drivers are checked; those nodes are dropped when their type
            // attribute reads "0".
            if (type == u"0"_s)
                return;
        }
        if (udev_device* usb =
                udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device")) {
            // Vendor and product IDs are lowered so they compare equal regardless of how sysfs
            // cases the hex.
            n.vid = attr(usb, "idVendor").toLower();
            n.pid = attr(usb, "idProduct").toLower();
            n.serial = attr(usb, "serial");
            n.manufacturer = attr(usb, "manufacturer");
            n.product = attr(usb, "product");
            n.usbName = text(udev_device_get_sysname(usb));
        }
        if (udev_device* intf =
                udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_interface"))
            n.usbInterface = attr(intf, "bInterfaceNumber").toInt(nullptr, 16);
        // Product falls back from the USB descriptor to the hardware database and then to a
        // generic label chosen by whether a USB vendor was found.
        if (n.product.isEmpty())
            n.product = prop(d, "ID_MODEL_FROM_DATABASE");
        if (n.product.isEmpty())
            n.product = n.vid.isEmpty() ? u"Communications Port"_s : u"USB Serial Device"_s;
        out << n;
    });
    // Plain string order, so "/dev/ttyUSB10" sorts before "/dev/ttyUSB2".
    std::sort(out.begin(), out.end(),
              [](const TRvSerialNode& a, const TRvSerialNode& b) { return a.port < b.port; });
    return out;
}

QList<TRvUsbNode> TUdevDeviceSource::usbDevices()
{
    QList<TRvUsbNode> out;
    UdevPtr u(udev_new());
    if (!u)
        return out;
    forEachDevice(u.get(), "usb", "usb_device", [&](udev_device* d) {
        TRvUsbNode n;
        n.sysName = text(udev_device_get_sysname(d));
        n.devNode = text(udev_device_get_devnode(d));
        n.vid = attr(d, "idVendor").toLower();
        n.pid = attr(d, "idProduct").toLower();
        n.serial = attr(d, "serial");
        n.manufacturer = attr(d, "manufacturer");
        n.product = attr(d, "product");
        // Devices without a vendor ID are dropped after their fields are read.
        if (n.vid.isEmpty())
            return;
        out << n;
    });
    std::sort(out.begin(), out.end(),
              [](const TRvUsbNode& a, const TRvUsbNode& b) { return a.sysName < b.sysName; });
    return out;
}

QList<TRvDiskNode> TUdevDeviceSource::disks()
{
    QList<TRvDiskNode> out;
    UdevPtr u(udev_new());
    if (!u)
        return out;
    // Maps each kept disk's sysfs path to its index in `out`, which is how partitions find their
    // disk below.
    QHash<QString, qsizetype> bySysPath;
    forEachDevice(u.get(), "block", "disk", [&](udev_device* d) {
        const QString sysPath = text(udev_device_get_syspath(d));
        if (sysPath.contains(u"/virtual/"_s))
            return; // loop, ram, zram, device-mapper
        TRvDiskNode n;
        n.name = text(udev_device_get_sysname(d));
        if (n.name.startsWith(u"sr"_s))
            return; // optical drives are not volumes here
        n.devNode = text(udev_device_get_devnode(d));
        n.removable = attr(d, "removable") == u"1"_s;
        // sysfs reports size in 512-byte sectors whatever the device's block size, so 2048 gives
        // 1048576 bytes.
        n.size = attr(d, "size").toLongLong() * 512;
        n.fsType = prop(d, "ID_FS_TYPE");
        n.label = prop(d, "ID_FS_LABEL");
        n.uuid = prop(d, "ID_FS_UUID");
        if (udev_device* usb =
                udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device")) {
            n.usb = true;
            n.serial = attr(usb, "serial");
        }
        if (udev_device* scsi =
                udev_device_get_parent_with_subsystem_devtype(d, "scsi", "scsi_device")) {
            n.vendor = attr(scsi, "vendor");
            n.model = attr(scsi, "model");
            n.revision = attr(scsi, "rev");
        }
        if (n.vendor.isEmpty())
            n.vendor = prop(d, "ID_VENDOR");
        if (n.model.isEmpty())
            n.model = prop(d, "ID_MODEL");
        if (n.model.isEmpty())
            n.model = attr(d, "device/name"); // SD cards
        // The index is taken before the append, so it equals the new entry's position.
        bySysPath.insert(sysPath, out.size());
        out << n;
    });
    // Each entry holds a partition number paired with the owning disk's index and the partition
    // record.
    QList<std::pair<int, std::pair<qsizetype, TRvPartitionNode>>> parts;
    forEachDevice(u.get(), "block", "partition", [&](udev_device* d) {
        udev_device* disk = udev_device_get_parent_with_subsystem_devtype(d, "block", "disk");
        // Partitions whose disk was filtered out above, such as virtual or optical ones, fail the
        // lookup and are skipped.
        if (!disk)
            return;
        const auto it = bySysPath.constFind(text(udev_device_get_syspath(disk)));
        if (it == bySysPath.constEnd())
            return;
        TRvPartitionNode p;
        p.name = text(udev_device_get_sysname(d));
        p.devNode = text(udev_device_get_devnode(d));
        p.fsType = prop(d, "ID_FS_TYPE");
        p.label = prop(d, "ID_FS_LABEL");
        p.uuid = prop(d, "ID_FS_UUID");
        p.size = attr(d, "size").toLongLong() * 512;
        parts.append({attr(d, "partition").toInt(), {*it, p}});
    });
    // Sorting by partition number puts partition 2 before 10, where name order would not.
    // Stability keeps scan order for equal numbers.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Partitions are attached by index before `out` is re-sorted, because sorting would invalidate
    // the stored indexes.
    for (const auto& part : parts)
        out[part.second.first].partitions << part.second.second;
    std::sort(out.begin(), out.end(),
              [](const TRvDiskNode& a, const TRvDiskNode& b) { return a.name < b.name; });
    return out;
}

std::optional<TRvSpace> TUdevDeviceSource::mountedSpace(const QString& devNode)
{
    if (devNode.isEmpty())
        return std::nullopt;
    QFile f(FMountTable);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The canonical path follows symlinks, so a mount listed under a by-uuid link still matches.
    // It is empty when the node does not exist.
    const QString canonical = QFileInfo(devNode).canonicalFilePath();
    // Blanks and other special characters stand as octal escapes.
    auto unescape = [](const QByteArray& field) {
        QByteArray out;
        for (qsizetype i = 0; i < field.size(); ++i) {
            // An escape is a backslash and three octal digits, so "\040" becomes a blank. A
            // backslash not followed by valid octal digits is kept as it is.
            if (field[i] == '\\' && i + 3 < field.size()) {
                bool ok = false;
                const int v = field.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    out += char(v);
                    i += 3;
                    continue;
                }
            }
            out += field[i];
        }
        return QString::fromUtf8(out);
    };
    while (!f.atEnd()) {
        // Field 0 is the mounted device and field 1 the mount point. Lines with fewer fields are
        // skipped.
        const QList<QByteArray> fields = f.readLine().split(' ');
        if (fields.size() < 2)
            continue;
        const QString dev = unescape(fields[0]);
        if (dev != devNode &&
            (canonical.isEmpty() || QFileInfo(dev).canonicalFilePath() != canonical))
            continue;
        struct statvfs st
        {
        };
        // If statvfs fails on this mount point, the scan moves on to later lines that may name the
        // same device.
        if (statvfs(unescape(fields[1]).toLocal8Bit().constData(), &st) != 0)
            continue;
        TRvSpace s;
        // Both values are in fragment units: 1000 blocks with a fragment size of 4096 give 4096000
        // bytes. Free space uses f_bavail, the share an unprivileged user can write.
        s.size = qint64(st.f_blocks) * qint64(st.f_frsize);
        s.free = qint64(st.f_bavail) * qint64(st.f_frsize);
        // The first matching mount that statvfs accepts decides the result.
        return s;
    }
    return std::nullopt;
}
