/*
 * Wraps a QSerialPort driven by blocking waits, and keeps its own read buffer on top of it. fetch
 * moves whatever the driver holds into FKept, and every read method cuts its result from FKept at
 * FKeptPos through takeKept. Each public call first clears the last error and then records a
 * numeric code and a text through setError or setErrorFromPort, so lastError describes only the
 * latest call. open stores why it failed so that configure can repeat that reason. close puts back
 * the flags that setLowLatency changed and drops DTR and RTS before closing the port.
 */
#include "serial/TSerialPortDevice.h"

#include "serial/PortHolder.h"
#include "serial/SerialErrors.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <limits>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Clamps the time left on a passed deadline to 0, so the result can always be handed to a wait
// call as a non-negative millisecond count.
int remainingMs(const QDeadlineTimer& d)
{
    return static_cast<int>(std::max<qint64>(0, d.remainingTime()));
}
} // namespace

TSerialPortDevice::TSerialPortDevice()
{
    // A read buffer size of 0 lets QSerialPort buffer without limit, so incoming bytes are not
    // held back between fetches.
    FPort.setReadBufferSize(0);
}

TSerialPortDevice::~TSerialPortDevice()
{
    // Called with its class name so the destructor runs this class's close, which restores the
    // serial flags and drops the modem lines.
    TSerialPortDevice::close();
}

void TSerialPortDevice::clearError()
{
    FLastError = 0;
    FLastErrorDesc.clear();
}

void TSerialPortDevice::setError(int code, const QString& text)
{
    FLastError = code;
    FLastErrorDesc = text;
}

void TSerialPortDevice::setErrorFromPort()
{
    // Saved before the port is queried, because those calls may change errno; only the default
    // case uses it as the error code.
    const int savedErrno = errno;
    switch (FPort.error()) {
    case QSerialPort::NoError:
        return;
    case QSerialPort::DeviceNotFoundError:
        setError(ENOENT, OpenErrorText(FName, ENOENT));
        break;
    case QSerialPort::PermissionError:
        // A permission failure is reported as AlreadyInUse, and the text PortHolderText builds for
        // FName is appended to it.
        setError(
            SerialError::AlreadyInUse,
            u"%1 - Synaser Eror: %2 (%3: %4)"_s.arg(SerialError::AlreadyInUse)
                    .arg(SerialError::Name(SerialError::AlreadyInUse), FName, FPort.errorString()) +
                PortHolderText(FName));
        break;
    case QSerialPort::OpenError:
        setError(SerialError::AlreadyOwned, u"%1 is already open"_s.arg(FName));
        break;
    case QSerialPort::NotOpenError:
        setError(SerialError::PortNotOpen, u"%1 is not open"_s.arg(FName));
        break;
    case QSerialPort::TimeoutError:
        setError(SerialError::Timeout, u"Timeout on %1"_s.arg(FName));
        break;
    case QSerialPort::UnsupportedOperationError:
        setError(SerialError::WrongParameter, u"%1: %2"_s.arg(FName, FPort.errorString()));
        break;
    case QSerialPort::ResourceError:
        setError(EIO, u"%1: the device is gone (unplugged or hung up): %2"_s.arg(
                          FName, FPort.errorString()));
        break;
    default:
        setError(savedErrno ? savedErrno : EIO, u"%1: %2"_s.arg(FName, FPort.errorString()));
        break;
    }
    // Clears the port's error so that a later call does not report the same failure again.
    FPort.clearError();
}

// The texts for ENOENT and EACCES/EPERM tell the user what to do. For a permission error, the
// group that owns the device node is looked up with stat and getgrgid. If either lookup fails,
// "dialout" is used. A node owned by group "uucp" therefore yields a hint naming "uucp".
QString TSerialPortDevice::OpenErrorText(const QString& name, int err)
{
    if (err == ENOENT)
        return u"Cannot open %1: no such device. Is the board plugged in, and is this its "
               u"port? (%2)"_s.arg(name, errnoText(err));
    if (err == EACCES || err == EPERM) {
        QString group = u"dialout"_s;
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(name).constData(), &st) == 0) {
            if (const struct group* g = ::getgrgid(st.st_gid); g && g->gr_name)
                group = QString::fromLocal8Bit(g->gr_name);
        }
        return u"Cannot open %1: permission denied. Your user must be in the \"%2\" group "
               u"(sudo usermod -aG %2 $USER), then log out and in again for it to take effect."_s
                   .arg(name, group);
    }
    return u"Cannot open %1: %2"_s.arg(name, errnoText(err));
}

bool TSerialPortDevice::open(const QString& name)
{
    clearError();
    // Closing first means that reopening resets the kept bytes, the saved flags and the modem
    // lines.
    close();
    FName = name;
    FOpenError = 0;
    FOpenErrorDesc.clear();
    const QByteArray path = QFile::encodeName(name);
    // Ask the system first so the reason is an errno a person can act on.
    if (::access(path.constData(), F_OK) != 0 || ::access(path.constData(), R_OK | W_OK) != 0) {
        const int err = errno;
        setError(err, OpenErrorText(name, err));
    }
    // QSerialPort is tried only when the access checks passed, so an errno from access is not
    // overwritten by a vaguer port error.
    if (FLastError == 0) {
        FPort.setPortName(name);
        if (!FPort.open(QIODevice::ReadWrite)) {
            setErrorFromPort();
            // The port can fail without setting an error; EIO then makes sure the failure is still
            // reported.
            if (FLastError == 0)
                setError(EIO, OpenErrorText(name, EIO));
        }
    }
    if (FLastError != 0) {
        // Kept apart from FLastError, which the next call clears, so configure on the unopened
        // port can still show this reason.
        FOpenError = FLastError;
        FOpenErrorDesc = FLastErrorDesc;
        return false;
    }
    // Reset on each open because modemLines turns it off for a device without modem lines, such as
    // a pseudo-terminal.
    FModemSupported = true;
    FKept.clear();
    FKeptPos = FScanned = 0;
    return true;
}

void TSerialPortDevice::close()
{
    if (FPort.isOpen()) {
        // Done while the handle is still open: the flags from before setLowLatency are written
        // back, and then DTR and RTS are dropped.
        if (FSavedSerialFlags) {
            serial_struct ss{};
            if (::ioctl(FPort.handle(), TIOCGSERIAL, &ss) == 0) {
                ss.flags = *FSavedSerialFlags;
                ::ioctl(FPort.handle(), TIOCSSERIAL, &ss);
            }
        }
        setModemLine(TIOCM_DTR, false);
        setModemLine(TIOCM_RTS, false);
        FPort.close();
    }
    // Reset even when the port was not open, so a new open starts with nothing saved and an empty
    // buffer.
    FSavedSerialFlags.reset();
    FPort.clearError();
    FKept.clear();
    FKeptPos = FScanned = 0;
}

bool TSerialPortDevice::isOpen() const
{
    return FPort.isOpen();
}

bool TSerialPortDevice::configure(int baudRate, int dataBits, char parity, int stopBits,
                                  bool softwareFlow, bool hardwareFlow)
{
    if (!FPort.isOpen()) {
        // Keep the reason the opening failed: it is what the user needs to see.
        if (FOpenError == 0)
            setError(SerialError::PortNotOpen, u"%1 is not open"_s.arg(FName));
        else
            setError(FOpenError, FOpenErrorDesc);
        return false;
    }
    clearError();
    QSerialPort::Parity p = QSerialPort::NoParity;
    // Any parity character other than O, E, M or S, including 'N', gives no parity.
    switch (parity) {
    case 'O':
        p = QSerialPort::OddParity;
        break;
    case 'E':
        p = QSerialPort::EvenParity;
        break;
    case 'M':
        p = QSerialPort::MarkParity;
        break;
    case 'S':
        p = QSerialPort::SpaceParity;
        break;
    default:
        break;
    }
    // When both flow controls are requested, hardware flow control wins.
    const auto flow = hardwareFlow   ? QSerialPort::HardwareControl
                      : softwareFlow ? QSerialPort::SoftwareControl
                                     : QSerialPort::NoFlowControl;
    // The && chain stops at the first setter that fails, so settings before it stay applied. Any
    // stopBits value other than 2 gives one stop bit, and dataBits is cast straight to the enum,
    // so 8 gives Data8.
    const bool ok =
        FPort.setBaudRate(baudRate) &&
        FPort.setDataBits(static_cast<QSerialPort::DataBits>(dataBits)) && FPort.setParity(p) &&
        FPort.setStopBits(stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) &&
        FPort.setFlowControl(flow);
    if (!ok) {
        setErrorFromPort();
        // When the port itself reported nothing, a generic WrongParameter error stands in.
        if (FLastError == 0)
            setError(SerialError::WrongParameter,
                     u"%1 - Synaser Eror: %2"_s.arg(SerialError::WrongParameter)
                         .arg(SerialError::Name(SerialError::WrongParameter)));
    }
    return ok;
}

void TSerialPortDevice::purge()
{
    clearError();
    FKept.clear();
    FKeptPos = FScanned = 0;
    if (FPort.isOpen()) {
        // Discards the driver's queues in both directions; readAll then drops anything QSerialPort
        // had already buffered.
        FPort.clear(QSerialPort::AllDirections);
        FPort.readAll();
        FPort.clearError();
    }
}

QByteArray TSerialPortDevice::takeKept(qsizetype n)
{
    // mid clamps at the end of the buffer, so asking for more than is kept returns only what is
    // there. The position may then pass the end, which the next test catches.
    QByteArray out = FKept.mid(FKeptPos, n);
    FKeptPos += n;
    if (FKeptPos >= FKept.size()) {
        FKept.clear();
        // Compacts once more than 65536 bytes and more than half the buffer have been consumed.
        // For example, position 70000 in a 100000-byte buffer removes the first 70000 bytes.
        FKeptPos = 0;
    } else if (FKeptPos > 65536 && FKeptPos * 2 > FKept.size()) {
        // Drop what was consumed now and then, never per line.
        FKept.remove(0, FKeptPos);
        FKeptPos = 0;
    }
    // The search start has moved, so readLine must scan again from the new position.
    FScanned = 0;
    return out;
}

bool TSerialPortDevice::fetch(int ms)
{
    if (!FPort.isOpen()) {
        setError(SerialError::PortNotOpen, u"%1 is not open"_s.arg(FName));
        return false;
    }
    // Waits only when the driver has nothing, and returns true as soon as any bytes are taken in.
    if (FPort.bytesAvailable() == 0 && !FPort.waitForReadyRead(ms)) {
        // A time-out is not an error here; only other port failures are recorded.
        if (FPort.error() == QSerialPort::TimeoutError)
            FPort.clearError();
        else
            setErrorFromPort();
        // Bytes may have arrived even though the wait reported failure; they are still taken in.
        if (FPort.bytesAvailable() == 0)
            return false;
    }
    // When everything kept has been consumed, the buffer is replaced rather than appended to,
    // which keeps FKept from growing.
    if (FKeptPos == FKept.size()) {
        FKept = FPort.readAll();
        FKeptPos = FScanned = 0;
    } else {
        FKept += FPort.readAll();
    }
    return true;
}

bool TSerialPortDevice::canRead(int ms)
{
    clearError();
    // Returns true at once when bytes wait either in the kept buffer or in the port, without
    // waiting.
    if (keptSize() > 0 || FPort.bytesAvailable() > 0)
        return true;
    return fetch(ms);
}

QByteArray TSerialPortDevice::readAvailable(int ms)
{
    clearError();
    // Waits only when nothing is kept. The Timeout error is set only when fetch did not record a
    // more specific one.
    if (keptSize() == 0 && !fetch(ms)) {
        if (FLastError == 0)
            setError(SerialError::Timeout, u"Timeout on %1"_s.arg(FName));
        return QByteArray();
    }
    if (FPort.bytesAvailable() > 0)
        fetch(0);
    return takeKept(keptSize());
}

QByteArray TSerialPortDevice::readUntil(char terminator, int ms)
{
    return readLine(terminator, ms, std::numeric_limits<qsizetype>::max());
}

QByteArray TSerialPortDevice::readLine(char terminator, int ms, qsizetype max)
{
    clearError();
    // ms limits the silence between chunks, not the whole call: the timer restarts after each
    // fetch that brings bytes.
    QDeadlineTimer idle(ms);
    for (;;) {
        // A terminator right after `max` bytes still ends a line of `max` bytes.
        const qsizetype end = keptSize() > max ? FKeptPos + max + 1 : FKept.size();
        // The search resumes after the FScanned bytes already checked, so waiting for more data
        // does not rescan the same bytes.
        const qsizetype from = FKeptPos + FScanned;
        // For example, with FKeptPos 0, max 4 and 10 bytes kept, end is 5: a terminator at index 4
        // still ends a 4-byte line.
        const void* hit = from < end ? std::memchr(FKept.constData() + from, terminator,
                                                   static_cast<size_t>(end - from))
                                     : nullptr;
        if (hit) {
            const qsizetype at = static_cast<const char*>(hit) - FKept.constData();
            // The returned line leaves out the terminator, but the terminator is consumed along
            // with the line.
            QByteArray line = FKept.mid(FKeptPos, at - FKeptPos);
            takeKept(at - FKeptPos + 1);
            return line;
        }
        // With more than max bytes kept and no terminator found, max bytes are returned without a
        // terminator and no error is set.
        if (keptSize() > max)
            return takeKept(max);
        FScanned = keptSize();
        // The loop stops only when the idle time has run out and nothing is waiting in the port.
        if (idle.hasExpired() && FPort.bytesAvailable() == 0)
            break;
        if (!fetch(remainingMs(idle)))
            break;
        idle.setRemainingTime(ms); // the time runs from the last new byte
    }
    // Partial bytes stay kept for the next read. Timeout is set only when fetch did not record
    // another error.
    if (FLastError == 0)
        setError(SerialError::Timeout, u"Timeout on %1"_s.arg(FName));
    return QByteArray();
}

QByteArray TSerialPortDevice::readCount(int count, int ms)
{
    clearError();
    // Unlike readLine, ms here is the deadline for the whole call.
    QDeadlineTimer deadline(ms);
    while (keptSize() < count) {
        if (!fetch(remainingMs(deadline)) || deadline.hasExpired())
            break;
    }
    // A short result is still returned and consumed. For example, a count of 5 with only 3 bytes
    // arriving returns those 3 bytes and sets Timeout.
    const qsizetype n = std::min<qsizetype>(count, keptSize());
    if (n < count && FLastError == 0)
        setError(SerialError::Timeout, u"Timeout on %1"_s.arg(FName));
    return takeKept(n);
}

int TSerialPortDevice::readByte(int ms)
{
    const QByteArray b = readCount(1, ms);
    // The cast through unsigned char gives 0 to 255 for a byte, so -1 can only mean that nothing
    // arrived.
    return b.isEmpty() ? -1 : static_cast<unsigned char>(b.at(0));
}

bool TSerialPortDevice::canWrite(int ms)
{
    clearError();
    if (!FPort.isOpen()) {
        setError(SerialError::PortNotOpen, u"%1 is not open"_s.arg(FName));
        return false;
    }
    QDeadlineTimer deadline(ms);
    // First waits for QSerialPort's own write buffer to drain, then for the driver's output queue.
    while (FPort.bytesToWrite() > 0) {
        if (!FPort.waitForBytesWritten(remainingMs(deadline)) || deadline.hasExpired()) {
            if (FPort.error() == QSerialPort::TimeoutError)
                FPort.clearError();
            // When the wait fails, the result is whether QSerialPort's buffer emptied anyway; a
            // time-out is not recorded as an error.
            return FPort.bytesToWrite() == 0;
        }
    }
    for (;;) {
        int queued = 0;
        // The driver's output queue is polled in 1 ms steps. If the ioctl fails, the queue counts
        // as empty.
        if (::ioctl(FPort.handle(), TIOCOUTQ, &queued) != 0 || queued == 0)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(1);
    }
}

qint64 TSerialPortDevice::write(const QByteArray& data)
{
    clearError();
    if (!FPort.isOpen()) {
        setError(SerialError::PortNotOpen, u"%1 is not open"_s.arg(FName));
        return 0;
    }
    // Bytes already queued before this call are remembered, so that only this call's data is
    // counted in the result.
    const qint64 before = FPort.bytesToWrite();
    if (FPort.write(data) != data.size()) {
        setErrorFromPort();
        return 0;
    }
    QDeadlineTimer deadline(FWriteTimeout);
    while (FPort.bytesToWrite() > 0) {
        if (!FPort.waitForBytesWritten(remainingMs(deadline)) || deadline.hasExpired()) {
            // A failed wait that left no port error is also reported as a write time-out.
            if (FPort.error() == QSerialPort::TimeoutError ||
                FPort.error() == QSerialPort::NoError) {
                FPort.clearError();
                setError(SerialError::Timeout, u"Timeout writing to %1"_s.arg(FName));
            } else {
                setErrorFromPort();
            }
            break;
        }
    }
    // Returns the bytes of data that have left QSerialPort's buffer. For example, with before at 0
    // and 30 of 100 bytes still queued at the time-out, the result is 70.
    return std::max<qint64>(0, data.size() - std::max<qint64>(0, FPort.bytesToWrite() - before));
}

bool TSerialPortDevice::checkHealth()
{
    clearError();
    if (!FPort.isOpen()) {
        setError(SerialError::PortNotOpen, u"%1 is not open"_s.arg(FName));
        return false;
    }
    // Three checks in turn: an earlier ResourceError on the port, a zero-time poll for hang-up or
    // error, and tcgetattr on the handle.
    if (FPort.error() == QSerialPort::ResourceError) {
        setErrorFromPort();
        return false;
    }
    pollfd p{FPort.handle(), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        // Bytes still waiting are read first; the hang-up counts once they are gone.
        int waiting = 0;
        // POLLNVAL always counts as gone. A hang-up counts only when FIONREAD fails or reports no
        // bytes waiting.
        if ((p.revents & POLLNVAL) || ::ioctl(FPort.handle(), FIONREAD, &waiting) != 0 ||
            waiting == 0) {
            setError(EIO, u"%1: the device is gone (unplugged or hung up): %2"_s.arg(
                              FName, errnoText(EIO)));
            return false;
        }
    }
    termios t{};
    // A handle that no longer refers to a working terminal fails here with its errno.
    if (::tcgetattr(FPort.handle(), &t) != 0) {
        const int err = errno;
        setError(err, u"%1: %2"_s.arg(FName, errnoText(err)));
        return false;
    }
    return true;
}

ISerialPort::ModemLines TSerialPortDevice::modemLines()
{
    clearError();
    ModemLines lines;
    // Lines read as all false when the port is closed or earlier shown to have no modem lines.
    if (!FPort.isOpen() || !FModemSupported)
        return lines;
    int status = 0;
    if (::ioctl(FPort.handle(), TIOCMGET, &status) != 0) {
        // Pseudo-terminals have no modem lines; that is no error.
        FModemSupported = false;
        return lines;
    }
    // Each bit test becomes a bool field of ModemLines.
    lines.cts = status & TIOCM_CTS;
    lines.dsr = status & TIOCM_DSR;
    lines.dcd = status & TIOCM_CAR;
    lines.ring = status & TIOCM_RNG;
    return lines;
}

bool TSerialPortDevice::setModemLine(int line, bool asserted)
{
    if (!FPort.isOpen() || !FModemSupported)
        return false;
    int bits = line;
    // TIOCMBIS raises the given bits and TIOCMBIC drops them. A failure returns false without
    // recording an error, so setDTR and setRTS report nothing.
    return ::ioctl(FPort.handle(), asserted ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

void TSerialPortDevice::setDTR(bool asserted)
{
    clearError();
    setModemLine(TIOCM_DTR, asserted);
}

void TSerialPortDevice::setRTS(bool asserted)
{
    clearError();
    setModemLine(TIOCM_RTS, asserted);
}

bool TSerialPortDevice::setLowLatency()
{
    clearError();
    if (!FPort.isOpen())
        return false;
    serial_struct ss{};
    // A pseudo-terminal has no such settings; it is used as it is.
    if (::ioctl(FPort.handle(), TIOCGSERIAL, &ss) != 0)
        return false;
    const int before = ss.flags;
    // When the flag is already set, nothing is changed and nothing is saved, so close has nothing
    // to restore.
    if (before & ASYNC_LOW_LATENCY)
        return true;
    ss.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(FPort.handle(), TIOCSSERIAL, &ss) != 0)
        return false;
    // Only the flags from before the first change are kept, so close restores the driver's own
    // setting.
    if (!FSavedSerialFlags)
        FSavedSerialFlags = before;
    return true;
}
