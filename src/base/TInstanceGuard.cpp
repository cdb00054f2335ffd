/*
 * One copy per executable is enforced with a non-blocking flock on a lock file named from the
 * executable, plus a Unix-domain stream socket at the same path with ".sock" added. The
 * constructor listens only after it has taken the lock. OnActivateRequest attaches a
 * QSocketNotifier that accepts and closes every pending connection and calls the handler once per
 * wake-up. A later copy's AskRunningToActivate only connects and closes, because the connection
 * itself is the whole message.
 */
#include "base/TInstanceGuard.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
bool SocketAddress(const QString& path, sockaddr_un& addr)
{
    const QByteArray name = QFile::encodeName(path);
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, hence the greater-or-equal test.
    if (name.size() >= qsizetype(sizeof addr.sun_path))
        return false; // too long for a socket address: no knocking then
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    return true;
}
} // namespace

QString TInstanceGuard::LockPathFor(const QString& exePath)
{
    QFileInfo exe(exePath);
    QString canonical = exe.canonicalFilePath();
    if (canonical.isEmpty())
        canonical = exe.absoluteFilePath();
    const QByteArray hash =
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + u"/qls-wav-"_s + QString::fromLatin1(hash) + u".lock"_s;
}

TInstanceGuard::TInstanceGuard(const QString& exePath) : FPath(LockPathFor(exePath))
{
    QDir().mkpath(QFileInfo(FPath).absolutePath());
    const QByteArray name = QFile::encodeName(FPath);
    // O_CLOEXEC keeps a process this one starts, such as a restart, from inheriting the descriptor
    // and with it the lock.
    FFd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (FFd < 0)
        return; // no lock file possible: better run than refuse to start
    // LOCK_NB makes the call fail at once, instead of waiting, when another process holds the
    // lock; -2 then marks that case.
    if (::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(FFd);
        FFd = -2;
        return;
    }
    Listen();
}

TInstanceGuard::~TInstanceGuard()
{
    // The notifier goes before the descriptor it watches is closed.
    FNotifier.reset();
    if (FListenFd >= 0) {
        ::close(FListenFd);
        ::unlink(QFile::encodeName(SocketPath()).constData());
    }
    if (FFd >= 0)
        ::close(FFd);
}

void TInstanceGuard::Listen()
{
    sockaddr_un addr{};
    if (!SocketAddress(SocketPath(), addr))
        return;
    // Whoever made the old socket is gone: the lock is ours.
    ::unlink(addr.sun_path);
    FListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FListenFd < 0)
        return;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own type
    if (::bind(FListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(FListenFd, 8) != 0) {
        ::close(FListenFd);
        FListenFd = -1;
    }
}

void TInstanceGuard::OnActivateRequest(std::function<void()> handler)
{
    FHandler = std::move(handler);
    if (!FHandler) {
        FNotifier.reset();
        return;
    }
    // With no listening socket there is nothing to watch; a later handler replaces FHandler, which
    // the existing notifier reads on each wake-up.
    if (FListenFd < 0 || FNotifier)
        return;
    FNotifier = std::make_unique<QSocketNotifier>(FListenFd, QSocketNotifier::Read);
    QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
        bool knocked = false;
        // The socket is non-blocking, so this loop drains every waiting knock and then stops;
        // several knocks at once give one handler call.
        for (int fd; (fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ::close(fd);
            knocked = true;
        }
        if (knocked && FHandler)
            FHandler();
    });
}

bool TInstanceGuard::AskRunningToActivate() const
{
    sockaddr_un addr{};
    if (!SocketAddress(SocketPath(), addr))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own type
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}
