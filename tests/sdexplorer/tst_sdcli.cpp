/*
 * Runs the CLI's ls and get subcommands against a board simulator, named by QLSWAV_BOARD_SIM, that
 * serves the folder tree written by initTestCase. Some tests use a PtyPeer instead, whose
 * slavePath() the CLI uses as its port and whose replies the test writes itself. startBoard
 * launches the simulator and returns the port it prints on its first line, cli runs the CLI on
 * FPort and returns its exit code, and cleanup stops the simulator after each test. The tests
 * check listing order, byte-exact downloads with resume from a .part file, and exit codes 3, 4, 1
 * and 5 for a missing card, a silent board, a refused path and an endless listing.
 */
#include "PtyPeer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Qt::StringLiterals;

// qls-wav-cli ls / get against the virtual board.
class tst_SdCli : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void listsInTreeOrder();
    void listWithoutCard();
    void getByteForByte_data();
    void getByteForByte();
    void getFromSilentBoard();
    void getRefusesUnsendablePath();
    void endlessListingCutOff();

private:
    QString startBoard(const QStringList& args);
    int cli(const QStringList& args, QByteArray* out = nullptr, QByteArray* err = nullptr);

    QTemporaryDir FDir;
    QString FCard;
    QString FPort;
    std::unique_ptr<QProcess> FBoard;
};

// A failing QVERIFY here returns only from put, so the calling test carries on.
static void put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void tst_SdCli::initTestCase()
{
    FCard = FDir.filePath(u"card"_s);
    QByteArray wav;
    // 70000 bytes whose values run 0 to 250 and start again.
    for (int i = 0; i < 70000; ++i)
        wav += char(i % 251);
    put(FCard + u"/b.wav"_s, wav);
    // "one\ntwo\r\n" is 9 bytes, the size the listing must show, and its mixed line ends must
    // arrive unchanged.
    put(FCard + u"/A.TXT"_s, "one\ntwo\r\n");
    put(FCard + u"/zz/Z.WAV"_s, wav.left(10));
    put(FCard + u"/MUSIC/SONG.WAV"_s, wav);
    // An empty file must be listed with size 0.
    put(FCard + u"/MUSIC/NOTE"_s, "");
}

QString tst_SdCli::startBoard(const QStringList& args)
{
    FBoard = std::make_unique<QProcess>();
    FBoard->start(qEnvironmentVariable("QLSWAV_BOARD_SIM"), args);
    // An empty port means the simulator failed to start or print, and every test checks for it.
    if (!FBoard->waitForStarted(5000))
        return {};
    // Waits in steps of up to 5 s until a whole line is there, and stops when a wait brings
    // nothing.
    while (!FBoard->canReadLine() && FBoard->waitForReadyRead(5000)) {
    }
    return QString::fromLocal8Bit(FBoard->readLine()).trimmed();
}

void tst_SdCli::cleanup()
{
    if (FBoard) {
        FBoard->terminate();
        // The simulator gets 3 s to end; the pointer is reset either way, ready for the next
        // startBoard.
        FBoard->waitForFinished(3000);
    }
    FBoard.reset();
}

int tst_SdCli::cli(const QStringList& args, QByteArray* out, QByteArray* err)
{
    QProcess p;
    // --port always comes first, ahead of the subcommand.
    p.start(QStringLiteral(QLSWAV_CLI), QStringList{u"--port"_s, FPort} + args);
    // After 20 s, or on a crash, -1 is returned.
    if (!p.waitForFinished(20000))
        return -1;
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void tst_SdCli::listsInTreeOrder()
{
    FPort = startBoard({u"--card"_s, FCard});
    QVERIFY(!FPort.isEmpty());
    QByteArray out;
    QCOMPARE(cli({u"ls"_s}, &out), 0);
    // Within each folder, subfolders come before files, and each line is path, tab, size.
    QCOMPARE(out, QByteArray("/MUSIC/NOTE\t0\n/MUSIC/SONG.WAV\t70000\n/zz/Z.WAV\t10\n"
                             "/A.TXT\t9\n/b.wav\t70000\n"));
}

void tst_SdCli::listWithoutCard()
{
    FPort = startBoard({});
    QVERIFY(!FPort.isEmpty());
    QByteArray err;
    // Without --card the CLI exits with 3 and says so on stderr.
    QCOMPARE(cli({u"ls"_s}, nullptr, &err), 3);
    QVERIFY(err.contains("SD card missing"));
}

void tst_SdCli::getByteForByte_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("petit");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<int>("part"); // bytes of NAME.part left by an earlier run
    QTest::newRow("normal, folder") << u"/MUSIC/SONG.WAV"_s << false << u"SONG.WAV"_s << 0;
    QTest::newRow("lower case saved upper") << u"/b.wav"_s << false << u"B.WAV"_s << 0;
    QTest::newRow("petit") << u"/A.TXT"_s << true << u"A.TXT"_s << 0;
    // 30000 of the 70000 bytes are already there before the run.
    QTest::newRow("resumes a part") << u"/MUSIC/SONG.WAV"_s << false << u"SONG.WAV"_s << 30000;
    // A 1-byte part of /b.wav sits under the upper-case name B.WAV.part.
    QTest::newRow("resumes, path in lower case") << u"/b.wav"_s << false << u"B.WAV"_s << 1;
}

void tst_SdCli::getByteForByte()
{
    QFETCH(QString, path);
    QFETCH(bool, petit);
    QFETCH(QString, saved);
    QFETCH(int, part);
    FPort = startBoard({u"--card"_s, FCard});
    QVERIFY(!FPort.isEmpty());
    QTemporaryDir rx;
    if (part > 0) {
        QFile card(FCard + path);
        QVERIFY(card.open(QIODevice::ReadOnly));
        // The part holds the first bytes of the real file, so the finished file must still match
        // byte for byte.
        put(rx.filePath(saved + u".part"_s), card.read(part));
    }
    QStringList args{u"get"_s, path, u"-o"_s, rx.path()};
    if (petit)
        args << u"--petit"_s;
    QByteArray err;
    QCOMPARE(cli(args, nullptr, &err), 0);
    QVERIFY2(err.contains(petit ? "PetitFS read OK" : "File received OK"), err.constData());
    // "resuming from N bytes" appears only when a part was there.
    QCOMPARE(err.contains("resuming from " + QByteArray::number(part) + " bytes"), part > 0);
    QFile got(rx.filePath(saved));
    QFile want(FCard + path);
    QVERIFY(got.open(QIODevice::ReadOnly) && want.open(QIODevice::ReadOnly));
    QCOMPARE(got.readAll(), want.readAll());
    // Only the finished file remains, and no .part file is left behind.
    QCOMPARE(QDir(rx.path()).entryList(QDir::Files), QStringList{saved});
}

void tst_SdCli::getFromSilentBoard()
{
    // The simulator stops answering after 1000 bytes.
    FPort = startBoard({u"--card"_s, FCard, u"--break-after"_s, u"1000"_s});
    QVERIFY(!FPort.isEmpty());
    QTemporaryDir rx;
    // Exit code 4 keeps the partial download as B.WAV.part of exactly 1000 bytes, the kind of part
    // file getByteForByte resumes from.
    QCOMPARE(cli({u"get"_s, u"/b.wav"_s, u"-o"_s, rx.path()}), 4);
    QCOMPARE(QDir(rx.path()).entryList(QDir::Files), QStringList{u"B.WAV.part"_s});
    QCOMPARE(QFileInfo(rx.filePath(u"B.WAV.part"_s)).size(), 1000);
}

void tst_SdCli::getRefusesUnsendablePath()
{
    PtyPeer peer;
    FPort = peer.slavePath();
    QTemporaryDir rx;
    QByteArray err;
    // A path with a comma is refused with exit 1 before the CLI writes anything to the port, as
    // the empty take() shows.
    QCOMPARE(cli({u"get"_s, u"/A,B.TXT"_s, u"-o"_s, rx.path()}, nullptr, &err), 1);
    QVERIFY2(err.contains("comma"), err.constData());
    QCOMPARE(peer.take(), QByteArray());
}

// A board that lists without end: ls stops at the entry cap with a message.
void tst_SdCli::endlessListingCutOff()
{
    PtyPeer peer;
    QProcess p;
    p.start(QStringLiteral(QLSWAV_CLI), {u"--port"_s, peer.slavePath(), u"ls"_s});
    // Waits for the CLI's list command and then answers with the list header.
    QVERIFY(peer.waitFor("AT+LIST\r", 5000));
    peer.write("+LIST:\r\n");
    QDeadlineTimer deadline(90000);
    // i runs across chunks, so the first chunk holds T0 to T499 and the next one T500 onward,
    // until the CLI exits or 90 s pass.
    for (int i = 0; p.state() != QProcess::NotRunning && !deadline.hasExpired();) {
        QByteArray chunk;
        for (int k = 0; k < 500; ++k, ++i)
            chunk += "/F/T" + QByteArray::number(i) + ".WAV,1\r\n";
        peer.write(chunk);
        // Drops whatever the CLI sent so it does not pile up.
        peer.take();
        QCoreApplication::processEvents();
    }
    QCOMPARE(p.state(), QProcess::NotRunning);
    // Exit code 5 means the listing was cut off, and stdout still holds the entries read so far,
    // the first as "/F/T0.WAV", tab, 1.
    QCOMPARE(p.exitCode(), 5);
    QVERIFY(p.readAllStandardError().contains("cut off"));
    QVERIFY(p.readAllStandardOutput().startsWith("/F/T0.WAV\t1\n"));
}

QTEST_GUILESS_MAIN(tst_SdCli)
#include "tst_sdcli.moc"
