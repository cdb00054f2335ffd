/*
 * Finds out how the running program was installed and carries out an update for that kind. Detect
 * tries, in order, a marked install folder that is writable along with its parent (UserPrefix), a
 * build folder found by walking up to CMakeCache.txt, and then dpkg-query ownership of the
 * executable (Package). Install dispatches on that kind: a .deb goes to PackageCommand, while a
 * .tar.gz is unpacked by tar into "<prefix>.qls-wav-new", after which SwitchOver renames the
 * current folder to "<prefix>.qls-wav-old" and moves the new one into its place. RunProcess runs
 * one child at a time under FContext, and an install reports its end through Fail or Succeed.
 */
#include "update/TUpdateInstaller.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {
const QString kProgramName = u"qls-wav"_s;

// The folder holding bin/<program> with the marker, or empty.
QString MarkedPrefixOf(const QFileInfo& exe)
{
    // The executable must sit in a folder named bin, and the parent of that is the candidate
    // prefix: /home/u/qls/bin/qls-wav gives /home/u/qls, accepted only if the marker file is
    // there.
    const QDir bin = exe.absoluteDir();
    if (bin.dirName() != u"bin"_s)
        return {};
    QString prefix = QFileInfo(bin.absolutePath()).absolutePath();
    if (!QFileInfo::exists(prefix + u'/' + TUpdateInstaller::PrefixMarker()))
        return {};
    return prefix;
}

bool IsInstallFolder(const QString& folder)
{
    // Both the marker and an executable bin/qls-wav are required, so a stray folder with the old
    // suffix is not taken for an install.
    return QFileInfo::exists(folder + u'/' + TUpdateInstaller::PrefixMarker()) &&
           QFileInfo(folder + u"/bin/"_s + kProgramName).isExecutable();
}
} // namespace

TInstallation TUpdateInstaller::Detect(const QString& executable)
{
    TInstallation where;
    const QFileInfo exe(executable);
    where.executable =
        exe.canonicalFilePath().isEmpty() ? exe.absoluteFilePath() : exe.canonicalFilePath();
    const QFileInfo self(where.executable);

    const QString prefix = MarkedPrefixOf(self);
    if (!prefix.isEmpty()) {
        // Switching renames the install folder, so both it and its parent must be ours.
        const QFileInfo parent(QFileInfo(prefix).absolutePath());
        // A marked prefix that is not writable stays Unknown but still returns here, so it is
        // never taken for a build folder or a package.
        if (QFileInfo(prefix).isWritable() && parent.isWritable()) {
            where.kind = TInstallKind::UserPrefix;
            where.prefix = prefix;
        }
        return where;
    }

    // Walks from the executable's folder up to the root; cdUp fails at the root and ends the loop.
    for (QDir d = self.absoluteDir();;) {
        if (d.exists(u"CMakeCache.txt"_s)) {
            where.kind = TInstallKind::BuildFolder;
            where.prefix = d.absolutePath();
            return where;
        }
        if (!d.cdUp())
            break;
    }

    const QString dpkgQuery = QStandardPaths::findExecutable(u"dpkg-query"_s);
    if (!dpkgQuery.isEmpty()) {
        QProcess query;
        // dpkg-query -S exits 0 when an installed package owns the path; a 5 s timeout, a crash or
        // a non-zero code leave the kind Unknown.
        query.start(dpkgQuery, {u"-S"_s, where.executable});
        if (query.waitForFinished(5000) && query.exitStatus() == QProcess::NormalExit &&
            query.exitCode() == 0)
            where.kind = TInstallKind::Package;
    }
    return where;
}

QString TUpdateInstaller::PackageKind(TInstallKind kind)
{
    // BuildFolder and Unknown take no package, and the empty result tells the caller that no
    // update fits.
    switch (kind) {
    case TInstallKind::Package:
        return u"deb"_s;
    case TInstallKind::UserPrefix:
        return u"tar.gz"_s;
    default:
        return {};
    }
}

bool TUpdateInstaller::RemovePreviousInstall(const QString& executable)
{
    const QString prefix = MarkedPrefixOf(QFileInfo(executable));
    if (prefix.isEmpty())
        return false;
    const QString old = prefix + OldSuffix();
    // Only what a switch left: an install folder of ours under our own name.
    if (!IsInstallFolder(old))
        return false;
    // removeRecursively reports false if any part of the folder could not be removed.
    return QDir(old).removeRecursively();
}

TUpdateInstaller::TUpdateInstaller(TInstallation where)
    : FWhere(std::move(where)), FContext(std::make_unique<QObject>())
{}

TUpdateInstaller::~TUpdateInstaller()
{
    // Resetting FContext first deletes the process created as its child, along with the
    // connections whose handlers capture this, so no handler can call into this object while it is
    // destroyed.
    FContext.reset();
    if (FProcess) {
        FProcess->kill();
        FProcess->waitForFinished(3000);
        delete FProcess.data();
    }
}

void TUpdateInstaller::Install(const QString& file)
{
    // One install at a time: a call while a process runs is ignored and gives no event.
    if (FProcess)
        return;
    switch (FWhere.kind) {
    case TInstallKind::Package:
        InstallPackage(file);
        break;
    case TInstallKind::UserPrefix:
        InstallArchive(file);
        break;
    default:
        Fail(u"This copy of QLS-WAV micro is not installed in a way an update can replace."_s);
        break;
    }
}

void TUpdateInstaller::InstallPackage(const QString& file)
{
    // The command's first word must be found on PATH or be an executable path itself; otherwise
    // the user is told to install the file by hand.
    if (PackageCommand.isEmpty() ||
        (QStandardPaths::findExecutable(PackageCommand.first()).isEmpty() &&
         !QFileInfo(PackageCommand.first()).isExecutable())) {
        Fail(u"No way to install a package with administrator rights was found (pkexec). "
             u"Install "_s +
             file + u" with the system's package installer."_s);
        return;
    }
    // The file is appended as an absolute path, so it does not depend on the child's working
    // folder.
    RunProcess(PackageCommand + QStringList{QFileInfo(file).absoluteFilePath()},
               [this](int code, const QString& output) {
                   // On code 0 the restart target is the executable detected before the install;
                   // otherwise the last 2000 characters of the merged output go into the message.
                   if (code == 0)
                       Succeed(FWhere.executable);
                   else
                       Fail(u"The package installer ended with code "_s + QString::number(code) +
                            u".\n"_s + output.right(2000));
               });
}

void TUpdateInstaller::InstallArchive(const QString& file)
{
    // Unpacking goes into a sibling folder, so the running install is untouched until SwitchOver.
    const QString staging = FWhere.prefix + NewSuffix();
    // A folder under our own name is a leftover of an earlier attempt.
    if (QFileInfo::exists(staging) && !QDir(staging).removeRecursively()) {
        Fail(u"Cannot remove the leftover folder "_s + staging + u'.');
        return;
    }
    if (!QDir().mkpath(staging)) {
        Fail(u"Cannot create the folder "_s + staging + u'.');
        return;
    }
    // --no-same-owner makes the extracted files belong to the user running tar instead of the
    // owners recorded in the archive.
    RunProcess({u"tar"_s, u"-xzf"_s, QFileInfo(file).absoluteFilePath(), u"-C"_s, staging,
                u"--no-same-owner"_s},
               [this, staging](int code, const QString& output) {
                   if (code != 0) {
                       // A failed unpack removes the staging folder, so no half-extracted tree
                       // stays beside the install.
                       QDir(staging).removeRecursively();
                       Fail(u"The archive could not be unpacked.\n"_s + output.right(2000));
                       return;
                   }
                   SwitchOver(staging);
               });
}

void TUpdateInstaller::SwitchOver(const QString& staging)
{
    // The archive holds the install folder itself or one folder with it inside.
    QString fresh = staging;
    // Example: an archive holding qls-wav-1.2/bin/qls-wav unpacks to staging/qls-wav-1.2; that is
    // the only folder inside, so it becomes fresh.
    if (!IsInstallFolder(fresh)) {
        const QStringList inside = QDir(staging).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (inside.size() == 1)
            fresh = staging + u'/' + inside.first();
    }
    if (!IsInstallFolder(fresh)) {
        QDir(staging).removeRecursively();
        Fail(u"The archive holds no install folder of QLS-WAV micro."_s);
        return;
    }

    const QString prefix = FWhere.prefix;
    const QString old = prefix + OldSuffix();
    // Only one earlier install is kept: an existing old folder must go before the current prefix
    // can take its name.
    if (QFileInfo::exists(old) && !QDir(old).removeRecursively()) {
        QDir(staging).removeRecursively();
        Fail(u"Cannot remove the earlier install kept in "_s + old + u'.');
        return;
    }
    QDir top;
    // The current install is renamed away before the new one moves in; both renames stay within
    // the prefix's parent, which Detect required to be writable.
    if (!top.rename(prefix, old)) {
        QDir(staging).removeRecursively();
        Fail(u"Cannot rename "_s + prefix + u" to "_s + old + u'.');
        return;
    }
    if (!top.rename(fresh, prefix)) {
        // Renaming back puts the running program's folder where it was; the result of this rename
        // is not checked.
        top.rename(old, prefix); // back to where it was
        QDir(staging).removeRecursively();
        Fail(u"Cannot move the new install into "_s + prefix + u'.');
        return;
    }
    // When the install folder was nested, the staging folder is left behind emptied of it and is
    // removed; when staging itself moved, nothing is left.
    if (fresh != staging)
        QDir(staging).removeRecursively();
    // The restart target is the new executable under the same prefix; the old folder stays until
    // RemovePreviousInstall runs from the new program.
    Succeed(prefix + u"/bin/"_s + kProgramName);
}

void TUpdateInstaller::RunProcess(const QStringList& command,
                                  const std::function<void(int, const QString&)>& done)
{
    // Parenting to FContext ties the process's life to the installer; FProcess is a QPointer and
    // becomes null if the process is deleted.
    auto* process = new QProcess(FContext.get());
    FProcess = process;
    // Merged channels let one readAll collect both standard output and error for the messages.
    process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(process, &QProcess::finished, FContext.get(),
                     [this, process, done](int code, QProcess::ExitStatus status) {
                         const QString output = QString::fromLocal8Bit(process->readAll());
                         // FProcess is cleared before done runs, so Running() is false inside the
                         // callbacks and a new Install from them is not ignored.
                         FProcess.clear();
                         process->deleteLater();
                         // A crash reports code -1, which both install paths treat as a failure
                         // like any non-zero code.
                         done(status == QProcess::NormalExit ? code : -1, output);
                     });
    QObject::connect(process, &QProcess::errorOccurred, FContext.get(),
                     [this, process, command](QProcess::ProcessError error) {
                         // A start failure gets no finished signal, so this is its only report;
                         // other errors are left to the finished handler.
                         if (error != QProcess::FailedToStart)
                             return;
                         FProcess.clear();
                         process->deleteLater();
                         Fail(u"Cannot start "_s + command.first() + u"."_s);
                     });
    process->start(command.first(), command.mid(1));
}

void TUpdateInstaller::Fail(const QString& error)
{
    // Events are optional: with no handler set, the result is dropped.
    if (OnFailed)
        OnFailed(error);
}

void TUpdateInstaller::Succeed(const QString& program)
{
    // The restarted program gets AfterUpdateOption as its one argument.
    if (OnInstalled)
        OnInstalled(program, {AfterUpdateOption()});
}
