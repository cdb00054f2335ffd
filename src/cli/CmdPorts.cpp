/*
 * Implements the ports command, which lists the serial ports that QSerialPortInfo finds, sorted
 * case-insensitively by their system path. With --json each port becomes an object with its path,
 * description, manufacturer, serial and, when known, its hex vid and pid. Otherwise each port is
 * one line: the path, two blanks, and a description built from the description, manufacturer and
 * serial, or "Serial port" when all three are empty.
 */
#include "cli/CliArgs.h"
#include "cli/CliCommand.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSerialPortInfo>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
QJsonObject portJson(const QSerialPortInfo& p)
{
    QJsonObject o{{u"port"_s, p.systemLocation()},
                  {u"description"_s, p.description()},
                  {u"manufacturer"_s, p.manufacturer()},
                  {u"serial"_s, p.serialNumber()}};
    // vid and pid appear only when the port reports them, as four lowercase hex digits, e.g. 0x403
    // gives "0403".
    if (p.hasVendorIdentifier())
        o.insert(u"vid"_s, u"%1"_s.arg(p.vendorIdentifier(), 4, 16, QLatin1Char('0')));
    if (p.hasProductIdentifier())
        o.insert(u"pid"_s, u"%1"_s.arg(p.productIdentifier(), 4, 16, QLatin1Char('0')));
    return o;
}

int runPorts(CliContext& ctx)
{
    CliArgs args(u"ports"_s, u"[--json]"_s,
                 u"Lists the serial ports, one a line: the path, two blanks, what the device "
                 u"says it is."_s);
    args.AddJson();
    if (const auto code = args.Parse(ctx))
        return *code;
    // ports takes no positional arguments.
    if (const auto code = args.NeedPositional(0))
        return *code;
    QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    std::sort(ports.begin(), ports.end(), [](const QSerialPortInfo& a, const QSerialPortInfo& b) {
        return a.systemLocation().compare(b.systemLocation(), Qt::CaseInsensitive) < 0;
    });
    if (args.IsSet(u"json"_s)) {
        QJsonArray list;
        for (const QSerialPortInfo& p : ports)
            list.append(portJson(p));
        OutJson(QJsonDocument(list));
        return CliExit::Ok;
    }
    for (const QSerialPortInfo& p : ports) {
        QString desc = p.description();
        if (!p.manufacturer().isEmpty())
            desc += (desc.isEmpty() ? u""_s : u", "_s) + p.manufacturer();
        if (!p.serialNumber().isEmpty())
            desc += u" (serial "_s + p.serialNumber() + u')';
        if (desc.isEmpty())
            desc = u"Serial port"_s;
        // The descriptions come from the devices themselves.
        Out(Printable(p.systemLocation() + u"  "_s + desc));
    }
    return CliExit::Ok;
}

const CliCommand ports("ports", "ports [--json]             list the serial ports", runPorts);
} // namespace
