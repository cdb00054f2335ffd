/*
 * End-to-end uploads against a virtual board, run as a separate program named by QLSWAV_BOARD_SIM.
 * Some go through TRvBootload in this process and some through the command-line program whose path
 * is built in as QLSWAV_CLI. Board starts the simulator with its options, reads the port path from
 * its first output line and stops it on destruction. With --bls-out the simulator writes the pages
 * it received to a file, which the tests compare with the image padded with 0xFF to 128-byte
 * pages. initTestCase fails the run early when the simulator variable is empty.
 */
#include "BootRecorder.h"
#include "bootload/TRvBootload.h"
#include "firmware/TmxStorage.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// The virtual board in a process of its own; its port is the first line it prints.
class Board
{
public:
    // Waits up to 5 s for the start, then up to 5 s for each chunk of output until a whole line is
    // there. If the simulator never starts or prints, readLine gives nothing, path() is empty, and
    // the tests check for that.
    explicit Board(const QStringList& args)
    {
        FProc.setProgram(qEnvironmentVariable("QLSWAV_BOARD_SIM"));
        FProc.setArguments(args);
        FProc.setProcessChannelMode(QProcess::SeparateChannels);
        FProc.start();
        if (FProc.waitForStarted(5000))
            while (!FProc.canReadLine() && FProc.waitForReadyRead(5000)) {
            }
        FPath = QString::fromLocal8Bit(FProc.readLine().trimmed());
    }
    ~Board()
    {
        // Asks the simulator to end and kills it if it has not finished within 3 s, so no board
        // outlives its test.
        FProc.terminate();
        if (!FProc.waitForFinished(3000))
            FProc.kill();
    }
    QString path() const { return FPath; }
    bool running() { return FProc.state() == QProcess::Running; }

private:
    QProcess FProc;
    QString FPath;
};

// The firmware that TmxStorage carries under QLS-WAV.bin serves as a real-sized image.
QByteArray carriedFirmware()
{
    TmxStorage store;
    return store.ItemByName(u"QLS-WAV.bin"_s)->GetAsStream()->readAll();
}

struct CliRun
{
    int code = -1;
    QStringList out;
    QString err;
};

// Runs the tool to completion within 30 s. On a timeout, code stays -1 and the output stays empty,
// which fails any expected code. stdout is split into its non-empty lines.
CliRun cli(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral(QLSWAV_CLI), args);
    CliRun r;
    if (!p.waitForFinished(30000))
        return r;
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}
} // namespace

class TstUploadBoard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void carriedFirmwareReachesTheBoard_data();
    void carriedFirmwareReachesTheBoard();
    void hangUpDuringTransfer();
    void cliCheckBls();
    void cliUpload_data();
    void cliUpload();
};

void TstUploadBoard::initTestCase()
{
    QVERIFY2(!qEnvironmentVariable("QLSWAV_BOARD_SIM").isEmpty(), "QLSWAV_BOARD_SIM not set");
}

void TstUploadBoard::carriedFirmwareReachesTheBoard_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("plain") << QStringList();
    // The same transfer must also succeed under the simulator's pacing, lost-request and noise
    // options.
    QTest::newRow("paced, lost requests, noise")
        << QStringList{u"--baud"_s,      u"115200"_s,    u"--bls-lose-pages"_s,    u"3"_s,
                       u"--bls-noise"_s, u"boot 1.0 "_s, u"--bls-page-delay-us"_s, u"500"_s};
}

void TstUploadBoard::carriedFirmwareReachesTheBoard()
{
    QFETCH(QStringList, options);
    QTemporaryDir dir;
    const QString out = dir.filePath(u"pages.bin"_s);
    // The simulator puts the pages it received into pages.bin inside the temporary directory.
    Board board(options + QStringList{u"--bls-out"_s, out});
    QVERIFY(!board.path().isEmpty());

    const QByteArray fw = carriedFirmware();
    TRvBootload b;
    BootRecorder rec(b);
    b.ComPort = board.path();
    b.Baudrate = u"115200"_s;
    b.SetOwnerHeader(u"!,*,&,128,0x7C00,"_s);
    b.SetWsadBIN(fw);
    b.UploadBIN();
    // The wait allows 20 s, because the carried firmware takes many pages.
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 20000);
    QCOMPARE(rec.events.last(), u"end 2 0"_s);
    QVERIFY(rec.events.contains(u"ok"_s));
    QVERIFY(rec.events.contains(u"progress 100"_s));

    // For a 1000-byte image, (1000 + 127) / 128 * 128 = 1024, so the board's file must hold the
    // image followed by 24 bytes of 0xFF.
    const qsizetype padded = (fw.size() + 127) / 128 * 128;
    QVERIFY(rec.events.contains(u"start %1"_s.arg(padded)));
    // The file appears only after the transfer, so the test polls for it.
    QTRY_VERIFY(QFile::exists(out));
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), fw + QByteArray(padded - fw.size(), '\xFF'));
}

void TstUploadBoard::hangUpDuringTransfer()
{
    // "?", the 34-byte reply, then a handful of page requests.
    Board board({u"--hangup-after"_s, u"40"_s});
    TRvBootload b;
    BootRecorder rec(b);
    b.ComPort = board.path();
    b.SetOwnerHeader(u"!,*,&,128,0x7C00,"_s);
    b.SetWsadBIN(carriedFirmware());
    b.UploadBIN();
    // The hang-up must end the run with status -1 and a port error carrying a positive error
    // number, after progress reached 2 %.
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 8000);
    QCOMPARE(rec.endStatus, -1);
    QVERIFY(!rec.events.contains(u"ok"_s));
    QVERIFY2(rec.events.contains(u"progress 2"_s), qPrintable(rec.events.join(u'|')));
    QVERIFY2(rec.lastText.startsWith(u"Port %1 error # "_s.arg(board.path())),
             qPrintable(rec.lastText));
    QVERIFY(rec.lastCode > 0);
}

void TstUploadBoard::cliCheckBls()
{
    Board board({u"--bls-target"_s, u"ATMEGA328P"_s});
    const CliRun r = cli({u"--port"_s, board.path(), u"check-bls"_s});
    QCOMPARE(r.code, 0);
    // The tool prints one key=value line per field of the information reply, in this order.
    QCOMPARE(r.out,
             (QStringList{u"page_size=64"_s, u"address=0x7C00"_s, u"microcontroller=ATMEGA328P"_s,
                          u"f_cpu=24000000"_s, u"version=1"_s}));
}

void TstUploadBoard::cliUpload_data()
{
    QTest::addColumn<QStringList>("boardOptions");
    QTest::addColumn<QString>("image"); // "" the carried one, else a file (see below)
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("stderrHas");
    // Exit codes by row: 0 for a finished upload, 1 for a file kind refused without --raw, 2 for a
    // port that cannot open, and 3 for a refused image or target.
    QTest::newRow("carried firmware") << QStringList() << QString() << 0 << u"Upload OK"_s;
    QTest::newRow("hex file") << QStringList() << u"hex"_s << 0 << u"Upload OK"_s;
    QTest::newRow("wrong target") << QStringList{u"--bls-target"_s, u"atmega8"_s} << QString() << 3
                                  << u"Bad target microcontroller: ATmega8"_s;
    QTest::newRow("no port") << QStringList() << u"noport"_s << 2
                             << u"Port /dev/qlswav-none error # "_s;
    QTest::newRow("bad hex file") << QStringList() << u"badhex"_s << 3
                                  << u"image.hex: Intel HEX rejected - line 2: wrong checksum"_s;
    // Refused before the port is touched: the port does not even exist.
    QTest::newRow("empty image") << QStringList() << u"empty"_s << 3
                                 << u"image.bin: the image is empty, nothing to upload"_s;
    QTest::newRow("other kind refused")
        << QStringList() << u"txt"_s << 1 << u"image.txt: neither .hex nor .bin; give --raw"_s;
    QTest::newRow("other kind sent raw") << QStringList() << u"rawtxt"_s << 0 << u"Upload OK"_s;
}

void TstUploadBoard::cliUpload()
{
    QFETCH(QStringList, boardOptions);
    QFETCH(QString, image);
    QFETCH(int, code);
    QFETCH(QString, stderrHas);
    QTemporaryDir dir;
    const QString out = dir.filePath(u"pages.bin"_s);
    Board board(boardOptions + QStringList{u"--bls-out"_s, out});
    // The empty and txt rows also name the missing port, so their expected messages show that the
    // image is judged before any open.
    const bool noPort = image == u"noport"_s || image == u"empty"_s || image == u"txt"_s;
    QStringList args{u"--port"_s, noPort ? u"/dev/qlswav-none"_s : board.path(), u"upload"_s};
    QByteArray expected = carriedFirmware();
    const QMap<QString, QByteArray> files{
        {u"hex"_s, ":0400000001020304F2\r\n:00000001FF\r\n"},
        {u"badhex"_s, ":020000000102FB\r\n:0200020003040F\r\n:00000001FF\r\n"},
        {u"empty"_s, ""},
        {u"txt"_s, "\x01\x02\x03\x04"},
        {u"rawtxt"_s, "\x01\x02\x03\x04"}};
    if (files.contains(image)) {
        // The empty row is named .bin, the txt and rawtxt rows .txt and the rest .hex, so the tool
        // picks the kind from the suffix.
        const QString file = dir.filePath(image == u"empty"_s        ? u"image.bin"_s
                                          : image.endsWith(u"txt"_s) ? u"image.txt"_s
                                                                     : u"image.hex"_s);
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(files.value(image));
        f.close();
        if (image == u"rawtxt"_s)
            args << u"--raw"_s;
        args << file;
        // Every file row replaces the carried firmware as the expected start of the board's pages;
        // the rows that succeed hold 01 02 03 04.
        expected = QByteArray("\x01\x02\x03\x04", 4);
    }
    const CliRun r = cli(args);
    QVERIFY2(r.err.contains(stderrHas), qPrintable(r.err));
    QCOMPARE(r.code, code);
    // Only successes read the board's file: it must hold whole 128-byte pages that begin with the
    // expected bytes.
    if (code == 0) {
        QTRY_VERIFY(QFile::exists(out));
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray pages = f.readAll();
        QCOMPARE(pages.size() % 128, 0);
        QCOMPARE(pages.left(expected.size()), expected);
    }
}

QTEST_GUILESS_MAIN(TstUploadBoard)
#include "tst_upload_board.moc"
