/*
 * Exercises the update wizard and the main window's update notice against a loopback HTTP server.
 * Each test gets a throwaway tree holding an "old" install prefix and a tar.gz of a "new" one,
 * which the server publishes as the download. A RecordingHost is swapped in so that restarts and
 * folder openings are recorded rather than performed. The wizard tests walk the intro, download
 * and install pages and check that the installed version file changes only after the commit step.
 * The checker test serves a well or badly signed update.json to the real THttpUpdateChecker and
 * reads the status panel it drives.
 */
#include "RecordingHost.h"
#include "TLoopbackHttpServer.h"
#include "UpdateTestKit.h"
#include "app/TForm1.h"
#include "gui/TUpdateWizard.h"
#include "update/THttpUpdateChecker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {
const QString kNew = u"1.0.1.0"_s;

// Parent folders are made first so paths deep inside the temporary tree work; QVERIFY returns only
// from this helper, recording the failure without stopping the caller.
void WriteFile(const QString& path, const QByteArray& data, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFile::ExeOwner);
}

// An unreadable or missing file yields empty bytes, so comparisons with "old" or "new" fail
// cleanly instead of aborting.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Minimal install layout: an executable shell script, a version file whose content tells old from
// new, and the installer's prefix marker naming tar.gz as the install source.
void MakeInstall(const QString& prefix, const QByteArray& version)
{
    WriteFile(prefix + u"/bin/qls-wav"_s, "#!/bin/sh\n", true);
    WriteFile(prefix + u"/share/qls-wav/version"_s, version);
    WriteFile(prefix + u'/' + TUpdateInstaller::PrefixMarker(), "tar.gz\n");
}

QByteArray TarGz(const QString& folder, const QString& entry)
{
    QProcess tar;
    tar.start(u"tar"_s, {u"-czf"_s, u"-"_s, u"-C"_s, folder, entry});
    tar.waitForFinished(10000);
    return tar.readAllStandardOutput();
}
} // namespace

class TestUpdateWizard : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TLoopbackHttpServer> server;
    std::unique_ptr<QTemporaryDir> tmp;
    // Owned by the host registry after SetHost in init; the test keeps this raw pointer only to
    // read what was recorded.
    RecordingHost* host = nullptr;
    // Host that SetHost replaced in init, handed back in cleanup.
    std::unique_ptr<IHostServices> previousHost;
    QString prefix;
    QByteArray archive;

    // The package entry is built from the given bytes while the server serves its own bytes, so
    // passing different content makes the download fail verification; a parse failure aborts the
    // whole run through qFatal.
    std::shared_ptr<const TUpdateInfo> info(const QByteArray& announced)
    {
        const QByteArray json =
            InfoJson(kNew, {{u"tar.gz"_s, PackageEntry(u"qls-wav.tar.gz"_s, announced)}},
                     u"Faster SD listing."_s);
        QString why;
        auto parsed = TUpdateInfo::Parse(json, server->Url(u"/update.json"_s), &why);
        if (!parsed)
            qFatal("%s", qPrintable(why));
        return std::make_shared<const TUpdateInfo>(*parsed);
    }

    // Detection runs on the fake executable, then the kind is overwritten so each test can force
    // user-prefix, build-folder or package handling whatever detection reported.
    TUpdateWizard::Options options(TInstallKind kind)
    {
        TUpdateWizard::Options o;
        o.installation = TUpdateInstaller::Detect(prefix + u"/bin/qls-wav"_s);
        o.installation.kind = kind;
        o.cacheFolder = tmp->filePath(u"cache"_s);
        o.currentVersion = u"1.0.0.2"_s;
        o.inactivityMs = 5000;
        return o;
    }

    // qFatal rather than QVERIFY, because callers dereference the returned pointer straight away.
    template <typename T> static T* child(QWidget* w, const QString& name)
    {
        T* c = w->findChild<T*>(name);
        if (!c)
            qFatal("no child %s", qPrintable(name));
        return c;
    }

private Q_SLOTS:
    void init()
    {
        server = std::make_unique<TLoopbackHttpServer>();
        tmp = std::make_unique<QTemporaryDir>();
        prefix = tmp->filePath(u"apps/qls"_s);
        MakeInstall(prefix, "old");
        MakeInstall(tmp->filePath(u"src/qls-wav-"_s + kNew), "new");
        archive = TarGz(tmp->filePath(u"src"_s), u"qls-wav-"_s + kNew);
        QVERIFY(!archive.isEmpty());
        server->Set(u"/qls-wav.tar.gz"_s, archive);
        // The unique_ptr built here takes ownership; host stays a non-owning view.
        host = new RecordingHost;
        previousHost = SetHost(std::unique_ptr<IHostServices>(host));
    }
    void cleanup()
    {
        SetHost(std::move(previousHost));
        server.reset();
    }

    void userPrefixInstallEndsInRestart()
    {
        TUpdateWizard wizard(info(archive), options(TInstallKind::UserPrefix));
        wizard.show();
        QCOMPARE(wizard.windowTitle(), u"QLS-WAV update"_s);
        QVERIFY(child<QLabel>(&wizard, u"UpdateIntroText"_s)->text().contains(kNew));
        QCOMPARE(child<QPlainTextEdit>(&wizard, u"UpdateNotes"_s)->toPlainText(),
                 u"Faster SD listing."_s);

        wizard.next();
        QCOMPARE(wizard.currentId(), int(TUpdateWizard::DownloadPage));
        // The download runs asynchronously; the page completes only after the file is fetched and
        // verified.
        QTRY_VERIFY_WITH_TIMEOUT(wizard.currentPage()->isComplete(), 10000);
        QCOMPARE(wizard.button(QWizard::CommitButton)->text(), u"Install"_s);
        QVERIFY(QFile::exists(wizard.VerifiedFile()));
        // Nothing is touched before the user commits.
        QCOMPARE(ReadFile(prefix + u"/share/qls-wav/version"_s), QByteArray("old"));
        QVERIFY(host->restarts.isEmpty());

        wizard.next();
        // Installing starts only at this commit step and ends by asking the host to restart the
        // canonical executable with --after-update.
        QTRY_COMPARE_WITH_TIMEOUT(host->restarts.size(), 1, 15000);
        QCOMPARE(host->restarts.first(),
                 QFileInfo(prefix + u"/bin/qls-wav"_s).canonicalFilePath() + u" --after-update"_s);
        QCOMPARE(ReadFile(prefix + u"/share/qls-wav/version"_s), QByteArray("new"));
        // The previous install is moved aside under the prefix plus OldSuffix, not deleted.
        QCOMPARE(ReadFile(prefix + TUpdateInstaller::OldSuffix() + u"/share/qls-wav/version"_s),
                 QByteArray("old"));
        QVERIFY(wizard.currentPage()->isComplete());
    }

    void badDownloadInstallsNothing()
    {
        QByteArray other = archive;
        // XOR of the middle byte with 0x55 keeps the size but changes the content, so only the
        // hash check can reject it.
        other[other.size() / 2] = char(other[other.size() / 2] ^ 0x55);
        server->Set(u"/qls-wav.tar.gz"_s, other);
        TUpdateWizard wizard(info(archive), options(TInstallKind::UserPrefix));
        wizard.show();
        wizard.next();
        auto* status = child<QLabel>(&wizard, u"UpdateDownloadStatus"_s);
        QTRY_VERIFY_WITH_TIMEOUT(status->text().contains(u"SHA-256 mismatch"_s), 10000);
        QVERIFY(status->text().contains(u"Nothing was installed."_s));
        QVERIFY(child<QPushButton>(&wizard, u"UpdateRetry"_s)->isVisible());
        QVERIFY(!wizard.currentPage()->isComplete());
        QVERIFY(!wizard.button(QWizard::CommitButton)->isEnabled());
        // Only the partial download remains in the cache, e.g. qls-wav-1.0.1.0.tar.gz.part.
        QCOMPARE(QDir(tmp->filePath(u"cache"_s)).entryList(QDir::Files),
                 QStringList{u"qls-wav-"_s + kNew + u".tar.gz.part"_s});
        QCOMPARE(ReadFile(prefix + u"/share/qls-wav/version"_s), QByteArray("old"));
        QVERIFY(host->restarts.isEmpty());

        // Fixed on the server: "Try again" gets the right file.
        server->Set(u"/qls-wav.tar.gz"_s, archive);
        child<QPushButton>(&wizard, u"UpdateRetry"_s)->click();
        QTRY_VERIFY_WITH_TIMEOUT(wizard.currentPage()->isComplete(), 10000);
    }

    void buildFolderOffersTheFolder()
    {
        // Build-folder installs get the verified archive offered in the cache folder: no restart
        // and no change to the prefix.
        TUpdateWizard wizard(info(archive), options(TInstallKind::BuildFolder));
        wizard.show();
        QVERIFY(child<QLabel>(&wizard, u"UpdateIntroText"_s)->text().contains(u"build folder"_s));
        wizard.next();
        QTRY_VERIFY_WITH_TIMEOUT(wizard.currentPage()->isComplete(), 10000);
        wizard.next();
        QCOMPARE(wizard.currentId(), int(TUpdateWizard::InstallPage));
        auto* open = child<QPushButton>(&wizard, u"UpdateOpenFolder"_s);
        QVERIFY(open->isVisible());
        open->click();
        QCOMPARE(host->explored, QStringList{tmp->filePath(u"cache"_s)});
        QVERIFY(host->restarts.isEmpty());
        QCOMPARE(ReadFile(prefix + u"/share/qls-wav/version"_s), QByteArray("old"));
    }

    void noPackageForThisInstall()
    {
        // A .deb install, but the release carries only the archive.
        TUpdateWizard wizard(info(archive), options(TInstallKind::Package));
        wizard.show();
        // No package kind matches the release, so the wizard shows the no-package label and cannot
        // advance.
        QVERIFY(wizard.PackageKind().isEmpty());
        QVERIFY(child<QLabel>(&wizard, u"UpdateNoPackage"_s)->isVisible());
        QVERIFY(!wizard.button(QWizard::NextButton)->isEnabled());
    }

    // The main window's notice, fed by the real checker from a loopback server.
    void noticeFromTheChecker_data()
    {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<bool>("goodSignature");
        QTest::addColumn<QString>("panel");
        // Rows: newer and well signed gives the offer; the same version, or a newer one signed
        // with another key, gives the "current" text.
        QTest::newRow("newer") << kNew << true << u"Click && get update: ver."_s + kNew;
        QTest::newRow("same") << u"1.0.0.2"_s << true << u"It's current ver. of QLS-WAV micro"_s;
        QTest::newRow("newer, badly signed")
            << kNew << false << u"It's current ver. of QLS-WAV micro"_s;
    }
    void noticeFromTheChecker()
    {
        QFETCH(QString, latest);
        QFETCH(bool, goodSignature);
        QFETCH(QString, panel);
        const TTestSigningKey key;
        const QByteArray json =
            InfoJson(latest, {{u"tar.gz"_s, PackageEntry(u"qls-wav.tar.gz"_s, archive)}});
        server->Set(u"/update.json"_s, json);
        // The bad case signs with a separate TTestSigningKey whose signature must not pass the
        // checker's public key check.
        server->Set(u"/update.json.sig"_s,
                    goodSignature ? key.Sign(json) : TTestSigningKey().Sign(json));

        THttpUpdateChecker::Settings s;
        s.url = server->Url(u"/update.json"_s);
        s.publicKey = key.publicKey;
        s.currentVersion = u"1.0.0.2"_s;
        TForm1::Options o;
        o.updateChecker = std::make_shared<THttpUpdateChecker>(s);
        auto form = std::make_unique<TForm1>(o);
        form->show();
        QTRY_COMPARE_WITH_TIMEOUT(form->PanelText(2), panel, 10000);
        QToolButton* p2 = form->StatusPanel(2);
        // Bold marks the offer, only for a newer, well-signed release.
        QCOMPARE(p2->font().bold(), latest == kNew && goodSignature);
        // Shown again: asked once per run.
        form->hide();
        form->show();
        QCoreApplication::processEvents();
        // Hiding and showing the form again issued no second request.
        QCOMPARE(server->Count(u"/update.json"_s), 1);

        p2->click();
        // An offering panel opens the wizard; otherwise the click records one folder opening in
        // the host and creates no wizard.
        if (p2->font().bold()) {
            QVERIFY(p2->styleSheet().contains(u"#2244ff"_s));
            auto* wizard = form->findChild<TUpdateWizard*>();
            QVERIFY(wizard);
            QVERIFY(wizard->isVisible());
            QCOMPARE(wizard->windowTitle(), u"QLS-WAV update"_s);
            // A second click brings the same wizard forward.
            p2->click();
            QCOMPARE(form->findChildren<TUpdateWizard*>().size(), 1);
            wizard->reject();
        } else {
            QCOMPARE(host->explored.size(), 1);
            QVERIFY(!form->findChild<TUpdateWizard*>());
        }
    }
};

QTEST_MAIN(TestUpdateWizard)
#include "tst_update_wizard.moc"
