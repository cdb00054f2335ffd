/*
 * Checks TWorkFolder. Its private folder must be readable by the owner only. Unpacking a zip must
 * refuse entries that would land outside the target folder. The carried avrdude launcher must run
 * and list the board's programmer. Copying a file in must replace a symbolic link planted at the
 * target rather than write through it. makeZip builds each test archive with libzip and hands back
 * its bytes.
 */
#include "firmware/TWorkFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <zip.h>

using namespace Qt::StringLiterals;

namespace {
// A zip in memory with the given entries.
QByteArray makeZip(const QList<std::pair<const char*, QByteArray>>& entries)
{
    // libzip writes the archive to a path, so it goes into a temporary folder. That folder is
    // deleted when makeZip returns, after its bytes have been read.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(u"t.zip"_s));
    int err = 0;
    zip_t* z = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, data] : entries) {
        // A last argument of 0 tells libzip not to free the buffer. The data stays owned by
        // entries and must outlive zip_close, which is where libzip reads it.
        zip_source_t* s = zip_source_buffer(z, data.constData(), zip_uint64_t(data.size()), 0);
        zip_file_add(z, name, s, ZIP_FL_OVERWRITE);
    }
    zip_close(z);
    QFile f(QString::fromLocal8Bit(path));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
} // namespace

class TestWorkFolder : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void privateFolder();
    void unpackRefusesEscapes();
    void carriedLauncherRuns();
    void copyInReplacesLink();
};

void TestWorkFolder::privateFolder()
{
    const QString path = TWorkFolder::Path();
    QVERIFY(!path.isEmpty());
    // Path ends in a slash, as the name appended to it further down shows, so this compares it
    // with the shared temp folder written the same way.
    QVERIFY(path != QDir::tempPath() + u'/');
    struct stat st
    {
    };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Only the owner's bits may be set: read, write and enter for the owner, nothing for group or
    // others.
    QCOMPARE(st.st_mode & 0777, 0700u);
}

void TestWorkFolder::unpackRefusesEscapes()
{
    QTemporaryDir dir;
    QString why;
    QVERIFY(TWorkFolder::Unpack(makeZip({{"a.txt", "A"}, {"sub/b.txt", "B"}}), dir.path(), &why));
    QCOMPARE(QFileInfo(dir.filePath(u"sub/b.txt"_s)).size(), 1);
    // Unpacked into sub, "../escape.txt" would land in dir itself. It must be refused, named in
    // why, and never written.
    QVERIFY(!TWorkFolder::Unpack(makeZip({{"../escape.txt", "X"}}), dir.path() + u"/sub"_s, &why));
    QVERIFY(why.contains(u"escape.txt"_s));
    QVERIFY(!QFileInfo::exists(dir.filePath(u"escape.txt"_s)));
    // Bytes that are not an archive at all also fail.
    QVERIFY(!TWorkFolder::Unpack("not a zip", dir.path(), &why));
}

void TestWorkFolder::carriedLauncherRuns()
{
    const QString tool = TWorkFolder::CarriedAvrDude();
    QVERIFY(QFileInfo(tool).isExecutable());
    QVERIFY(QFileInfo::exists(QFileInfo(tool).absolutePath() + u"/avrdude.conf"_s));
    // The launcher knows the board's own programmer definition.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, {u"-c"_s, u"?"_s});
    QVERIFY(p.waitForFinished(20000));
    QVERIFY2(p.readAll().contains("QLS-FT232R"), "programmer list lacks QLS-FT232R");
    // Asking for "bootloader.HEX" yields a path spelled Bootloader.hex, which must hold data.
    const QString hex = TWorkFolder::SaveCarried(u"bootloader.HEX"_s);
    QVERIFY(hex.endsWith(u"/Bootloader.hex"_s));
    QVERIFY(QFileInfo(hex).size() > 0);
}

void TestWorkFolder::copyInReplacesLink()
{
    QTemporaryDir dir;
    const QString victim = dir.filePath(u"victim"_s);
    // The blank and quotes in the source name check that it is used as it stands.
    const QString source = dir.filePath(u"mine \"x\".hex"_s);
    for (const auto& [path, bytes] :
         {std::pair{victim, QByteArray("keep")}, std::pair{source, QByteArray(":00000001FF\n")}}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const QString target = TWorkFolder::Path() + u"copy-test.hex"_s;
    QFile::remove(target);
    // The target starts out as a link to victim. After CopyIn it must be a plain file holding the
    // copy, and victim must still read "keep".
    QVERIFY(QFile::link(victim, target));
    QString why;
    QCOMPARE(TWorkFolder::CopyIn(source, u"copy-test.hex"_s, &why), target);
    QVERIFY(!QFileInfo(target).isSymLink());
    QFile copy(target);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray(":00000001FF\n"));
    QFile kept(victim);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("keep"));
    // A name leading out of the work folder and a source that does not exist both give an empty
    // path.
    QVERIFY(TWorkFolder::CopyIn(source, u"../out.hex"_s, &why).isEmpty());
    QVERIFY(TWorkFolder::CopyIn(dir.filePath(u"none"_s), u"copy-test.hex"_s, &why).isEmpty());
    QFile::remove(target);
}

QTEST_GUILESS_MAIN(TestWorkFolder)
#include "tst_workfolder.moc"
