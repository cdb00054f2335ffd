/*
 * Finds which other process holds a serial device. Lock files in the usual lock folders are read
 * first, and their PID must belong to a live process other than this one; failing that, /proc is
 * scanned for a process with an open descriptor on the device. PortHolderText turns the result
 * into a suffix for error messages.
 */
#include "serial/PortHolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
bool Alive(qint64 pid)
{
    // Signal 0 only tests that the process exists; EPERM means it exists but belongs to another
    // user.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

QString CommandName(qint64 pid)
{
    QFile comm(u"/proc/%1/comm"_s.arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    // Empty when /proc/PID/comm cannot be read, as for a process that has gone.
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

// Both lock formats start with the PID: ten ASCII digits padded with blanks,
// or a line of its own followed by the program's name.
std::optional<PortHolder> FromLockFile(const QString& devicePath)
{
    // Named after the path below /dev with '/' as '_' (the serial library's
    // rule), or after the device's own name (the traditional one).
    QStringList names;
    // Example: "/dev/serial/by-id/x" gives "LCK..serial_by-id_x" and "LCK..x"; its canonical
    // "/dev/ttyUSB0" gives "LCK..ttyUSB0" twice, and the duplicate is removed below.
    for (const QString& path : {devicePath, QFileInfo(devicePath).canonicalFilePath()}) {
        if (path.isEmpty())
            continue;
        QString rel = path.startsWith(u"/dev/"_s) ? path.mid(5) : path;
        names << u"LCK.."_s + rel.replace(u'/', u'_') << u"LCK.."_s + QFileInfo(path).fileName();
    }
    names.removeDuplicates();
    const QStringList folders = {u"/var/lock"_s,        u"/run/lock"_s,       u"/etc/locks"_s,
                                 u"/var/spool/locks"_s, u"/var/spool/uucp"_s, QDir::tempPath()};
    for (const QString& folder : folders) {
        for (const QString& base : names) {
            QFile lock(folder + u'/' + base);
            if (!lock.open(QIODevice::ReadOnly))
                continue;
            // At most 4096 bytes are read; trimming the first line handles both the blank-padded
            // and the line form.
            const QList<QByteArray> lines = lock.read(4096).split('\n');
            bool ok = false;
            const qint64 pid = lines.value(0).trimmed().toLongLong(&ok);
            // Stale locks and this process's own lock are skipped and the search goes on.
            if (!ok || !Alive(pid) || pid == QCoreApplication::applicationPid())
                continue;
            QString name = CommandName(pid);
            // When the process's name cannot be read, the lock file's second line is used.
            if (name.isEmpty())
                name = QString::fromLocal8Bit(lines.value(1).trimmed());
            return PortHolder{pid, name};
        }
    }
    return std::nullopt;
}

std::optional<PortHolder> FromOpenFiles(const QString& devicePath)
{
    // Descriptor links point at canonical paths, so a symlinked device name still matches.
    const QString target = QFileInfo(devicePath).canonicalFilePath();
    if (target.isEmpty())
        return std::nullopt;
    const qint64 self = QCoreApplication::applicationPid();
    const QStringList pids = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : pids) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok || pid == self)
            continue;
        // Only this user's processes can be read; that is where a holder usually is.
        const QString fdDir = u"/proc/"_s + entry + u"/fd"_s;
        // System is included so entries for device files are listed too.
        const QStringList fds = QDir(fdDir).entryList(QDir::Files | QDir::System);
        for (const QString& fd : fds) {
            if (QFile::symLinkTarget(fdDir + u'/' + fd) == target)
                return PortHolder{pid, CommandName(pid)};
        }
    }
    return std::nullopt;
}
} // namespace

std::optional<PortHolder> FindPortHolder(const QString& devicePath)
{
    if (auto holder = FromLockFile(devicePath))
        return holder;
    return FromOpenFiles(devicePath);
}

QString PortHolderText(const QString& devicePath)
{
    const auto holder = FindPortHolder(devicePath);
    if (!holder)
        return {};
    // Example: a holder with no known name gives " (held by another program, PID 1234)".
    const QString name = holder->name.isEmpty() ? u"another program"_s : holder->name;
    return u" (held by %1, PID %2)"_s.arg(name).arg(holder->pid);
}
