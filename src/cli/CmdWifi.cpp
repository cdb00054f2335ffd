#include "bootload/TRvBootload.h"
#include "cli/CliArgs.h"
#include "cli/CliCommand.h"

#include <QEventLoop>

using namespace Qt::StringLiterals;

namespace {
constexpr int Failed = 3;

int runWifiList(CliContext& ctx)
{
    TRvBootload b;
    CliArgs args(u"wifi-list"_s, u"[--broadcast ADDR] [--keyword K]"_s,
                 u"Searches the network for WiFi serial modules and prints one a line."_s);
    args.Add(QCommandLineOption(u"broadcast"_s,
                                u"Where the search goes (default 255.255.255.255)."_s, u"ADDR"_s));
    args.Add(QCommandLineOption(u"keyword"_s, u"The modules' search keyword."_s, u"K"_s));
    args.AddExit(Failed, u"no module answered"_s);
    if (const auto code = args.Parse(ctx))
        return *code;
    if (const auto code = args.NeedPositional(0))
        return *code;
    if (args.IsSet(u"broadcast"_s))
        b.BroadcastAddress = args.Value(u"broadcast"_s);
    if (args.IsSet(u"keyword"_s))
        b.WifiPassword = args.Value(u"keyword"_s);
    bool listed = false;
    QString failure;
    QEventLoop loop;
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
