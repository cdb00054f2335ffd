/*
 * Registers "wifi-list", which has the bootloader object search the network for WiFi serial
 * modules and prints one line per module. Options are parsed by hand into the object's broadcast
 * address and keyword. Its callbacks record the list and any failure, while a local event loop
 * runs until the action ends.
 */
#include "bootload/TRvBootload.h"
#include "cli/CliCommand.h"

#include <QEventLoop>

using namespace Qt::StringLiterals;

namespace {
constexpr int Failed = 3;

int runWifiList(CliContext& ctx)
{
    TRvBootload b;
    QStringList args = ctx.args;
    // Each option consumes its value. An unknown word, or an option with no value after it, prints
    // usage and exits.
    while (!args.isEmpty()) {
        const QString opt = args.takeFirst();
        if ((opt == u"--broadcast"_s || opt == u"--keyword"_s) && !args.isEmpty()) {
            (opt == u"--broadcast"_s ? b.BroadcastAddress : b.WifiPassword) = args.takeFirst();
            continue;
        }
        Err(u"usage: qls-wav-cli wifi-list [--broadcast ADDR] [--keyword K]"_s);
        return CliExit::Usage;
    }
    bool listed = false;
    QString failure;
    QEventLoop loop;
    // Only nonzero codes are kept, so the latest failing status text is what gets reported.
    b.OnStatus = [&failure](const QString& text, int code) {
        if (code != 0)
            failure = text;
    };
    b.OnGetWiFiList = [&listed](const QList<TWIFIitem>& list, int) {
        listed = true;
        for (const TWIFIitem& m : list)
            Out(u"ip=%1 port=%2 protocol=%3 mode=%4 baud=%5 name=%6"_s.arg(
                Printable(m.IP), Printable(m.Port), Printable(m.UDP_TCP), Printable(m.cln_srv),
                Printable(m.Baudrate), Printable(m.Name)));
    };
    b.OnActionEnd = [&loop](TMBaction, int) { loop.quit(); };
    b.GetWiFiModulesList();
    loop.exec();
    // Success depends on the list callback having run, even if it delivered an empty list.
    if (listed)
        return CliExit::Ok;
    Err(Printable(failure.isEmpty() ? u"no module list"_s : failure));
    return Failed;
}

const CliCommand wifiList("wifi-list",
                          "wifi-list [--broadcast ADDR] [--keyword K]  search for WiFi serial "
                          "modules (default broadcast 255.255.255.255); exit 3 when none answered",
                          runWifiList);
} // namespace
