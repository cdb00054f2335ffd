/*
 * Watches udev for serial ports, USB devices and partitions. Each add or remove becomes a port,
 * USB interface or volume event and goes to the owner's handlers. USB arrivals are remembered by
 * name. A port or volume event seen while any are remembered queues a description query, run later
 * from the event loop. Descriptions come from text queries through FQuery and are parsed line by
 * line as name = "value" pairs. A Session makes every query of one call go through one
 * TSnapshotSource over the device source.
 */
#include "devices/TRvUsbDetector.h"

#include "base/HostServices.h"
#include "devices/TSnapshotSource.h"
#include "devices/TUdevDeviceSource.h"
#include "devices/TWmiProvider.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <algorithm>
#include <grp.h>
#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// UsbName compares a device's serial part with the lower-cased form, and CheckUSBasp searches
// upper-cased query text for the upper-cased form.
const QString TRvUsbDetector::MakerUsbId = u"qls-wav.example.org"_s;

namespace {
// Deferred work is "prefix:argument", and RunDeferred picks the handler by this prefix.
const QString kDoNewComInfo = u"DoNewComInfo"_s;
const QString kDoNewVolInfo = u"DoNewVolInfo"_s;

QString textOf(const QStringList& lines)
{
    // Each line is followed by a newline, so an empty list gives empty text, which callers test
    // for "no result".
    QString out;
    for (const QString& l : lines)
        out += l + u'\n';
    return out;
}

QStringList linesOf(const QString& text)
{
    // Undoes textOf: "a\nb\n" gives ["a", "b"], with the empty piece after the last newline
    // dropped.
    QStringList out = text.split(u'\n');
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

// A property is looked for in the name part of a line only, so a value a device
// reported (a product or maker string) cannot pose as another property.
bool has(const QString& line, const QString& property)
{
    const qsizetype eq = line.indexOf(u" = "_s);
    // Without " = " the whole line is searched. The test is a substring match, so "DeviceID" also
    // matches a PNPDeviceID line, which the volume passes rely on by testing PNPDeviceID first.
    return QStringView(line).left(eq < 0 ? line.size() : eq).contains(property);
}

QString valueOf(const QString& line)
{
    // The text between the first pair of quotes: Name = "abc" gives "abc". A line without quotes
    // gives an empty string.
    QStringList parts;
    TRvUsbDetector::SplitStr(line, u"\""_s, parts);
    return parts.value(1);
}

QStringList segmentsOf(const QString& value)
{
    QStringList parts;
    // Splits at each pair of backslashes, so segment 1 of a device ID is the part after the first
    // pair.
    TRvUsbDetector::SplitStr(value, u"\\\\"_s, parts);
    return parts;
}

qint64 numberOr(const QString& text, qint64 fallback)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    // Text that is not a whole number, including empty text, gives the fallback.
    return ok ? v : fallback;
}

QString udevText(const char* s)
{
    // A null C string gives a null QString rather than an empty one.
    return s ? QString::fromUtf8(s).trimmed() : QString();
}

QString hexId(const QString& h)
{
    // Pads to four digits without cutting: "1a" gives "001A", and a longer id is kept whole.
    return h.trimmed().toUpper().rightJustified(4, u'0');
}
} // namespace

TRvUsbDetector::TRvUsbDetector(QObject* parent, std::shared_ptr<IDeviceSource> source, bool listen)
    : QObject(parent), FSource(source ? std::move(source) : std::make_shared<TUdevDeviceSource>())
{
    // Each query builds a provider over the open session's snapshot if there is one, or else over
    // the live source.
    FQuery = [this](const QString& q, QStringList& lines) {
        TWmiProvider(FSessionSource ? *FSessionSource : *FSource).QueryLines(q, lines);
    };
    if (listen)
        StartMonitor();
}

TRvUsbDetector::~TRvUsbDetector()
{
    // The notifier goes before the monitor whose descriptor it watches.
    delete FNotifier;
    if (FMonitor)
        udev_monitor_unref(FMonitor);
    if (FUdev)
        udev_unref(FUdev);
}

// Only the outermost Session creates the snapshot and clears it, so nested calls share one.
TRvUsbDetector::Session::Session(TRvUsbDetector& d) : FDetector(d), FOwner(!d.FSessionSource)
{
    if (FOwner)
        d.FSessionSource = std::make_shared<TSnapshotSource>(d.FSource);
}

TRvUsbDetector::Session::~Session()
{
    if (FOwner)
        FDetector.FSessionSource.reset();
}

void TRvUsbDetector::SetQueryFunction(QueryFunction query)
{
    // Replaces the whole query path, Session snapshots included, unless the new function uses them
    // itself.
    FQuery = std::move(query);
}

void TRvUsbDetector::StartMonitor()
{
    FUdev = udev_new();
    // Any failure below leaves no notifier and so no events. What was created is freed by the
    // destructor.
    if (!FUdev)
        return;
    // The "udev" source: its events come after the node exists and has its
    // permissions, which the kernel's own events do not wait for.
    FMonitor = udev_monitor_new_from_netlink(FUdev, "udev");
    if (!FMonitor)
        return;
    // Only tty devices, whole USB devices and partitions are passed on.
    udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "tty", nullptr);
    udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "usb", "usb_device");
    udev_monitor_filter_add_match_subsystem_devtype(FMonitor, "block", "partition");
    if (udev_monitor_enable_receiving(FMonitor) < 0)
        return;
    const int fd = udev_monitor_get_fd(FMonitor);
    if (fd < 0)
        return;
    FNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { MonitorReadable(); });
}

void TRvUsbDetector::MonitorReadable()
{
    udev_device* dev = udev_monitor_receive_device(FMonitor);
    // Nothing could be read; the next readable signal tries again.
    if (!dev)
        return;
    const QString action = udevText(udev_device_get_action(dev));
    const QString subsystem = udevText(udev_device_get_subsystem(dev));
    const QString sysPath = udevText(udev_device_get_syspath(dev));
    const QString sysName = udevText(udev_device_get_sysname(dev));
    const bool arrival = action == u"add"_s;
    auto prop = [dev](const char* name) {
        return udevText(udev_device_get_property_value(dev, name));
    };
    auto attr = [dev](const char* name) {
        return udevText(udev_device_get_sysattr_value(dev, name));
    };

    std::optional<TRvDeviceEvent> event;
    bool usbChanged = false;
    // Only add and remove produce events.
    if (!arrival && action != u"remove"_s) {
        // change, bind, unbind, move: nothing came or went
    } else if (subsystem == u"tty"_s) {
        QString node = udevText(udev_device_get_devnode(dev));
        if (node.isEmpty())
            node = u"/dev/"_s + sysName;
        // Virtual ttys are skipped, except rfcomm ones.
        if (!sysPath.contains(u"/virtual/"_s) || sysName.startsWith(u"rfcomm"_s))
            event = TRvDeviceEvent{TRvDeviceEvent::Kind::Port, arrival, node};
    } else if (subsystem == u"usb"_s) {
        usbChanged = true;
        // The name made at add is cached by sysfs path, so the remove, whose attributes may be
        // gone, reports the same name.
        QString name = FUsbNames.value(sysPath);
        if (name.isEmpty()) {
            QString vid = arrival ? attr("idVendor") : QString();
            QString pid = arrival ? attr("idProduct") : QString();
            if (vid.isEmpty())
                vid = prop("ID_VENDOR_ID");
            if (pid.isEmpty())
                pid = prop("ID_MODEL_ID");
            if (vid.isEmpty() || pid.isEmpty()) {
                // PRODUCT=vid/pid/bcd in hex without leading zeros, on every event
                const QStringList product = prop("PRODUCT").split(u'/');
                vid = product.value(0);
                pid = product.value(1);
            }
            QString serial = arrival ? attr("serial") : QString();
            if (serial.isEmpty())
                serial = prop("ID_SERIAL_SHORT");
            if (serial.isEmpty())
                serial = sysName;
            // '#' separates the name's parts, which HandleDeviceEvent splits on, so it cannot stay
            // in a serial.
            serial.replace(u'#', u'_');
            // Vendor "1a", product "2b" and serial "S1" give "\\?\USB#VID_001A&PID_002B#S1#"
            // followed by the interface class text.
            name = u"\\\\?\\USB#VID_%1&PID_%2#%3#%4"_s.arg(hexId(vid), hexId(pid), serial,
                                                           QString::fromUtf16(kUsbInterfaceClass));
        }
        if (arrival)
            FUsbNames.insert(sysPath, name);
        else
            FUsbNames.remove(sysPath);
        event = TRvDeviceEvent{TRvDeviceEvent::Kind::UsbInterface, arrival, name};
    } else if (subsystem == u"block"_s) {
        // A partition counts as removable if it is already known, on the USB bus, on a disk marked
        // removable, or below a USB device. On remove only the first two tests apply.
        bool removable = FVolumes.contains(sysPath) || prop("ID_BUS") == u"usb"_s;
        if (arrival && !removable) {
            udev_device* disk = udev_device_get_parent_with_subsystem_devtype(dev, "block", "disk");
            removable =
                (disk && udevText(udev_device_get_sysattr_value(disk, "removable")) == u"1"_s) ||
                udev_device_get_parent_with_subsystem_devtype(dev, "usb", "usb_device");
        }
        if (arrival && removable)
            FVolumes.insert(sysPath, true);
        else if (!arrival)
            FVolumes.remove(sysPath);
        if (removable)
            event = TRvDeviceEvent{TRvDeviceEvent::Kind::Volume, arrival, sysName};
    }
    // Released before the handlers run, since they may destroy this object.
    udev_device_unref(dev);

    // A handler may delete the detector, and the node-change handler is skipped when it has.
    QPointer<TRvUsbDetector> self(this);
    if (event)
        HandleDeviceEvent(*event);
    if (self && usbChanged && OnUsbNodesChanged)
        OnUsbNodesChanged();
}

void TRvUsbDetector::HandleDeviceEvent(const TRvDeviceEvent& event)
{
    const int inout = event.arrival ? 1 : 0;
    switch (event.kind) {
    case TRvDeviceEvent::Kind::Port: {
        ComPort = event.name;
        // A copy is taken because a handler may change ComPort.
        const QString port = ComPort; // a handler may change ComPort
        QPointer<TRvUsbDetector> self(this);
        if (OnComDetect)
            OnComDetect(this, port, inout);
        if (!self)
            return;
        // The description query only runs when a USB arrival name is remembered to search by.
        if (event.arrival && !FLastArrivalAName.isEmpty())
            PostDeferred(kDoNewComInfo + u':' + port);
        if (event.arrival && OnPortArrived)
            OnPortArrived(port);
        else if (!event.arrival && OnPortRemoved)
            OnPortRemoved(port);
        break;
    }
    case TRvDeviceEvent::Kind::Volume: {
        QPointer<TRvUsbDetector> self(this);
        if (OnVolumeDetect)
            OnVolumeDetect(this, event.name, inout);
        if (self && !FLastArrivalAName.isEmpty())
            PostDeferred(kDoNewVolInfo + u':' + FLastArrivalAName.first());
        break;
    }
    case TRvDeviceEvent::Kind::UsbInterface: {
        QStringList parts;
        // The parts are prefix, "VID_x&PID_y", serial and interface class, so parts[1] split at
        // '&' gives the vendor and product.
        SplitStr(event.name, u"#"_s, parts);
        QString ident;
        if (parts.size() < 2) {
            Message(u"Debug error #1"_s);
            ident = event.name;
        } else {
            ident = parts[1];
        }
        QStringList ids;
        SplitStr(ident, u"&"_s, ids);
        const QString vid = ids.value(0);
        const QString pid = ids.value(1);
        const QString name = UsbName(vid, pid, parts.size() > 2 ? parts[2] : QString());
        if (event.arrival)
            FLastArrivalAName.append(name);
        else
            FLastArrivalAName.removeOne(name);
        if (OnUsbDetect)
            OnUsbDetect(this, name, vid, pid, inout);
        break;
    }
    }
}

void TRvUsbDetector::PostDeferred(const QString& work)
{
    // Queued: the descriptions run from the event loop, after the notification.
    QMetaObject::invokeMethod(
        this, [this, work] { RunDeferred(work); }, Qt::QueuedConnection);
}

void TRvUsbDetector::RunDeferred(const QString& work)
{
    QStringList parts;
    SplitStr(work, u":"_s, parts);
    // A device's serial number may itself hold a colon.
    const QString argument = work.mid(parts.value(0).size() + 1);
    if (parts.value(0) == kDoNewVolInfo)
        GetNewVolInfo(argument);
    else if (parts.value(0) == kDoNewComInfo)
        GetNewComInfo(argument);
}

void TRvUsbDetector::Message(const QString& text)
{
    ShowMessageBox(text, QString(), MB::Ok);
}

void TRvUsbDetector::SplitStr(const QString& Source, const QString& Delimiter,
                              QStringList& DelimitedList)
{
    DelimitedList.clear();
    QStringView src(Source);
    const qsizetype nul = src.indexOf(QChar(u'\0'));
    // Text after an embedded NUL is ignored.
    if (nul >= 0)
        src = src.left(nul);
    // The result always holds at least one item. Empty source gives [""], and "a##b" split at "#"
    // gives ["a", "", "b"].
    if (Delimiter.isEmpty()) {
        DelimitedList << src.toString();
        return;
    }
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = src.indexOf(Delimiter, from);
        if (at < 0)
            break;
        DelimitedList << src.mid(from, at - from).toString();
        from = at + Delimiter.size();
    }
    DelimitedList << src.mid(from).toString();
}

bool TRvUsbDetector::NodeAccessible(const QString& devNode)
{
    // Uses access(), which checks read and write for the process's real user and group. An empty
    // path gives false.
    return !devNode.isEmpty() && ::access(devNode.toLocal8Bit().constData(), R_OK | W_OK) == 0;
}

QString TRvUsbDetector::NodeGroup(const QString& devNode)
{
    struct stat st
    {
    };
    // A missing node or a group id with no name gives empty text.
    if (devNode.isEmpty() || ::stat(devNode.toLocal8Bit().constData(), &st) != 0)
        return {};
    const group* g = ::getgrgid(st.st_gid);
    return g ? QString::fromLocal8Bit(g->gr_name) : QString();
}

int TRvUsbDetector::PortNumber(const QString& port)
{
    qsizetype i = port.size();
    // Only ASCII digits are taken from the end: "/dev/ttyUSB12" gives 12. A name without trailing
    // digits, or a number too large for int, gives -1.
    while (i > 0 && port[i - 1].isDigit() && port[i - 1].unicode() < 128)
        --i;
    bool ok = false;
    const int n = port.mid(i).toInt(&ok);
    return ok ? n : -1;
}

QString TRvUsbDetector::PortKind(const TRvSerialNode& node)
{
    static const QStringList usbSerial = {u"ftdi_sio"_s, u"ch341"_s, u"cp210x"_s, u"cdc_acm"_s,
                                          u"pl2303"_s};
    // The checks run in order, so a serial8250 port is "Serial com port" even if it has a vendor
    // id. An unknown driver's own name is returned.
    if (node.driver == u"serial8250"_s || node.driver == u"serial"_s)
        return u"Serial com port"_s;
    if (usbSerial.contains(node.driver) || !node.vid.isEmpty())
        return u"Virtual com port"_s;
    if (node.driver == u"rfcomm"_s)
        return u"Bluetooth com port"_s;
    return node.driver.trimmed();
}

QString TRvUsbDetector::UsbName(const QString& vid, const QString& pid, const QString& name)
{
    // Vendor and product come in "VID_xxxx"/"PID_xxxx" form, and the match is exact.
    if (vid == u"VID_16C0"_s && pid == u"PID_05DC"_s)
        return name == MakerUsbId.toLower() ? u"QLS-USBASP"_s : u"USBasp clone"_s;
    return name;
}

void TRvUsbDetector::CheckUSBasp()
{
    const Session session(*this);
    QStringList lines;
    FQuery(u"SELECT *  FROM Win32_PnPEntity WHERE Caption Like \"%USBASP%\""_s, lines);
    const QString text = textOf(lines).toUpper();
    // An entry is only reported when present, always as an arrival.
    if (!text.contains(u"USBASP"_s) || !OnUsbDetect)
        return;
    if (text.contains(MakerUsbId.toUpper()))
        OnUsbDetect(this, u"QLS-USBASP"_s, u"VID_16C0"_s, u"PID_05DC"_s, 1);
    else
        OnUsbDetect(this, u"USBasp clone"_s, u"VID_16C0"_s, u"PID_05DC"_s, 1);
}

void TRvUsbDetector::GetAvailableComPorts(QList<TRvPortItem>& Ports, bool WithNames)
{
    QList<TRvPortItem> items;
    for (const TRvSerialNode& n : FSource->serialPorts()) {
        const int number = PortNumber(n.port);
        // Ports without a trailing number are left out.
        if (number < 0)
            continue;
        QString text = n.port;
        if (WithNames) {
            const QString kind = PortKind(n);
            // Device paths are longer than seven characters: keep one blank
            // so the kind never runs into the name.
            text = text.leftJustified(7, u' ') + (text.size() >= 7 ? u" "_s : QString()) + kind;
        }
        items.append({text, number});
    }
    // The sort is by text, not number, so "/dev/ttyS10" comes before "/dev/ttyS2". Equal texts
    // keep the source's order.
    std::stable_sort(items.begin(), items.end(), [](const TRvPortItem& a, const TRvPortItem& b) {
        return a.text.compare(b.text, Qt::CaseInsensitive) < 0;
    });
    Ports = items;
}

QList<TRvComInfo> TRvUsbDetector::ParsePortLines(const QStringList& lines, const QString& port,
                                                 const QString& arrival, bool* found)
{
    // In listing mode, found may be null. It is only written when a port is described.
    const bool described = !port.isNull(); // the port description, not the listing
    QList<TRvComInfo> out;
    for (const QString& line : lines) {
        // A Caption line starts a new entry, and lines before the first one are skipped. When
        // describing a port, only captions holding a device path count.
        if (has(line, u"Caption"_s) && (!described || line.toUpper().contains(u"(/DEV/"_s))) {
            const QString value = valueOf(line);
            TRvComInfo e;
            // Product names may hold brackets of their own; the port is the
            // bracketed device path.
            qsizetype open = value.lastIndexOf(u"(/dev/"_s);
            if (open < 0)
                open = value.indexOf(u'(');
            if (open < 0) {
                e.PortType = value.trimmed();
            } else {
                e.PortType = value.left(open).trimmed();
                const qsizetype close = value.indexOf(u')', open + 1);
                e.sPort = value.mid(open + 1, close < 0 ? -1 : close - open - 1);
            }
            e.iPort = PortNumber(e.sPort);
            if (described) {
                // The first described caption for another port ends the whole parse.
                if (e.sPort != port)
                    break;
                e.Serial = arrival;
            }
            out.append(e);
            continue;
        }
        if (out.isEmpty())
            continue;
        TRvComInfo& cur = out.last();
        if (has(line, u"DeviceID"_s) && line.contains(u"BTHENUM"_s)) {
            cur.Serial = segmentsOf(valueOf(line)).value(2);
            cur.PortType = u"Bluetooth"_s;
        } else if (has(line, u"DeviceID"_s) && (!described || line.contains(u'+'))) {
            const QString seg = segmentsOf(valueOf(line)).value(1);
            // Segment 1 split at '+' gives vendor, product and the serial part, whose last
            // character is chopped. When describing, a serial part that does not contain the
            // arrival name, compared case-insensitively, ends the parse.
            if (seg.contains(u'+')) {
                QStringList parts;
                SplitStr(seg, u"+"_s, parts);
                cur.VID = parts.value(0);
                cur.PID = parts.value(1);
                cur.Serial = parts.value(2).chopped(parts.value(2).isEmpty() ? 0 : 1);
                if (described && parts.size() > 2) {
                    if (!parts[2].toUpper().contains(arrival.toUpper()))
                        break;
                    *found = true;
                    cur.Serial = arrival;
                }
            } else {
                cur.VID.clear();
                cur.PID.clear();
                cur.Serial = seg;
            }
        } else if (described && has(line, u"DeviceID"_s) && line.contains(u'&')) {
            const QString seg = segmentsOf(valueOf(line)).value(1);
            if (seg.contains(u'&')) {
                QStringList parts;
                SplitStr(seg, u"&"_s, parts);
                cur.VID = parts.value(0);
                cur.PID = parts.value(1);
                cur.Serial = arrival;
                *found = true;
            } else {
                cur.VID.clear();
                cur.PID.clear();
                cur.Serial = seg;
            }
        } else if (has(line, u"Manufacturer"_s)) {
            // The chip is only named when the DeviceID line came first and set this vendor and
            // product pair.
            if (cur.VID == u"VID_0403"_s && cur.PID == u"PID_6001"_s)
                cur.Chip = u"FT232R"_s;
            cur.Manufacturer = valueOf(line);
        }
    }
    return out;
}

void TRvUsbDetector::GetNewComInfo(const QString& port)
{
    QPointer<TRvUsbDetector> self(this);
    bool found = false;
    // Each remembered name is tried in turn. It stops at the first whose result matched and whose
    // last entry has a serial.
    const QStringList names = FLastArrivalAName; // may change while events are served
    for (const QString& name : names) {
        QStringList lines;
        FQuery(u"SELECT Caption,Description,DeviceID,Manufacturer FROM Win32_PnPEntity WHERE "
               "Caption Like \"%("_s +
                   port + u"%\"  or PNPDeviceID Like \"%"_s + name + u"%\""_s,
               lines);
        if (textOf(lines).isEmpty())
            continue;
        const QList<TRvComInfo> entries = ParsePortLines(lines, port, name, &found);
        if (found && !entries.isEmpty() && !entries.last().Serial.isEmpty()) {
            if (OnNewComInfo)
                OnNewComInfo(this, entries, int(entries.size()));
            return;
        }
        // Events run between names, and the detector may be deleted during them.
        QCoreApplication::processEvents();
        if (!self)
            return;
    }
}

int TRvUsbDetector::GetAvailableComPortsEx()
{
    QStringList lines;
    FQuery(
        u"SELECT Caption,DeviceID,Manufacturer FROM Win32_PnPEntity WHERE Caption Like \"%(/dev/%\" "_s,
        lines);
    if (textOf(lines).isEmpty()) {
        // No port left: the array must not go on showing the ports of an earlier call.
        RvComInfo.clear();
        return 0;
    }
    RvComInfo = ParsePortLines(lines, QString(), QString(), nullptr);
    const int count = int(RvComInfo.size());
    QCoreApplication::processEvents();
    return count;
}

void TRvUsbDetector::GetNewVolInfo(const QString& name)
{
    const Session session(*this);
    QStringList lines;
    FQuery(
        u"select Caption,DeviceID  from Win32_diskdrive where (MediaType Like \"Removable Media%\" "
        "or MediaType Like \"External hard disk%\") and PNPDeviceID Like \"%"_s +
            name + u"%\""_s,
        lines);
    const QString text = textOf(lines);
    if (text.isEmpty())
        return;
    // This query selects no PNPDeviceID, so every volume found takes name as its PNPDeviceID.
    const int count = ParseVolumeText(text, name);
    if (OnNewVolInfo)
        OnNewVolInfo(this, FRvVolInfo, count);
}

int TRvUsbDetector::ParseVolumeText(const QString& text, QString filter)
{
    // Pass 1: drives to their partitions.
    QString pass1;
    QString caption;
    QStringList driveCaptions; // one per drive, in the order of its PNPDeviceID line
    QStringList work;
    for (const QString& line : linesOf(text)) {
        // A line naming DeviceID but not Caption, PNPDeviceID lines included, queries its
        // partitions into pass1.
        if (!has(line, u"Caption"_s) && has(line, u"DeviceID"_s)) {
            work.clear();
            FQuery(u"ASSOCIATORS OF {Win32_DiskDrive.DeviceID=\""_s + valueOf(line) +
                       u"\"} WHERE AssocClass = Win32_DiskDriveToDiskPartition "_s,
                   work);
            pass1 += textOf(work) + u'\n';
        }
        if (has(line, u"Caption"_s))
            caption = valueOf(line);
        // A copy of each PNPDeviceID line goes into pass1 after the partition lines gathered so
        // far, marking a drive for pass 2. The caption seen last is taken as that drive's.
        if (has(line, u"PNPDeviceID"_s)) {
            work << line;
            pass1 += textOf(work) + u'\n';
            driveCaptions << caption;
        }
    }

    // Pass 2: the first partition of each drive to its logical disk.
    QString pass2;
    QStringList serials;
    QList<int> serialDrive;
    int drive = 0;
    QStringList input = linesOf(pass1);
    auto anyPnp = [&input] {
        return std::any_of(input.cbegin(), input.cend(),
                           [](const QString& l) { return has(l, u"PNPDeviceID"_s); });
    };
    while (!input.isEmpty()) {
        const QString line = input.first();
        if (has(line, u"PNPDeviceID"_s)) {
            // A drive whose partition list came back empty: skipping ahead from
            // here would swallow the next drive's partitions.
            ++drive;
        } else if (has(line, u"DeviceID"_s)) {
            work.clear();
            FQuery(u"ASSOCIATORS OF {Win32_DiskPartition.DeviceID=\""_s + valueOf(line) +
                       u"\"} WHERE AssocClass = Win32_LogicalDiskToPartition "_s,
                   work);
            pass2 += textOf(work) + u'\n';
            input.removeFirst();
            while (anyPnp()) {
                const QString next = input.first();
                if (has(next, u"PNPDeviceID"_s)) {
                    QStringList parts;
                    SplitStr(segmentsOf(valueOf(next)).value(2), u"&"_s, parts);
                    serials << parts.value(0);
                    serialDrive << drive++;
                    // Once any drive's serial is known, serials rather than the filter name the
                    // volumes.
                    filter.clear();
                    break;
                }
                input.removeFirst();
            }
        }
        // This also drops the PNPDeviceID line the inner loop stopped on, so that drive is not
        // counted twice.
        if (!input.isEmpty())
            input.removeFirst();
    }

    // Pass 3: logical disks to entries.
    FRvVolInfo.clear();
    FVolCaptions.clear();
    // Each DeviceID line starts a volume entry, and the property lines after it fill that entry. A
    // size or free space that is not numeric becomes -1.
    for (const QString& line : linesOf(pass2)) {
        if (has(line, u"DeviceID"_s)) {
            TRvVolInfo e;
            e.DeviceID = valueOf(line);
            e.FulName = caption;
            const int index = int(FRvVolInfo.size());
            // The nth volume takes the nth drive serial, and its caption comes from the drive
            // recorded for that serial.
            e.PNPDeviceID = !filter.isEmpty() ? filter : serials.value(index);
            FVolCaptions << (index < serialDrive.size() ? driveCaptions.value(serialDrive[index])
                                                        : QString());
            FRvVolInfo.append(e);
            continue;
        }
        if (FRvVolInfo.isEmpty())
            continue;
        TRvVolInfo& cur = FRvVolInfo.last();
        if (has(line, u"FileSystem"_s))
            cur.FileSystem = valueOf(line);
        else if (has(line, u"FreeSpace"_s))
            cur.FreeSpace = numberOr(valueOf(line), -1);
        else if (has(line, u"Size"_s))
            cur.Size = numberOr(valueOf(line), -1);
        else if (has(line, u"VolumeName"_s))
            cur.VolName = valueOf(line);
        else if (has(line, u"VolumeSerialNumber"_s))
            cur.VolSerial = valueOf(line);
    }
    return int(FRvVolInfo.size());
}

int TRvUsbDetector::GetAvailableVolumens()
{
    const Session session(*this);
    // Reset first, so an empty result leaves the counter at 0.
    FdiskCounter = 0;
    QStringList lines;
    FQuery(u"select Caption,PNPDeviceID,DeviceID  from Win32_diskdrive where (MediaType Like "
           "\"Removable Media%\" or MediaType Like \"External hard disk%\") "_s,
           lines);
    if (textOf(lines).isEmpty()) {
        RvAllVolInfo.clear(); // no drive left: nothing of an earlier call stays
        return 0;
    }
    QStringList captions;
    for (const QString& line : lines)
        if (has(line, u"Caption"_s))
            captions << valueOf(line);
    const int count = ParseVolumeText(textOf(lines), QString());
    RvAllVolInfo.clear();
    for (int i = 0; i < count; ++i) {
        TRvVolInfo v = FRvVolInfo[i];
        // The drive each volume came from; the plain index when that is unknown.
        const QString own = FVolCaptions.value(i);
        // A volume whose drive is unknown falls back to the caption at its own index.
        v.FulName = own.isEmpty() ? captions.value(i) : own;
        RvAllVolInfo.append(v);
    }
    FdiskCounter = count;
    return FdiskCounter;
}
