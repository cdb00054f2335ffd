#pragma once

#include "update/TUpdateInfo.h"
#include "update/TUpdateInstaller.h"

#include <QString>
#include <QStringList>
#include <QWizard>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class TUpdateDownload;

// "QLS-WAV update": shows the newer release, downloads its package into the
// cache folder, verifies it, installs it the way this copy was installed and
// restarts the program through the host services. A copy that cannot be
// replaced (a build folder) is offered the downloaded file's folder instead.
class TUpdateWizard : public QWizard
{
    Q_OBJECT
public:
    struct Options
    {
        TInstallation installation;
        QString cacheFolder;
        QString currentVersion;
        int inactivityMs = 30000;   // silence after which a download fails
        QStringList packageCommand; // empty: the installer's own
    };
    enum PageId
    {
        IntroPage,
        DownloadPage,
        InstallPage
    };

    // This copy's installation, the user's cache folder, this version.
    static Options DefaultOptions();

    TUpdateWizard(std::shared_ptr<const TUpdateInfo> info, Options options,
                  QWidget* parent = nullptr);
    ~TUpdateWizard() override;

    // The package this wizard fetches for this installation (empty kind: none fits).
    QString PackageKind() const { return FKind; }
    QString VerifiedFile() const { return FVerified; }

    void done(int result) override;

protected:
    void initializePage(int id) override;

private:
    QWizardPage* BuildIntroPage();
    QWizardPage* BuildDownloadPage();
    QWizardPage* BuildInstallPage();
    void StartDownload();
    void StartInstall();
    void SetStatus(QLabel* label, const QString& text);
    bool CanInstall() const;

    std::shared_ptr<const TUpdateInfo> FInfo;
    Options FOptions;
    QString FKind;
    TUpdatePackage FPackage;
    std::unique_ptr<TUpdateDownload> FDownload;
    std::unique_ptr<TUpdateInstaller> FInstaller;
    QString FVerified;
    bool FInstallEnded = false;

    QProgressBar* FProgress = nullptr;
    QLabel* FDownloadStatus = nullptr;
    QPushButton* FRetry = nullptr;
    QProgressBar* FInstallBusy = nullptr;
    QLabel* FInstallStatus = nullptr;
    QPushButton* FOpenFolder = nullptr;
};
