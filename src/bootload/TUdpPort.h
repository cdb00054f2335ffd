#pragma once

#include "serial/ISerialPort.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <functional>
#include <memory>

class QUdpSocket;

// A UDP socket in the place of the serial port on the WiFi path: every write is
// one datagram to the destination, and the bytes of the datagrams received
// (from any sender) are read in order, one at a time or in runs, across
// datagram borders. Created and used on one worker thread only. Errors carry an
// errno-style number, or SerialError::Timeout for a wait that found nothing.
class TUdpPort : public ISerialPort
{
public:
    TUdpPort();
    ~TUdpPort() override;
    TUdpPort(const TUdpPort&) = delete;
    TUdpPort& operator=(const TUdpPort&) = delete;

    // Binds to the local address (blank: any) and a port the system chooses,
    // with broadcast allowed and a multicast time-to-live of 64.
    bool open(const QString& localAddress) override;
    void close() override;
    bool isOpen() const override;
    // Records where later datagrams go; false for text that is no IPv4 address
    // or port.
    bool setDestination(const QString& address, const QString& port);

    static bool IsIPv4(const QString& text);
    // A decimal port number from 1 to 65535.
    static bool IsPort(const QString& text);

    // A wait in progress gives up early once this returns true (a stop request).
    void setCancel(std::function<bool()> cancel) { FCancel = std::move(cancel); }

    // One whole datagram: the kept bytes first if any, else the next datagram
    // within ms (empty and Timeout when none comes).
    QByteArray receiveDatagram(int ms);

    // No line settings exist on this path.
    bool configure(int, int, char, int, bool, bool) override { return isOpen(); }
    void setWriteTimeout(int) override {}
    void purge() override;
    bool canRead(int ms) override;
    QByteArray readAvailable(int ms) override { return receiveDatagram(ms); }
    QByteArray readUntil(char terminator, int ms) override;
    QByteArray readCount(int count, int ms) override;
    int readByte(int ms) override;
    QByteArray peekKept(qsizetype max) const override { return FKept.mid(FKeptPos, max); }
    bool canWrite(int) override { return isOpen(); }
    qint64 write(const QByteArray& data) override;
    // A datagram socket has no peer to lose.
    bool checkHealth() override { return isOpen(); }
    ModemLines modemLines() override { return {}; }
    void setDTR(bool) override {}
    void setRTS(bool) override {}
    int lastError() const override { return FLastError; }
    QString lastErrorDesc() const override { return FLastErrorDesc; }

private:
    void clearError();
    void setError(int code, const QString& text);
    void setSocketError();
    qsizetype keptSize() const { return FKept.size() - FKeptPos; }
    // Waits up to ms for a datagram to be pending; honours the cancel test.
    bool waitDatagram(int ms);
    // Appends the next pending datagram to the kept bytes.
    bool fetch(int ms);

    std::unique_ptr<QUdpSocket> FSocket;
    QHostAddress FDestination;
    quint16 FDestinationPort = 0;
    std::function<bool()> FCancel;
    QByteArray FKept;
    qsizetype FKeptPos = 0;
    int FLastError = 0;
    QString FLastErrorDesc;
};
