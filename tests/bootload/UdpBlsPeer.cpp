/*
 * Acts as a scripted bootloader on a loopback UDP socket. The constructor binds the socket and
 * starts a thread in loop. That thread records each datagram with its kernel receive time and
 * sender, remembers the sender in FPeer and hands the bytes to answer for the reply. FReceived is
 * shared with the test thread under FLock, while FQuit and FEnd are atomics. The destructor sets
 * FQuit and joins the thread before closing the socket, so the thread never polls a closed
 * descriptor.
 */
#include "UdpBlsPeer.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

UdpBlsPeer::UdpBlsPeer(const QString& address, quint16 port)
{
    FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.toLatin1().constData(), &a.sin_addr);
    if ((ntohl(a.sin_addr.s_addr) >> 24) != 127 ||
        ::bind(FFd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(FFd);
        FFd = -1;
        return;
    }
    FThread = std::thread([this] { loop(); });
}

UdpBlsPeer::~UdpBlsPeer()
{
    FQuit = true;
    if (FThread.joinable())
        FThread.join();
    if (FFd >= 0)
        ::close(FFd);
}

QList<UdpBlsPeer::Datagram> UdpBlsPeer::received() const
{
    const std::lock_guard lock(FLock);
    return FReceived;
}

void UdpBlsPeer::answer(const QByteArray& d)
{
    QByteArray reply;
    if (d.endsWith("AT+RST?\r"))
        reply = "?";
    else if (d == "!" || d == "i")
        reply = "*64,0x7C00,atmega328p,24000000,1&";
    else if (d == "w" || d.startsWith('\x01'))
        reply = "@";
    else if (d == QByteArray(1, '\0'))
        FEnd = true;
    if (reply.isEmpty())
        return;
    const auto* to = reinterpret_cast<const sockaddr*>(FPeer.constData());
    ::sendto(FFd, reply.constData(), size_t(reply.size()), 0, to, socklen_t(FPeer.size()));
}

void UdpBlsPeer::loop()
{
    char buf[65536];
    while (!FQuit) {
        pollfd p{FFd, POLLIN, 0};
        // The 20 ms poll timeout bounds how long the destructor waits after setting FQuit.
        if (::poll(&p, 1, 20) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            ::recvfrom(FFd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0 || (ntohl(from.sin_addr.s_addr) >> 24) != 127)
            continue;
        const QByteArray d(buf, n);
        {
            const std::lock_guard lock(FLock);
            char from4[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, from4, sizeof from4);
            timeval tv{};
            ::ioctl(FFd, SIOCGSTAMP, &tv);
            FReceived.append(
                {qint64(tv.tv_sec) * 1000000 + tv.tv_usec, d, QString::fromLatin1(from4)});
        }
        FPeer = QByteArray(reinterpret_cast<const char*>(&from), sizeof from);
        answer(d);
    }
}
