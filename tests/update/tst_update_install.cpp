#include "update/TUpdateInstaller.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// Creates missing parent folders; the owner-execute bit is added after the data is written and the
// file closed. A failed open returns only from this helper.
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

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An install folder as the release archive holds it.
void MakeInstall(const QString& prefix, const QByteArray& program, bool marked = true)
{
    // The script and the version file hold the same text, so tests can tell which install occupies
    // a folder.
    WriteFile(prefix + u"/bin/qls-wav"_s, "#!/bin/sh\necho " + program + "\n", true);
    WriteFile(prefix + u"/share/qls-wav/version"_s, program);
    // Without the marker file the folder is a plain folder, not an install prefix, to Detect and
    // the installer.
    if (marked)
        WriteFile(prefix + u'/' + TUpdateInstaller::PrefixMarker(), "tar.gz\n");
}

// -C makes entries relative to folder; an entry of "." archives the folder's content without a
// top-level folder.
void Tar(const QString& archive, const QString& folder, const QString& entry)
{
    QProcess tar;
    tar.start(u"tar"_s, {u"-czf"_s, archive, u"-C"_s, folder, entry});
    // A tar that runs past 10 s or exits nonzero fails the test.
    QVERIFY(tar.waitForFinished(10000));
    QCOMPARE(tar.exitCode(), 0);
}

struct Outcome
{
    bool ended = false;
    QString program;
    QStringList arguments;
    QString error;
};

// The wait sits in a lambda because the macro's bare return on timeout cannot appear in a function
// returning Outcome.
Outcome Run(TUpdateInstaller& installer, const QString& file)
{
    Outcome o;
    installer.OnInstalled = [&](const QString& p, const QStringList& a) {
        o.program = p;
        o.arguments = a;
        o.ended = true;
    };
    installer.OnFailed = [&](const QString& e) {
        o.error = e;
        o.ended = true;
    };
    installer.Install(file);
    [&] { QTRY_VERIFY_WITH_TIMEOUT(o.ended, 15000); }();
    return o;
}
} // namespace

class TestUpdateInstall : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> tmp;
    QString prefix;

private Q_SLOTS:
    void init()
    {
        tmp = std::make_unique<QTemporaryDir>();
        // The prefix sits inside apps so tests can list its siblings there, such as the kept old
        // install.
        prefix = tmp->filePath(u"apps/qls"_s);
        MakeInstall(prefix, "old");
    }

    void detect_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expectedPrefix");
        // Rows: a marked prefix is a user prefix; an executable below a folder holding
        // CMakeCache.txt is a build folder with that folder as prefix; an unmarked prefix and a
        // marker beside an executable not under bin are both unknown.
        QTest::newRow("marked prefix")
            << u"prefix"_s << int(TInstallKind::UserPrefix) << u"apps/qls"_s;
        QTest::newRow("build folder") << u"build"_s << int(TInstallKind::BuildFolder) << u"build"_s;
        QTest::newRow("unmarked prefix") << u"unmarked"_s << int(TInstallKind::Unknown) << u""_s;
        QTest::newRow("not under bin") << u"loose"_s << int(TInstallKind::Unknown) << u""_s;
    }
    void detect()
    {
        QFETCH(QString, layout);
        QFETCH(int, kind);
        QFETCH(QString, expectedPrefix);
        QString exe = prefix + u"/bin/qls-wav"_s;
        if (layout == u"build"_s) {
            // The cache file sits two levels above the executable's own folder.
            WriteFile(tmp->filePath(u"build/CMakeCache.txt"_s), "");
            exe = tmp->filePath(u"build/src/app/qls-wav"_s);
            WriteFile(exe, "", true);
        } else if (layout == u"unmarked"_s) {
            MakeInstall(tmp->filePath(u"plain"_s), "x", false);
            exe = tmp->filePath(u"plain/bin/qls-wav"_s);
        } else if (layout == u"loose"_s) {
            exe = tmp->filePath(u"loose/qls-wav"_s);
            WriteFile(exe, "", true);
            WriteFile(tmp->filePath(u"loose/"_s) + TUpdateInstaller::PrefixMarker(), "");
        }
        const TInstallation where = TUpdateInstaller::Detect(exe);
        QCOMPARE(int(where.kind), kind);
        QCOMPARE(where.prefix,
                 expectedPrefix.isEmpty() ? QString() : tmp->filePath(expectedPrefix));
        // Every case reports the canonical executable path, even when the kind is unknown.
        QCOMPARE(where.executable, QFileInfo(exe).canonicalFilePath());
        // Only a user prefix has a package kind in these rows.
        QCOMPARE(TUpdateInstaller::PackageKind(where.kind).isEmpty(),
                 kind != int(TInstallKind::UserPrefix));
    }

    void userPrefixSwitchesByRenaming_data()
    {
        QTest::addColumn<bool>("topFolder");
        QTest::addColumn<bool>("leftovers");
        QTest::newRow("archive with a top folder") << true << false;
        QTest::newRow("archive of the folder's content") << false << false;
        QTest::newRow("leftovers of an earlier attempt") << true << true;
    }
    void userPrefixSwitchesByRenaming()
    {
        QFETCH(bool, topFolder);
        QFETCH(bool, leftovers);
        MakeInstall(tmp->filePath(u"src/qls-wav-1.0.1.0"_s), "new");
        const QString archive = tmp->filePath(u"new.tar.gz"_s);
        if (topFolder)
            Tar(archive, tmp->filePath(u"src"_s), u"qls-wav-1.0.1.0"_s);
        else
            Tar(archive, tmp->filePath(u"src/qls-wav-1.0.1.0"_s), u"."_s);
        if (leftovers) {
            // Leftovers: an old-suffixed folder already holding another install and a new-suffixed
            // folder with junk. Afterwards the old folder must hold this test's "old" install and
            // the new one must be gone.
            MakeInstall(prefix + TUpdateInstaller::OldSuffix(), "older");
            WriteFile(prefix + TUpdateInstaller::NewSuffix() + u"/junk"_s, "junk");
        }

        TUpdateInstaller installer(TUpdateInstaller::Detect(prefix + u"/bin/qls-wav"_s));
        const Outcome o = Run(installer, archive);
        QVERIFY2(o.error.isEmpty(), qPrintable(o.error));
        QCOMPARE(o.program, QFileInfo(prefix + u"/bin/qls-wav"_s).canonicalFilePath());
        // The installer asks to start the prefix's executable with only the after-update option.
        QCOMPARE(o.arguments, QStringList{TUpdateInstaller::AfterUpdateOption()});
        QCOMPARE(ReadFile(prefix + u"/share/qls-wav/version"_s), QByteArray("new"));
        QVERIFY(QFileInfo(o.program).isExecutable());
        // The old install is kept until the new one starts, and nothing else is left.
        const QString old = prefix + TUpdateInstaller::OldSuffix();
        QCOMPARE(ReadFile(old + u"/share/qls-wav/version"_s), QByteArray("old"));
        QVERIFY(!QFileInfo::exists(prefix + TUpdateInstaller::NewSuffix()));
        QCOMPARE(QDir(tmp->filePath(u"apps"_s)).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 (QStringList{u"qls"_s, u"qls.qls-wav-old"_s}));

        // The new program's start removes it.
        QVERIFY(TUpdateInstaller::RemovePreviousInstall(o.program));
        QVERIFY(!QFileInfo::exists(old));
        // Once the old folder is gone, a second call has nothing to remove and reports false.
        QVERIFY(!TUpdateInstaller::RemovePreviousInstall(o.program));
    }

    void badArchiveLeavesInstallAlone_data()
    {
        QTest::addColumn<QString>("content");
        QTest::newRow("not an archive") << u"garbage"_s;
        QTest::newRow("no install folder inside") << u"unmarked"_s;
    }
    void badArchiveLeavesInstallAlone()
    {
        QFETCH(QString, content);
        const QString archive = tmp->filePath(u"bad.tar.gz"_s);
        // Either bytes that are not gzip, or a valid archive whose only folder lacks the marker.
        if (content == u"garbage"_s) {
            WriteFile(archive, "this is not gzip");
        } else {
            MakeInstall(tmp->filePath(u"src/x"_s), "new", false);
            Tar(archive, tmp->filePath(u"src"_s), u"x"_s);
        }
        TUpdateInstaller installer(TUpdateInstaller::Detect(prefix + u"/bin/qls-wav"_s));
        const Outcome o = Run(installer, archive);
        QVERIFY(o.program.isEmpty());
        QVERIFY(!o.error.isEmpty());
        QCOMPARE(ReadFile(prefix + u"/share/qls-wav/version"_s), QByteArray("old"));
        // A failed install leaves neither an old nor a new folder beside the prefix.
        QCOMPARE(QDir(tmp->filePath(u"apps"_s)).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList{u"qls"_s});
    }

    void oldFolderWithoutMarkerIsNotRemoved()
    {
        // A folder with the old suffix but no marker must be left in place and reported as not
        // removed.
        WriteFile(prefix + TUpdateInstaller::OldSuffix() + u"/bin/qls-wav"_s, "mine", true);
        QVERIFY(!TUpdateInstaller::RemovePreviousInstall(prefix + u"/bin/qls-wav"_s));
        QVERIFY(QFileInfo::exists(prefix + TUpdateInstaller::OldSuffix() + u"/bin/qls-wav"_s));
    }

    void packageGoesToTheSystemInstaller_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::newRow("installed") << 0;
        QTest::newRow("refused") << 100;
    }
    void packageGoesToTheSystemInstaller()
    {
        QFETCH(int, exitCode);
        // Stands in for the privileged installer: records its arguments.
        const QString tool = tmp->filePath(u"installer.sh"_s);
        const QString log = tmp->filePath(u"installer.log"_s);
        // The script writes its arguments to the log and exits with the row's code.
        WriteFile(tool,
                  "#!/bin/sh\necho \"$@\" > '" + log.toUtf8() + "'\nexit " +
                      QByteArray::number(exitCode) + "\n",
                  true);
        const QString deb = tmp->filePath(u"qls-wav-1.0.1.0.deb"_s);
        // Only the path reaches the command; the script never reads this file.
        WriteFile(deb, "!<arch>\n");
        TInstallation where;
        where.kind = TInstallKind::Package;
        where.executable = u"/usr/bin/qls-wav"_s;
        TUpdateInstaller installer(where);
        // The first element is run and the remaining ones precede the file path, as the log line
        // below shows.
        installer.PackageCommand = {tool, u"apt-get"_s, u"install"_s, u"-y"_s};
        const Outcome o = Run(installer, deb);
        QCOMPARE(ReadFile(log), "apt-get install -y " + deb.toUtf8() + "\n");
        if (exitCode == 0) {
            // On success the program to start is the installation's own executable.
            QCOMPARE(o.program, u"/usr/bin/qls-wav"_s);
        } else {
            QVERIFY(o.program.isEmpty());
            // A nonzero exit is reported with its code in the error text.
            QVERIFY2(o.error.contains(u"code 100"_s), qPrintable(o.error));
        }
    }
};

QTEST_GUILESS_MAIN(TestUpdateInstall)
#include "tst_update_install.moc"
