/*
 * Presents a UDP socket as a byte stream for the bootloader. Datagrams are appended to FKept, and
 * bytes, lines and counted blocks are consumed from it by advancing FKeptPos. open binds an IPv4
 * socket on a port the system chooses, and setDestination picks the peer that write sends to.
 * Reads wait in slices of at most 50 ms so FCancel is polled. Setup, read and write calls clear
 * the last error first; failures store an errno-style or SerialError code with a text.
 */
#include "bootload/TUdpPort.h"

#include "serial/SerialErrors.h"

#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QVariant>
#include <algorithm>
#include <cerrno>

using namespace Qt::StringLiterals;

namespace {
// Waits are cut into slices this long so a stop request is seen soon.
constexpr int SliceMs = 50;

// Qt socket errors map to errno values; a socket timeout maps to SerialError::Timeout, and
// anything unlisted maps to EIO.
int errnoOf(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::AddressInUseError:
        return EADDRINUSE;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return EADDRNOTAVAIL;
    case QAbstractSocket::SocketAccessError:
        return EACCES;
    case QAbstractSocket::SocketResourceError:
        return ENOBUFS;
    case QAbstractSocket::DatagramTooLargeError:
        return EMSGSIZE;
    case QAbstractSocket::NetworkError:
        return ENETUNREACH;
    case QAbstractSocket::ConnectionRefusedError:
        return ECONNREFUSED;
    case QAbstractSocket::HostNotFoundError:
        return EHOSTUNREACH;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return EOPNOTSUPP;
    case QAbstractSocket::SocketTimeoutError:
        return SerialError::Timeout;
    default:
        return EIO;
    }
}

// The text is trimmed and only IPv4 is accepted; out is left untouched on failure.
bool ipv4(const QString& text, QHostAddress& out)
{
    const QHostAddress a(text.trimmed());
    if (a.isNull() || a.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    out = a;
    return true;
}
} // namespace

TUdpPort::TUdpPort() = default;

bool TUdpPort::IsIPv4(const QString& text)
{
    QHostAddress a;
    return ipv4(text, a);
}

bool TUdpPort::IsPort(const QString& text)
{
    bool ok = false;
    const uint p = text.trimmed().toUInt(&ok, 10);
    // Only decimal values from 1 to 65535 pass, so "0" and "70000" are refused.
    return ok && p > 0 && p <= 65535;
}

// The socket closes with its owner.
TUdpPort::~TUdpPort() = default;

void TUdpPort::clearError()
{
    FLastError = 0;
    FLastErrorDesc.clear();
}

void TUdpPort::setError(int code, const QString& text)
{
    FLastError = code;
    FLastErrorDesc = text;
}

void TUdpPort::setSocketError()
{
    const QAbstractSocket::SocketError e =
        FSocket ? FSocket->error() : QAbstractSocket::UnknownSocketError;
    setError(errnoOf(e), FSocket ? FSocket->errorString() : u"socket not open"_s);
}

bool TUdpPort::open(const QString& localAddress)
{
    close();
    clearError();
    QHostAddress local(QHostAddress::AnyIPv4);
    // An empty local address binds to every IPv4 interface.
    if (!localAddress.trimmed().isEmpty() && !ipv4(localAddress, local)) {
        setError(EADDRNOTAVAIL, u"not an IPv4 address: "_s + localAddress.trimmed());
        return false;
    }
    FSocket = std::make_unique<QUdpSocket>();
    // Broadcast is allowed on every UDP socket Qt opens.
    if (!FSocket->bind(local, 0)) {
        setSocketError();
        FSocket.reset();
        return false;
    }
    FSocket->setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(64));
    return true;
}

void TUdpPort::close()
{
    if (FSocket)
        FSocket->close();
    FSocket.reset();
    FKept.clear();
    FKeptPos = 0;
}

bool TUdpPort::isOpen() const
{
    return FSocket && FSocket->state() == QAbstractSocket::BoundState;
}

bool TUdpPort::setDestination(const QString& address, const QString& port)
{
    clearError();
    QHostAddress a;
    if (!ipv4(address, a) || !IsPort(port)) {
        setError(EINVAL, u"bad destination "_s + address + u":"_s + port);
        return false;
    }
    FDestination = a;
    FDestinationPort = static_cast<quint16>(port.trimmed().toUInt());
    return true;
}

bool TUdpPort::waitDatagram(int ms)
{
    // Datagrams already pending return at once. Otherwise the wait runs in slices, and a closed
    // socket is reported as an error instead of a timeout. With ms 120 the slices are 50, 50 and
    // 20 ms.
    if (!isOpen()) {
        setError(EBADF, u"socket not open"_s);
        return false;
    }
    if (FSocket->hasPendingDatagrams())
        return true;
    const QDeadlineTimer deadline(std::max(0, ms));
    for (;;) {
        // Cancellation is checked before each slice and ends the wait as a timeout.
        if (FCancel && FCancel())
            break;
        const int slice = static_cast<int>(std::min<qint64>(SliceMs, deadline.remainingTime()));
        if (FSocket->waitForReadyRead(std::max(0, slice)) || FSocket->hasPendingDatagrams())
            return true;
        if (!isOpen()) {
            setSocketError();
            return false;
        }
        if (deadline.hasExpired())
            break;
    }
    setError(SerialError::Timeout, SerialError::Name(SerialError::Timeout));
    return false;
}

bool TUdpPort::fetch(int ms)
{
    if (!waitDatagram(ms))
        return false;
    // Exactly one datagram is read at its own size, and a negative size is clamped to 0.
    const qint64 size = std::max<qint64>(0, FSocket->pendingDatagramSize());
    QByteArray d(size, Qt::Uninitialized);
    const qint64 n = FSocket->readDatagram(d.data(), size);
    if (n < 0) {
        setSocketError();
        return false;
    }
    d.truncate(n);
    // The buffer is reset only once every kept byte has been consumed; otherwise the new data is
    // appended after the unread bytes.
    if (FKeptPos == FKept.size()) {
        FKept.clear();
        FKeptPos = 0;
    }
    FKept += d;
    return true;
}

QByteArray TUdpPort::receiveDatagram(int ms)
{
    clearError();
    if (keptSize() == 0 && !fetch(ms))
        return QByteArray();
    // Returns every unread kept byte, which can be leftovers from earlier datagrams plus the new
    // one, and empties the buffer.
    QByteArray out = FKept.mid(FKeptPos);
    FKept.clear();
    FKeptPos = 0;
    return out;
}

void TUdpPort::purge()
{
    clearError();
    FKept.clear();
    FKeptPos = 0;
    // Pending datagrams are discarded without waiting for more.
    while (isOpen() && FSocket->hasPendingDatagrams())
        FSocket->receiveDatagram();
}

bool TUdpPort::canRead(int ms)
{
    clearError();
    return keptSize() > 0 || waitDatagram(ms);
}

int TUdpPort::readByte(int ms)
{
    clearError();
    // An empty datagram brings no byte; the wait goes on for the rest of ms.
    const QDeadlineTimer deadline(std::max(0, ms));
    // All fetches share one deadline, so repeated empty datagrams cannot stretch the wait beyond
    // ms.
    while (keptSize() == 0) {
        if (!fetch(static_cast<int>(deadline.remainingTime())))
            return -1;
    }
    return static_cast<unsigned char>(FKept.at(FKeptPos++));
}

QByteArray TUdpPort::readUntil(char terminator, int ms)
{
    clearError();
    const QDeadlineTimer deadline(std::max(0, ms));
    for (;;) {
        // The terminator is consumed but not returned. On timeout, the partial bytes stay kept for
        // the next read.
        const qsizetype at = FKept.indexOf(terminator, FKeptPos);
        if (at >= 0) {
            QByteArray out = FKept.mid(FKeptPos, at - FKeptPos);
            FKeptPos = at + 1;
            return out;
        }
        if (!fetch(static_cast<int>(deadline.remainingTime())))
            return QByteArray();
    }
}

QByteArray TUdpPort::readCount(int count, int ms)
{
    clearError();
    const QDeadlineTimer deadline(std::max(0, ms));
    // Fetches until count bytes are kept or a fetch fails; on timeout fewer than count bytes are
    // returned, with fetch's error left set.
    while (keptSize() < count && fetch(static_cast<int>(deadline.remainingTime()))) {
    }
    QByteArray out = FKept.mid(FKeptPos, count);
    FKeptPos += out.size();
    return out;
}

qint64 TUdpPort::write(const QByteArray& data)
{
    clearError();
    if (!isOpen()) {
        setError(EBADF, u"socket not open"_s);
        return -1;
    }
    // setDestination never stores port 0, because IsPort refuses it.
    if (FDestinationPort == 0) {
        setError(EDESTADDRREQ, u"no destination"_s);
        return -1;
    }
    // Each write sends one datagram to the stored destination.
    const qint64 n = FSocket->writeDatagram(data, FDestination, FDestinationPort);
    if (n < 0)
        setSocketError();
    return n;
}
