#include "bootload/TCheckWiFi.h"

#include "base/TNoticeChannel.h"
#include "base/Utils.h"
#include "bootload/BootloadTypes.h"
#include "bootload/TUdpPort.h"
#include "bootload/TWiFiResults.h"

#include <exception>
#include <optional>

using namespace Qt::StringLiterals;

namespace {
constexpr int ReplyMs = 2000;

// The text after the first "=" up to the next one, cut at every ",".
QStringList settingFields(const QString& reply)
{
    return reply.section(u'=', 1, 1).split(u',');
}
} // namespace

TCheckWiFi::TCheckWiFi(std::shared_ptr<TWiFiResults> results, qsizetype index,
                       TNoticeChannel* notices)
    : FResults(std::move(results)), FIndex(index), pParent(notices)
{}

TCheckWiFi::~TCheckWiFi()
{
    requestInterruption();
    wait();
}

bool TCheckWiFi::exchange(TUdpPort& socket)
{
    // A reply within the limit: wait for data, then take one datagram.
    auto reply = [&socket](int ms) -> std::optional<QString> {
        if (!socket.canRead(ms))
            return std::nullopt;
        const QByteArray d = socket.receiveDatagram(ms);
        if (socket.lastError() != 0)
            return std::nullopt;
        return FromWire(d);
    };
    auto send = [&socket](const QString& text) {
        const QByteArray d = ToWire(text);
        return socket.write(d) == d.size();
    };

    if (!send(FWifiPassword))
        return false;
    const std::optional<QString> found = reply(ReplyMs);
    if (!found || !found->contains(RemoteIP.trimmed()))
        return false;

    if (!send(u"+ok"_s))
        return false;
    reply(ReplyMs); // the module may say nothing here

    if (!send(u"AT+\r"_s))
        return false;
    const std::optional<QString> ok = reply(ReplyMs);
    if (!ok || RemoveWhiteSpace(*ok) != u"+ok"_s)
        return false;

    if (!send(u"AT+NETP=?\r"_s))
        return false;
    const std::optional<QString> netp = reply(ReplyMs);
    if (!netp)
        return false;
    const QString net = RemoveWhiteSpace(*netp);
    const QStringList n = settingFields(net);
    // Without protocol, mode and port there is nothing to list.
    if (!net.startsWith(u"+ok="_s) || n.size() < 3)
        return false;
    FinfoString = n.at(2) + u',' + n.at(0) + u',' + n.at(1) + u',';

    if (!send(u"AT+UART\r"_s))
        return false;
    const QByteArray uartReply = socket.receiveDatagram(ReplyMs);
    if (socket.lastError() != 0)
        return false;
    const QString uart = RemoveWhiteSpace(FromWire(uartReply));
    if (!uart.startsWith(u"+ok="_s))
        return false;
    FinfoString += settingFields(uart).first() + u',';
    return true;
}

void TCheckWiFi::run()
{
    try {
        TUdpPort socket;
        socket.setCancel([this] { return isInterruptionRequested(); });
        FinfoString.clear();
        bool ok = socket.open(QString()) && socket.setDestination(RemoteIP, RemotePort);
        ok = ok && exchange(socket);
        if (!ok)
            FinfoString = u"error"_s;
        if (isInterruptionRequested())
            return;
        if (FIndex < 0) {
            if (pParent)
                pParent->Post(BootNotice::WiFiCheck, QString(), ok ? 1 : 0);
        } else if (FResults) {
            FResults->Store(FIndex, FinfoString);
        }
    } catch (const std::exception&) {
        // A fault ends the query without a report.
    } catch (...) {
    }
}
