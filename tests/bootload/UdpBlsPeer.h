#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <mutex>
#include <thread>

// A scripted bootloader behind a WiFi module's data port, for tests that need
// the exact datagrams and their timing: it prompts after "AT+RST?\r", answers
// the information request, asks for each page and records every datagram.
class UdpBlsPeer
{
public:
    struct Datagram
    {
        qint64 atUs; // when the kernel took it in, microseconds of the wall clock
        QByteArray bytes;
        QString from; // the sender's address
    };

    // Binds address:port (a loopback address).
    UdpBlsPeer(const QString& address, quint16 port);
    ~UdpBlsPeer();

    bool ok() const { return FFd >= 0; }
    QList<Datagram> received() const;
    bool gotEnd() const { return FEnd.load(); }

private:
    void loop();
    void answer(const QByteArray& d);

    int FFd = -1;
    std::thread FThread;
    std::atomic<bool> FQuit{false};
    std::atomic<bool> FEnd{false};
    mutable std::mutex FLock;
    QList<Datagram> FReceived;
    QByteArray FPeer; // the sender's sockaddr_in
};
