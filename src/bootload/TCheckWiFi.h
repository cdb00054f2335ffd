#pragma once

#include <QString>
#include <QThread>
#include <memory>

class TNoticeChannel;
class TWiFiResults;
class TUdpPort;

// Asks one WiFi serial module for its settings over UDP port 48899: the search
// keyword, "+ok", "AT+", "AT+NETP=?" and "AT+UART". A query of a module search
// stores "port,protocol,mode,baud," (or "error") in the search's results at its
// index; a connection check (index -1) posts notice 1132 with 1 or 0 instead.
// A query that is interrupted or meets a fault reports nothing.
class TCheckWiFi : public QThread
{
    Q_OBJECT
public:
    TCheckWiFi(std::shared_ptr<TWiFiResults> results, qsizetype index, TNoticeChannel* notices);
    // Interrupts a query still running and waits for it.
    ~TCheckWiFi() override;

    QString RemoteIP;
    QString RemotePort = QStringLiteral("48899");
    QString FWifiPassword;

    // The result text once the query has ended: "error" after a mismatch.
    QString InfoString() const { return FinfoString; }

protected:
    void run() override;

private:
    bool exchange(TUdpPort& socket);

    std::shared_ptr<TWiFiResults> FResults;
    qsizetype FIndex;
    TNoticeChannel* pParent;
    QString FinfoString;
};
