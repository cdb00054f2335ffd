#pragma once

#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// How this copy of the program came onto the machine, which decides how an
// update is installed.
enum class TInstallKind
{
    Package,     // from the .deb: the system's package installer replaces it
    UserPrefix,  // a .tar.gz unpacked into a folder of the user's: switched by renaming
    BuildFolder, // a build folder: nothing is installed
    Unknown      // anything else: nothing is installed either
};

struct TInstallation
{
    TInstallKind kind = TInstallKind::Unknown;
    QString executable; // the program file
    QString prefix;     // UserPrefix: the install folder; BuildFolder: the build folder
};

// Installs a verified package. The user-prefix install unpacks the archive beside
// the current install, renames the current one to "<prefix>.qls-wav-old" and the
// new one into its place; the old one is removed when the new one starts.
class TUpdateInstaller
{
public:
    // The file at the root of an install folder made from the .tar.gz.
    static QString PrefixMarker() { return QStringLiteral(".qls-wav-prefix"); }
    static QString OldSuffix() { return QStringLiteral(".qls-wav-old"); }
    static QString NewSuffix() { return QStringLiteral(".qls-wav-new"); }
    // Given to the program restarted after an update.
    static QString AfterUpdateOption() { return QStringLiteral("--after-update"); }

    static TInstallation Detect(const QString& executable);
    // The package kind ("deb", "tar.gz") this installation takes; empty when none.
    static QString PackageKind(TInstallKind kind);
    // Removes the install kept by the last switch, once the new one has started.
    static bool RemovePreviousInstall(const QString& executable);

    explicit TUpdateInstaller(TInstallation where);
    ~TUpdateInstaller();
    TUpdateInstaller(const TUpdateInstaller&) = delete;
    TUpdateInstaller& operator=(const TUpdateInstaller&) = delete;

    // Events, on the main thread; one of them ends each Install().
    std::function<void(const QString& program, const QStringList& arguments)> OnInstalled;
    std::function<void(const QString& error)> OnFailed;

    // `file` must already be verified against the signed information.
    void Install(const QString& file);
    bool Running() const { return FProcess != nullptr; }

    // The command that installs a .deb with administrator rights (the file is
    // appended); replaceable for tests.
    QStringList PackageCommand = {QStringLiteral("pkexec"), QStringLiteral("apt-get"),
                                  QStringLiteral("install"), QStringLiteral("-y")};

private:
    void InstallPackage(const QString& file);
    void InstallArchive(const QString& file);
    void SwitchOver(const QString& staging);
    void RunProcess(const QStringList& command,
                    const std::function<void(int, const QString&)>& done);
    void Fail(const QString& error);
    void Succeed(const QString& program);

    TInstallation FWhere;
    std::unique_ptr<QObject> FContext;
    QPointer<QProcess> FProcess;
};
