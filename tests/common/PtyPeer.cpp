/*
 * Runs the test's side of a pseudo-terminal. The constructor makes a raw pty pair, keeps the slave
 * descriptor open and makes the master non-blocking. Writes go straight to the master. Every read
 * path gathers incoming bytes into FPending through fill() and hands them out from there, so bytes
 * one read leaves over are seen by the next. Waits on the main thread process Qt events between
 * polls, so a program sharing that thread can move data meanwhile.
 */
#include "PtyPeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Waiting on the main thread lets a program there go on (its events run);
// elsewhere (a peer's own thread) there is nothing to serve.
void serveEvents()
{
    // With no application object, no events are served.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QCoreApplication::processEvents();
}
} // namespace

PtyPeer::PtyPeer()
{
    int master = -1;
    int slave = -1;
    char name[256] = {};
    // On failure both descriptors stay at -1, so isValid() is false and every read or write gives
    // up at once.
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return;
    // Raw mode passes bytes unchanged, with no echo, line editing or newline translation.
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    FMaster = master;
    FSlaveKeep = slave;
    FSlavePath = QString::fromLocal8Bit(name);
}

PtyPeer::~PtyPeer()
{
    hangUp();
}

void PtyPeer::hangUp()
{
    if (FSlaveKeep >= 0)
        ::close(FSlaveKeep);
    if (FMaster >= 0)
        ::close(FMaster);
    // Setting both to -1 makes a second call, such as the destructor's, do nothing.
    FSlaveKeep = FMaster = -1;
}

bool PtyPeer::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    // Gives up after 10 seconds if the program never reads the line.
    QDeadlineTimer deadline(10000);
    while (done < bytes.size() && FMaster >= 0) {
        const ssize_t n = ::write(FMaster, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        // EAGAIN (the pty buffer is full) and EINTR are retried; any other error fails at once.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
        serveEvents(); // the line is full: let a program here read
        pollfd p{FMaster, POLLOUT, 0};
        ::poll(&p, 1, 2);
    }
    // Also false when the master was hung up before everything was written.
    return done == bytes.size();
}

bool PtyPeer::fill(int ms)
{
    if (FMaster < 0)
        return false;
    char buf[65536];
    // Takes at most 64 KiB per call; callers loop until they have enough.
    const ssize_t n = ::read(FMaster, buf, sizeof buf);
    if (n > 0) {
        FPending.append(buf, n);
        return true;
    }
    // Returns false even if data became readable while polling; the next call reads it.
    pollfd p{FMaster, POLLIN, 0};
    ::poll(&p, 1, std::max(0, ms));
    return false;
}

QByteArray PtyPeer::read(int count, int ms)
{
    QDeadlineTimer deadline(ms);
    // Waits in slices of at most 20 ms. On timeout it may return fewer than count bytes, and any
    // surplus stays pending.
    while (FPending.size() < count && !deadline.hasExpired())
        fill(int(std::min<qint64>(20, deadline.remainingTime())));
    const QByteArray out = FPending.left(count);
    FPending.remove(0, out.size());
    return out;
}

QByteArray PtyPeer::readUntil(const QByteArray& terminator, int ms)
{
    QDeadlineTimer deadline(ms);
    for (;;) {
        const qsizetype at = FPending.indexOf(terminator);
        if (at >= 0) {
            // Example: pending "OK\r\nX" with terminator "\r\n" gives "OK\r\n" and leaves "X".
            const QByteArray out = FPending.left(at + terminator.size());
            FPending.remove(0, out.size());
            return out;
        }
        // On timeout or hang-up, everything pending is returned, terminator or not.
        if (deadline.hasExpired() || FMaster < 0)
            break;
        fill(int(std::min<qint64>(20, deadline.remainingTime())));
    }
    const QByteArray out = FPending;
    FPending.clear();
    return out;
}

QByteArray PtyPeer::readFor(int ms)
{
    QDeadlineTimer deadline(ms);
    // Always waits the full ms unless the master is hung up.
    while (!deadline.hasExpired() && FMaster >= 0)
        fill(int(std::min<qint64>(20, deadline.remainingTime())));
    const QByteArray out = FPending;
    FPending.clear();
    return out;
}

bool PtyPeer::waitDrained(int ms)
{
    QDeadlineTimer deadline(ms);
    for (;;) {
        int waiting = 0;
        // FIONREAD on the kept slave counts bytes written by the master that the slave side has
        // not yet read.
        if (FSlaveKeep < 0 || ::ioctl(FSlaveKeep, FIONREAD, &waiting) != 0)
            return false;
        if (waiting == 0)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::usleep(200);
    }
}

void PtyPeer::drain()
{
    // fill(0) never waits, so this stops as soon as a read finds nothing.
    while (fill(0)) {
    }
}

QByteArray PtyPeer::received()
{
    drain();
    return FPending;
}

QByteArray PtyPeer::take()
{
    drain();
    QByteArray out;
    // Swapping empties FPending without copying it.
    out.swap(FPending);
    return out;
}

bool PtyPeer::waitFor(const QByteArray& bytes, int ms)
{
    QDeadlineTimer deadline(ms);
    for (;;) {
        drain();
        // Searches every byte received and not yet taken, so bytes that came before this call
        // count too.
        if (FPending.contains(bytes))
            return true;
        if (deadline.hasExpired())
            return false;
        serveEvents();
        pollfd p{FMaster, POLLIN, 0};
        ::poll(&p, 1, 2);
    }
}
