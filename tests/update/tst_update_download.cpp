/*
 * Tests TUpdateDownload against a loopback HTTP server that serves a fixed 300000-byte payload at
 * /pkg.tar.gz. Each test function gets a fresh server and temporary cache from init. package()
 * announces a size and SHA-256 taken from the bytes it is given, while the server may be set to
 * serve other bytes. run() installs callbacks, starts the download, waits up to 10 s for a
 * verified or failed report and detaches the callbacks. The cases cover a verified download,
 * mismatching content, resuming after a cut-off, replacing an unusable part file, an already
 * present final file, a silent server and cancelling.
 */
#include "TLoopbackHttpServer.h"
#include "UpdateTestKit.h"
#include "update/TUpdateDownload.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

using namespace Qt::StringLiterals;

namespace {
// Deterministic bytes whose value depends on position, so every run serves the same content; for
// example i=7 gives (917 + 1) & 0xff = 150.
QByteArray Payload(int size)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 131 + i / 7) & 0xff);
    return b;
}

// Yields an empty array when the file cannot be opened, so a comparison against a missing file
// fails instead of aborting the test.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// On a failed open, QVERIFY records the failure and returns only from this helper; the calling
// test goes on and fails on its later checks.
void WriteAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}
} // namespace

class TestUpdateDownload : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TLoopbackHttpServer> server;
    std::unique_ptr<QTemporaryDir> cache;
    // Larger than the 120000-byte cut-off used in interruptedThenResumed, so a cut download really
    // leaves bytes missing.
    const QByteArray payload = Payload(300000);

    // Tests pass the true payload here even when the server is set to other bytes, so the download
    // is judged against an announcement it cannot meet.
    TUpdatePackage package(const QByteArray& announced)
    {
        TUpdatePackage p;
        p.url = server->Url(u"/pkg.tar.gz"_s);
        p.size = announced.size();
        p.sha256 = QCryptographicHash::hash(announced, QCryptographicHash::Sha256);
        return p;
    }

    struct Outcome
    {
        QString verified;
        QString error;
        qint64 lastProgress = -1;
    };
    // The callbacks capture locals by reference, so they are reset before returning and cannot
    // touch this frame later. The wait sits in a lambda because the macro's bare return on timeout
    // cannot appear in a function that returns Outcome; on timeout the test is marked failed and o
    // holds whatever was recorded.
    static Outcome run(TUpdateDownload& d)
    {
        Outcome o;
        bool ended = false;
        d.OnVerified = [&](const QString& p) {
            o.verified = p;
            ended = true;
        };
        d.OnFailed = [&](const QString& e) {
            o.error = e;
            ended = true;
        };
        // Only the received count is kept, so lastProgress is the value from the final progress
        // report.
        d.OnProgress = [&](qint64 received, qint64) { o.lastProgress = received; };
        d.Start();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(ended, 10000); }();
        d.OnVerified = nullptr;
        d.OnFailed = nullptr;
        d.OnProgress = nullptr;
        return o;
    }

private Q_SLOTS:
    // New per test function, so server->requests and files in the cache never carry over between
    // tests.
    void init()
    {
        server = std::make_unique<TLoopbackHttpServer>();
        cache = std::make_unique<QTemporaryDir>();
        server->Set(u"/pkg.tar.gz"_s, payload);
    }
    void cleanup() { server.reset(); }

    void verified()
    {
        const QString folder = cache->filePath(u"cache/updates"_s); // made on demand
        TUpdateDownload d(package(payload), folder, u"qls-wav-1.2.tar.gz"_s);
        const Outcome o = run(d);
        QVERIFY2(o.error.isEmpty(), qPrintable(o.error));
        QCOMPARE(o.verified, QDir(folder).filePath(u"qls-wav-1.2.tar.gz"_s));
        QCOMPARE(ReadAll(o.verified), payload);
        QCOMPARE(o.lastProgress, qint64(payload.size()));
        // After verification the part file must be gone; only the final name remains.
        QVERIFY(!QFile::exists(d.PartPath()));
        // A second start finds the verified file and downloads nothing.
        const int requests = server->requests.size();
        // The same object is started again; an unchanged request count shows the existing verified
        // file was accepted without contacting the server.
        QCOMPARE(run(d).verified, o.verified);
        QCOMPARE(server->requests.size(), requests);
    }

    // Nothing under the final name, the part left for the next attempt.
    void mismatch_data()
    {
        // Rows: one bit flipped at byte 1000 with the size unchanged (hash check), only the first
        // 1000 bytes (too short), and the payload plus four extra bytes (too long).
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<QString>("reason");
        QByteArray flipped = payload;
        flipped[1000] = char(flipped[1000] ^ 1);
        QTest::newRow("sha256") << flipped << u"SHA-256 mismatch"_s;
        QTest::newRow("shorter") << payload.left(1000) << u"size mismatch"_s;
        QTest::newRow("longer") << payload + "tail" << u"more than the announced"_s;
    }
    void mismatch()
    {
        QFETCH(QByteArray, served);
        QFETCH(QString, reason);
        server->Set(u"/pkg.tar.gz"_s, served);
        TUpdateDownload d(package(payload), cache->path(), u"p.tar.gz"_s);
        const Outcome o = run(d);
        QVERIFY(o.verified.isEmpty());
        QVERIFY2(o.error.contains(reason), qPrintable(o.error));
        QVERIFY(!QFile::exists(d.FilePath()));
        QVERIFY(QFile::exists(d.PartPath()));
        // Even when the server sends more, the part never holds more than the announced size.
        QVERIFY(QFileInfo(d.PartPath()).size() <= payload.size());
    }

    void interruptedThenResumed_data()
    {
        QTest::addColumn<bool>("serverResumes");
        QTest::newRow("server sends the rest") << true;
        QTest::newRow("server sends it whole again") << false;
    }
    void interruptedThenResumed()
    {
        QFETCH(bool, serverResumes);
        // The server closes the connection after 120000 bytes, so the first run must fail and keep
        // exactly those bytes as the part.
        server->At(u"/pkg.tar.gz"_s).cutAfter = 120000;
        TUpdateDownload d(package(payload), cache->path(), u"p.tar.gz"_s);
        Outcome o = run(d);
        QVERIFY2(o.error.contains(u"broke off"_s), qPrintable(o.error));
        QCOMPARE(QFileInfo(d.PartPath()).size(), 120000);
        QVERIFY(!QFile::exists(d.FilePath()));

        server->At(u"/pkg.tar.gz"_s).cutAfter = -1;
        // With honourRange false the server ignores the Range header and sends the whole body
        // again; the download must still end with exactly the payload.
        server->At(u"/pkg.tar.gz"_s).honourRange = serverResumes;
        o = run(d);
        QVERIFY2(o.error.isEmpty(), qPrintable(o.error));
        // Requests are recorded as raw text; the resumed request must ask for bytes from the
        // part's size onward.
        QVERIFY(server->requests.last().contains("\r\nRange: bytes=120000-"));
        QCOMPARE(ReadAll(d.FilePath()), payload);
        QVERIFY(!QFile::exists(d.PartPath()));
    }

    void unusablePartReplaced_data()
    {
        QTest::addColumn<QByteArray>("part");
        // A full-size part with wrong bytes has nothing left to fetch and fails the hash; a
        // doubled payload exceeds the announced size. Either must be discarded and fetched whole,
        // so the last request carries no Range header.
        QTest::newRow("full size, wrong content") << QByteArray(payload.size(), 'z');
        QTest::newRow("longer than the package") << payload + payload;
    }
    void unusablePartReplaced()
    {
        QFETCH(QByteArray, part);
        TUpdateDownload d(package(payload), cache->path(), u"p.tar.gz"_s);
        WriteAll(d.PartPath(), part);
        const Outcome o = run(d);
        QVERIFY2(o.error.isEmpty(), qPrintable(o.error));
        QVERIFY(!server->requests.last().contains("Range:"));
        QCOMPARE(ReadAll(d.FilePath()), payload);
    }

    void tamperedFinalFileFetchedAgain()
    {
        TUpdateDownload d(package(payload), cache->path(), u"p.tar.gz"_s);
        // A final file of the right size but wrong content must not be accepted; exactly one
        // request shows it was fetched again.
        WriteAll(d.FilePath(), QByteArray(payload.size(), 'z'));
        const Outcome o = run(d);
        QVERIFY2(o.error.isEmpty(), qPrintable(o.error));
        QCOMPARE(server->Count(u"/pkg.tar.gz"_s), 1);
        QCOMPARE(ReadAll(d.FilePath()), payload);
    }

    void silentServerTimesOut()
    {
        // The server accepts the request but never answers; the 300 ms inactivity timeout makes
        // the failure arrive well inside run's 10 s wait.
        server->At(u"/pkg.tar.gz"_s).hang = true;
        TUpdateDownload d(package(payload), cache->path(), u"p.tar.gz"_s);
        d.SetInactivityTimeout(300);
        const Outcome o = run(d);
        QVERIFY(!o.error.isEmpty());
        QVERIFY(!QFile::exists(d.FilePath()));
    }

    // Starts from a 5000-byte part and cancels once the server has seen the request. processEvents
    // gives any queued report a chance to arrive, and neither callback may fire. The cache must
    // then hold only the part file, unchanged.
    void cancelKeepsOnlyThePart()
    {
        server->At(u"/pkg.tar.gz"_s).hang = true;
        TUpdateDownload d(package(payload), cache->path(), u"p.tar.gz"_s);
        WriteAll(d.PartPath(), payload.left(5000));
        bool ended = false;
        d.OnVerified = [&](const QString&) { ended = true; };
        d.OnFailed = [&](const QString&) { ended = true; };
        d.Start();
        QTRY_COMPARE(server->Count(u"/pkg.tar.gz"_s), 1);
        d.Cancel();
        QVERIFY(!d.Running());
        QCoreApplication::processEvents();
        QVERIFY(!ended);
        QCOMPARE(QDir(cache->path()).entryList(QDir::Files), QStringList{u"p.tar.gz.part"_s});
        QCOMPARE(ReadAll(d.PartPath()), payload.left(5000));
    }
};

// The test class is declared in this .cpp, so its moc output is included here; the generated main
// needs no GUI.
QTEST_GUILESS_MAIN(TestUpdateDownload)
#include "tst_update_download.moc"
