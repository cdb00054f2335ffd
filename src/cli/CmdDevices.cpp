/*
 * Implements the devices command, which reads serial ports, USB devices and volumes through one
 * TRvUsbDetector and prints them, or follows their arrivals and removals. portRows calls
 * GetAvailableComPortsEx before it reads RvComInfo, and list calls GetAvailableVolumens before it
 * reads RvAllVolInfo. The three lists go out as one indented JSON object or as tab-separated lines
 * that begin with port, usb or volume. With --watch the detector's callbacks print one +/- line
 * per event while the application event loop runs. runDevices accepts only an empty argument list,
 * exactly --json or exactly --watch.
 */
#include "cli/CliCommand.h"
#include "devices/TRvUsbDetector.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
// One serial port row; vid, pid, serial and chip stay empty when no RvComInfo entry has the same
// port name.
struct PortRow
{
    QString name, kind, vid, pid, serial, chip;
};
struct UsbRow
{
    QString name, vid, pid;
};

QList<PortRow> portRows(TRvUsbDetector& det)
{
    // Called before the loop below, which reads det.RvComInfo to fill in the vendor fields of each
    // port.
    det.GetAvailableComPortsEx();
    QList<PortRow> rows;
    for (const TRvSerialNode& n : det.DeviceSource().serialPorts()) {
        // Ports whose name gives a negative PortNumber are left out of the listing.
        if (TRvUsbDetector::PortNumber(n.port) < 0)
            continue;
        PortRow r{n.port, TRvUsbDetector::PortKind(n), {}, {}, {}, {}};
        // The first entry with the same port name wins; later duplicates are ignored.
        for (const TRvComInfo& c : std::as_const(det.RvComInfo)) {
            if (c.sPort == n.port) {
                r.vid = c.VID;
                r.pid = c.PID;
                r.serial = c.Serial;
                r.chip = c.Chip;
                break;
            }
        }
        rows << r;
    }
    // A stable sort, so names that differ only in case keep the detector's order, e.g. "COM3" and
    // "com3".
    std::stable_sort(rows.begin(), rows.end(), [](const PortRow& a, const PortRow& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return rows;
}

QList<UsbRow> usbRows(TRvUsbDetector& det)
{
    QList<UsbRow> rows;
    for (const TRvUsbNode& n : det.DeviceSource().usbDevices()) {
        // Hex ids are upper-cased after the prefix, e.g. vid "0403" gives "VID_0403" and "abcd"
        // gives "VID_ABCD".
        const QString vid = u"VID_"_s + n.vid.toUpper();
        const QString pid = u"PID_"_s + n.pid.toUpper();
        // When a device has no serial, its sysName stands in for it in the name.
        rows << UsbRow{TRvUsbDetector::UsbName(vid, pid, n.serial.isEmpty() ? n.sysName : n.serial),
                       vid, pid};
    }
    return rows;
}

int list(bool json)
{
    TRvUsbDetector det(nullptr, {}, false);
    const QList<PortRow> ports = portRows(det);
    const QList<UsbRow> usb = usbRows(det);
    // Fills the volume list only after the port and USB rows are taken; both output modes below
    // read det.RvAllVolInfo.
    det.GetAvailableVolumens();
    if (json) {
        QJsonArray p, u, v;
        for (const PortRow& r : ports)
            p.append(QJsonObject{{u"name"_s, r.name},
                                 {u"kind"_s, r.kind},
                                 {u"vid"_s, r.vid},
                                 {u"pid"_s, r.pid},
                                 {u"serial"_s, r.serial},
                                 {u"chip"_s, r.chip}});
        for (const UsbRow& r : usb)
            u.append(QJsonObject{{u"name"_s, r.name}, {u"vid"_s, r.vid}, {u"pid"_s, r.pid}});
        for (const TRvVolInfo& vol : std::as_const(det.RvAllVolInfo))
            v.append(QJsonObject{{u"device"_s, vol.DeviceID},
                                 {u"size"_s, vol.Size},
                                 {u"free"_s, vol.FreeSpace},
                                 {u"filesystem"_s, vol.FileSystem},
                                 {u"label"_s, vol.VolName}});
        const QJsonObject doc{{u"ports"_s, p}, {u"usb"_s, u}, {u"volumes"_s, v}};
        // trimmed() drops the newline that toJson puts after the closing brace.
        Out(QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Indented)).trimmed());
        return CliExit::Ok;
    }
    // Fields come from the devices themselves: no control character reaches the terminal.
    auto line = [](const QStringList& fields) {
        QStringList safe;
        for (const QString& f : fields)
            safe << Printable(f);
        // Each line starts with its kind ("port", "usb", "volume"), so a reader can split the
        // mixed lines on tabs.
        Out(safe.join(u'\t'));
    };
    for (const PortRow& r : ports)
        line({u"port"_s, r.name, r.kind, r.vid, r.pid, r.serial, r.chip});
    for (const UsbRow& r : usb)
        line({u"usb"_s, r.name, r.vid, r.pid});
    for (const TRvVolInfo& vol : std::as_const(det.RvAllVolInfo))
        line({u"volume"_s, vol.DeviceID, QString::number(vol.Size), QString::number(vol.FreeSpace),
              vol.FileSystem, vol.VolName});
    return CliExit::Ok;
}

int watch()
{
    TRvUsbDetector det;
    // Without a listening detector no event would ever arrive, so this fails at once with
    // PortFailed.
    if (!det.Listening()) {
        Err(u"cannot listen to device events"_s);
        return CliExit::PortFailed;
    }
    // Any nonzero inout is an arrival and prints "+"; zero is a removal and prints "-".
    auto sign = [](int inout) { return inout ? u"+"_s : u"-"_s; };
    det.OnComDetect = [&](QObject*, const QString& port, int inout) {
        Out(Printable(sign(inout) + u"port "_s + port));
    };
    det.OnUsbDetect = [&](QObject*, const QString& name, const QString& vid, const QString& pid,
                          int inout) {
        Out(Printable(sign(inout) + u"usb "_s + name + u' ' + vid + u' ' + pid));
    };
    det.OnVolumeDetect = [&](QObject*, const QString& volume, int inout) {
        Out(Printable(sign(inout) + u"volume "_s + volume));
    };
    // The callbacks capture det by reference; det stays alive because exec blocks until the
    // application quits.
    return QCoreApplication::exec();
}

int runDevices(CliContext& ctx)
{
    const QStringList& a = ctx.args;
    // Only the single argument --watch selects watching; "--watch --json" falls through to the
    // usage error.
    if (a == QStringList{u"--watch"_s})
        return watch();
    if (a.isEmpty() || a == QStringList{u"--json"_s})
        return list(!a.isEmpty());
    Err(u"usage: qls-wav-cli devices [--json | --watch]"_s);
    return CliExit::Usage;
}

const CliCommand devices("devices",
                         "devices [--json|--watch]   list serial ports, USB devices and removable\n"
                         "                             volumes, or follow them as they come and go",
                         runDevices);
} // namespace
