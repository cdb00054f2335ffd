/*
 * Walks the user through three QWizard pages: the intro page shows the offered release and its
 * notes, the download page fetches and verifies the package chosen in the constructor, and the
 * install page hands the verified file to TUpdateInstaller or, when this installation cannot be
 * replaced, offers its folder. Each page's Next/Finish follows a lambda over the wizard's state
 * (FKind, FVerified, FInstallEnded). The download and install callbacks update that state before
 * calling SetStatus, which makes the page re-ask. initializePage starts each step as its page is
 * entered, and done refuses to close while an install runs.
 */
#include "gui/TUpdateWizard.h"

#include "base/HostServices.h"
#include "base/Utils.h"
#include "update/TUpdateDownload.h"
#include "update/UpdateTransport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
// A page whose Next/Finish follows a condition the wizard keeps.
class TStepPage : public QWizardPage
{
public:
    using QWizardPage::QWizardPage;
    // Asked by isComplete each time it is called; with no condition set, the page counts as always
    // complete.
    std::function<bool()> Complete;
    // Emitting completeChanged makes QWizard call isComplete again and enable or disable
    // Next/Finish; SetStatus reaches this through a label's parent page.
    void Changed() { Q_EMIT completeChanged(); }
    bool isComplete() const override { return Complete ? Complete() : true; }
};

QLabel* WrappedLabel(const QString& name, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// An empty architecture means the package runs on any machine; otherwise it must equal this
// machine's Debian architecture name.
bool FitsThisMachine(const TUpdatePackage& p)
{
    return p.arch.isEmpty() || p.arch == DebianArchitecture();
}
} // namespace

// The cache folder is a fixed subfolder of the user's generic cache location, and the current
// version is read from this executable's file version.
TUpdateWizard::Options TUpdateWizard::DefaultOptions()
{
    Options o;
    o.installation = TUpdateInstaller::Detect(QCoreApplication::applicationFilePath());
    o.cacheFolder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
                    u"/qls-wav/updates"_s;
    o.currentVersion = FileVersionDotted();
    return o;
}

TUpdateWizard::TUpdateWizard(std::shared_ptr<const TUpdateInfo> info, Options options,
                             QWidget* parent)
    : QWizard(parent), FInfo(std::move(info)), FOptions(std::move(options))
{
    setObjectName(u"UpdateWizard"_s);
    setWindowTitle(u"QLS-WAV update"_s);
    setOption(QWizard::NoBackButtonOnLastPage);
    setOption(QWizard::NoBackButtonOnStartPage);

    // The kind this installation takes; a copy that installs nothing takes any.
    const QString wanted = TUpdateInstaller::PackageKind(FOptions.installation.kind);
    // With no wanted kind, tar.gz is tried before deb, so when the release offers both and both
    // fit, tar.gz is taken. If no kind fits, FKind stays empty and the intro page never becomes
    // complete.
    const QStringList kinds =
        wanted.isEmpty() ? QStringList{u"tar.gz"_s, u"deb"_s} : QStringList{wanted};
    for (const QString& kind : kinds) {
        if (FInfo && FInfo->packages.contains(kind) && FitsThisMachine(FInfo->packages[kind])) {
            FKind = kind;
            FPackage = FInfo->packages[kind];
            break;
        }
    }

    // Pages are built only after FKind is chosen, because the intro page's text and condition read
    // it.
    setPage(IntroPage, BuildIntroPage());
    setPage(DownloadPage, BuildDownloadPage());
    setPage(InstallPage, BuildInstallPage());
}

TUpdateWizard::~TUpdateWizard() = default;

// Installation kinds that map to no package kind only download and check the package; nothing is
// replaced.
bool TUpdateWizard::CanInstall() const
{
    return !TUpdateInstaller::PackageKind(FOptions.installation.kind).isEmpty();
}

QWizardPage* TUpdateWizard::BuildIntroPage()
{
    auto* page = new TStepPage(this);
    page->setObjectName(u"UpdateIntroPage"_s);
    const QString version = FInfo ? FInfo->version : QString();
    page->setTitle(u"QLS-WAV micro "_s + version + u" is available"_s);
    auto* layout = new QVBoxLayout(page);
    auto* text = WrappedLabel(u"UpdateIntroText"_s, page);
    QString what;
    switch (FOptions.installation.kind) {
    case TInstallKind::Package:
        what = u"The update is installed with the system's package installer, which asks for "
               u"an administrator's password; then QLS-WAV micro restarts."_s;
        break;
    case TInstallKind::UserPrefix:
        what = u"The update replaces the install in "_s + FOptions.installation.prefix +
               u"; then QLS-WAV micro restarts."_s;
        break;
    case TInstallKind::BuildFolder:
        what = u"This copy runs from a build folder, so the update is only downloaded and "
               u"checked; its folder is then opened."_s;
        break;
    case TInstallKind::Unknown:
        what = u"This copy was not installed in a way an update can replace, so the update "
               u"is only downloaded and checked; its folder is then opened."_s;
        break;
    }
    text->setText(u"This is version "_s + FOptions.currentVersion + u". Version "_s + version +
                  u" is available.\n\n"_s + what);
    layout->addWidget(text);
    auto* notes = new QPlainTextEdit(page);
    notes->setObjectName(u"UpdateNotes"_s);
    notes->setReadOnly(true);
    notes->setPlainText(FInfo ? FInfo->notes : QString());
    layout->addWidget(notes, 1);
    // Without a fitting package the page says so, and its condition below keeps Next disabled.
    if (FKind.isEmpty()) {
        auto* none = WrappedLabel(u"UpdateNoPackage"_s, page);
        none->setText(u"This release has no package for this computer."_s);
        layout->addWidget(none);
    }
    page->Complete = [this] { return !FKind.isEmpty(); };
    return page;
}

QWizardPage* TUpdateWizard::BuildDownloadPage()
{
    auto* page = new TStepPage(this);
    page->setObjectName(u"UpdateDownloadPage"_s);
    page->setTitle(u"Downloading the update"_s);
    auto* layout = new QVBoxLayout(page);
    FProgress = new QProgressBar(page);
    FProgress->setObjectName(u"UpdateProgress"_s);
    // The bar counts in thousandths, and OnProgress scales the received bytes to this range.
    FProgress->setRange(0, 1000);
    FProgress->setValue(0);
    layout->addWidget(FProgress);
    FDownloadStatus = WrappedLabel(u"UpdateDownloadStatus"_s, page);
    layout->addWidget(FDownloadStatus);
    FRetry = new QPushButton(u"Try again"_s, page);
    FRetry->setObjectName(u"UpdateRetry"_s);
    FRetry->hide();
    connect(FRetry, &QPushButton::clicked, this, [this] { StartDownload(); });
    layout->addWidget(FRetry, 0, Qt::AlignLeft);
    layout->addStretch(1);
    if (CanInstall()) {
        // Past this page the installed copy is changed: no way back.
        page->setCommitPage(true);
        page->setButtonText(QWizard::CommitButton, u"Install"_s);
    }
    // Next/Install turns on only once OnVerified has stored a path.
    page->Complete = [this] { return !FVerified.isEmpty(); };
    return page;
}

QWizardPage* TUpdateWizard::BuildInstallPage()
{
    auto* page = new TStepPage(this);
    page->setObjectName(u"UpdateInstallPage"_s);
    page->setTitle(CanInstall() ? u"Installing the update"_s : u"The update is downloaded"_s);
    page->setFinalPage(true);
    auto* layout = new QVBoxLayout(page);
    FInstallBusy = new QProgressBar(page);
    FInstallBusy->setObjectName(u"UpdateInstallBusy"_s);
    // A range of 0..0 turns the bar into an indefinite busy indicator; it is shown only when an
    // install will run.
    FInstallBusy->setRange(0, 0);
    FInstallBusy->setVisible(CanInstall());
    layout->addWidget(FInstallBusy);
    FInstallStatus = WrappedLabel(u"UpdateInstallStatus"_s, page);
    layout->addWidget(FInstallStatus);
    FOpenFolder = new QPushButton(u"Open folder"_s, page);
    FOpenFolder->setObjectName(u"UpdateOpenFolder"_s);
    FOpenFolder->hide();
    connect(FOpenFolder, &QPushButton::clicked, this,
            [this] { ExploreFolder(QFileInfo(FVerified).absolutePath()); });
    layout->addWidget(FOpenFolder, 0, Qt::AlignLeft);
    layout->addStretch(1);
    // A copy that cannot install may finish at once; otherwise Finish waits until either installer
    // callback sets FInstallEnded.
    page->Complete = [this] { return !CanInstall() || FInstallEnded; };
    return page;
}

void TUpdateWizard::SetStatus(QLabel* label, const QString& text)
{
    label->setText(text);
    // Labels are created with their page as parent, so the cast finds the TStepPage and its
    // Next/Finish is re-evaluated after every status change.
    if (auto* page = dynamic_cast<TStepPage*>(label->parentWidget()))
        page->Changed();
}

void TUpdateWizard::StartDownload()
{
    // Entering the page again, pressing Try again during a run, or retrying after a success does
    // nothing. FInfo is non-null here because FKind is only ever set when it is.
    if (FKind.isEmpty() || (FDownload && FDownload->Running()) || !FVerified.isEmpty())
        return;
    const QString name = u"qls-wav-"_s + FInfo->version + u'.' + FKind;
    // Replacing the pointer drops any earlier download object before the new one is wired up.
    FDownload = std::make_unique<TUpdateDownload>(FPackage, FOptions.cacheFolder, name);
    FDownload->SetInactivityTimeout(FOptions.inactivityMs);
    FRetry->hide();
    FProgress->setValue(0);
    SetStatus(FDownloadStatus, u"Downloading "_s + FPackage.url.toDisplayString() + u" ("_s +
                                   ByteSizeText(quint64(FPackage.size)).trimmed() + u")..."_s);
    FDownload->OnProgress = [this](qint64 received, qint64 total) {
        // Computed in 64 bits before the cast: 524288 of 2097152 bytes gives 524288*1000/2097152 =
        // 250. An unknown total keeps the bar at zero.
        FProgress->setValue(total > 0 ? int(received * 1000 / total) : 0);
    };
    FDownload->OnVerified = [this](const QString& path) {
        // FVerified is set before SetStatus, so the completeness check that SetStatus triggers
        // already sees it.
        FVerified = path;
        FProgress->setValue(FProgress->maximum());
        SetStatus(FDownloadStatus, u"Downloaded and verified: "_s + path);
    };
    FDownload->OnFailed = [this](const QString& error) {
        FRetry->show();
        SetStatus(FDownloadStatus, error + u"\nNothing was installed."_s);
    };
    FDownload->Start();
}

void TUpdateWizard::StartInstall()
{
    if (!CanInstall()) {
        FOpenFolder->show();
        SetStatus(FInstallStatus, u"The checked package is in "_s +
                                      QDir::toNativeSeparators(FVerified) +
                                      u".\nNothing was installed."_s);
        return;
    }
    // An installer that already exists, even a finished one, is never started a second time.
    if (FInstaller)
        return;
    FInstaller = std::make_unique<TUpdateInstaller>(FOptions.installation);
    if (!FOptions.packageCommand.isEmpty())
        FInstaller->PackageCommand = FOptions.packageCommand;
    FInstaller->OnInstalled = [this](const QString& program, const QStringList& arguments) {
        FInstallBusy->hide();
        // FInstallEnded is set before SetStatus, which re-asks the install page for completeness.
        // Cancel, disabled while the install runs, is enabled again in both outcomes.
        FInstallEnded = true;
        button(QWizard::CancelButton)->setEnabled(true);
        // The program restarts after an update without asking.
        if (RestartProgram(program, arguments))
            SetStatus(FInstallStatus,
                      u"Version "_s + FInfo->version + u" is installed. QLS-WAV micro restarts."_s);
        else
            SetStatus(FInstallStatus, u"Version "_s + FInfo->version +
                                          u" is installed, but it could not be started. "
                                          u"Start QLS-WAV micro again."_s);
    };
    FInstaller->OnFailed = [this](const QString& error) {
        FInstallBusy->hide();
        FInstallEnded = true;
        button(QWizard::CancelButton)->setEnabled(true);
        // On failure the verified package stays where it is, and its folder can be opened.
        FOpenFolder->show();
        SetStatus(FInstallStatus, u"The update was not installed.\n"_s + error);
    };
    // Half a switch-over must not be cut short.
    button(QWizard::CancelButton)->setEnabled(false);
    SetStatus(FInstallStatus, u"Installing version "_s + FInfo->version + u"..."_s);
    FInstaller->Install(FVerified);
}

// QWizard calls this as a page is entered moving forward. The download therefore starts on
// reaching the download page, and the install runs once the Install commit button is pressed.
void TUpdateWizard::initializePage(int id)
{
    QWizard::initializePage(id);
    if (id == DownloadPage)
        StartDownload();
    else if (id == InstallPage)
        StartInstall();
}

void TUpdateWizard::done(int result)
{
    // While an installer runs, Cancel, Finish and closing are all ignored; otherwise any download
    // object is cancelled before the dialog closes.
    if (FInstaller && FInstaller->Running())
        return;
    if (FDownload)
        FDownload->Cancel();
    QWizard::done(result);
}
