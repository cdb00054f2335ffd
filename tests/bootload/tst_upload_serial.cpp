/*
 * Drives TRvBootload, and in one case TUploadThread, against BlsPeer, a scripted bootloader
 * reached through a serial port path. Its Script fields shape the replies, and it logs everything
 * written to it and each page frame. BootRecorder turns the loader's notices into event strings
 * such as info, start N, progress P, ok and end A S, which the tests compare along with the bytes
 * the peer saw. FaultyPort wraps the real serial device to count opens, fail one page write or
 * count low-latency requests, and SetPortFactory installs it. Timed cases bound how long each wait
 * lasts.
 */
#include "BlsPeer.h"
#include "BootRecorder.h"
#include "RecordingHost.h"
#include "base/HostServices.h"
#include "base/TNoticeChannel.h"
#include "bootload/TRvBootload.h"
#include "gui/TGuardedWidget.h"
#include "serial/TSerialPortDevice.h"

#include <QElapsedTimer>
#include <QTest>
#include <cerrno>
#include <pty.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// The fields fill hinfo, hstart, hstop, hpage and hadr in that order. '!' goes out as the
// information request, '*' and '&' bracket the reply, and 128 and 0x7C00 give the page size and
// the highest address for the image.
const QString PageHeader = u"!,*,&,128,0x7C00,"_s;

// The firmware page's settings.
void configure(TRvBootload& b, const QString& port, bool header = true)
{
    b.ComPort = port;
    b.Baudrate = u"115200"_s;
    b.SoftRSTCommand = u"AT+RST?"_s;
    // With header false, the owner header stays as it was, so a case can set its own header or
    // none.
    if (header)
        b.SetOwnerHeader(PageHeader);
}

// The bytes follow i * 7 + 3 modulo 256, so pages differ from one another and a repeated or
// shifted page fails the frame compare.
QByteArray image(int size)
{
    QByteArray img;
    for (int i = 0; i < size; ++i)
        img.append(static_cast<char>(i * 7 + 3));
    return img;
}

// The real port with faults on demand: a write of the given frame fails.
class FaultyPort : public ISerialPort
{
public:
    // failFrame is the 1-based number of the page write that fails; opens counts every open
    // attempt over all ports the factory makes.
    FaultyPort(int failFrame, std::atomic<int>* opens) : FFailFrame(failFrame), FOpens(opens) {}
    bool open(const QString& n) override
    {
        ++*FOpens;
        return FIn.open(n);
    }
    void close() override { FIn.close(); }
    bool isOpen() const override { return FIn.isOpen(); }
    bool configure(int b, int d, char p, int s, bool sw, bool hw) override
    {
        return FIn.configure(b, d, p, s, sw, hw);
    }
    void setWriteTimeout(int ms) override { FIn.setWriteTimeout(ms); }
    void purge() override { FIn.purge(); }
    bool canRead(int ms) override { return FIn.canRead(ms); }
    QByteArray readAvailable(int ms) override { return FIn.readAvailable(ms); }
    QByteArray readUntil(char t, int ms) override { return FIn.readUntil(t, ms); }
    QByteArray readCount(int c, int ms) override { return FIn.readCount(c, ms); }
    int readByte(int ms) override { return FIn.readByte(ms); }
    bool canWrite(int ms) override { return FIn.canWrite(ms); }
    qint64 write(const QByteArray& data) override
    {
        // Clearing the injected error on every write means only the failing write reports it.
        FErr = 0;
        // Only writes starting with 0x01, the page frames, are counted. failFrame 2 therefore
        // fails the second page, and 0 never matches, since the count is at least 1 when compared.
        if (data.startsWith('\x01') && ++FFrames == FFailFrame) {
            FErr = EIO;
            // Returning 0 with FErr set makes lastError and lastErrorDesc report EIO rather than
            // the wrapped device's state.
            return 0;
        }
        return FIn.write(data);
    }
    bool checkHealth() override { return FIn.checkHealth(); }
    ModemLines modemLines() override { return FIn.modemLines(); }
    void setDTR(bool a) override { FIn.setDTR(a); }
    void setRTS(bool a) override { FIn.setRTS(a); }
    bool setLowLatency() override
    {
        if (LowLatencyAsked)
            ++*LowLatencyAsked;
        return FIn.setLowLatency();
    }
    // When set, this counts setLowLatency calls; when left null, they go uncounted.
    std::atomic<int>* LowLatencyAsked = nullptr;
    int lastError() const override { return FErr ? FErr : FIn.lastError(); }
    QString lastErrorDesc() const override
    {
        return FErr ? u"Input/output error"_s : FIn.lastErrorDesc();
    }

private:
    TSerialPortDevice FIn;
    int FFailFrame;
    int FFrames = 0;
    int FErr = 0;
    std::atomic<int>* FOpens;
};

} // namespace

class TstUploadSerial : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void uploadPadsToWholePages_data();
    void uploadPadsToWholePages();
    void checkEndsAfterInformation();
    void silentBoardGivesUp();
    void talkingLineGivesUp();
    void badPageSize_data();
    void badPageSize();
    void targetDecision_data();
    void targetDecision();
    void imageReachingTheBls_data();
    void imageReachingTheBls();
    void failedPageWaits_data();
    void failedPageWaits();
    void refusesWhileRunning();
    void stopRequests_data();
    void stopRequests();
    void portThatCannotOpen();
    void failedPageWriteFailsUpload();
    void lowLatencyForTheRun();
    void hangUpFailsAtOnce();
    void lastPageNeedsItsRequest_data();
    void lastPageNeedsItsRequest();
    void closeGuardHoldsOwner();
};

void TstUploadSerial::uploadPadsToWholePages_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("padded");
    QTest::addColumn<QByteArray>("noise");
    QTest::newRow("200 -> 256") << 200 << 256 << QByteArray();
    QTest::newRow("whole pages") << 256 << 256 << QByteArray();
    QTest::newRow("empty image") << 0 << 0 << QByteArray();
    // Talk before the prompt keeps the wait open well past one second.
    QTest::newRow("noise before prompt") << 128 << 128 << QByteArray(300, 'n');
}

void TstUploadSerial::uploadPadsToWholePages()
{
    QFETCH(int, size);
    QFETCH(int, padded);
    QFETCH(QByteArray, noise);
    BlsPeer::Script s;
    s.pageSize = 128; // the header's page size wins over the reply's 64
    s.noise = noise;
    s.baud = noise.isEmpty() ? 0 : 20000; // 150 ms of noise, one byte at a time
    BlsPeer peer(s);
    QVERIFY(peer.ok());

    TRvBootload b;
    BootRecorder rec(b);
    configure(b, peer.path());
    b.SetWsadBIN(image(size));
    b.UploadBIN();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 10000);

    QStringList expected{u"info"_s, u"start %1"_s.arg(padded)};
    // Progress follows each page as bytes sent times 100 over the padded size. 200 bytes pad to
    // 256, giving 50 and then 100; the empty image gives no progress at all.
    for (int p = 128; p <= padded; p += 128)
        expected << u"progress %1"_s.arg(p * 100 / padded);
    expected << u"ok"_s << u"end 2 0"_s;
    QCOMPARE(rec.events, expected);
    QCOMPARE(rec.infos.first().Microcontroller, u"atmega328p"_s);

    const QByteArray sent = peer.received();
    // The peer first sees the reset command ended by CR, then "u" and the "!" information request.
    QVERIFY(sent.startsWith("AT+RST?\ru!"));
    QTRY_VERIFY(peer.gotEnd());
    const QList<QByteArray> frames = peer.frames();
    QCOMPARE(frames.size(), padded / 128);
    // Padding bytes are 0xFF, and each frame is 0x01 followed by one 128-byte page.
    QByteArray expectImage = image(size) + QByteArray(padded - size, '\xFF');
    for (int i = 0; i < frames.size(); ++i) {
        QCOMPARE(frames[i].size(), 129);
        QCOMPARE(frames[i].at(0), '\x01');
        QCOMPARE(frames[i].mid(1), expectImage.mid(i * 128, 128));
    }
    // "w", the frames, and the end byte, nothing else.
    QVERIFY(sent.endsWith(QByteArray(1, '\0')));
    // That is 10 bytes for the reset and requests, 1 for "w", 129 per frame and 1 end byte: for
    // 200 bytes, 10 + 1 + 2 * 129 + 1 = 270.
    QCOMPARE(sent.size(), 10 + 1 + frames.size() * 129 + 1);
}

void TstUploadSerial::checkEndsAfterInformation()
{
    BlsPeer peer({});
    TRvBootload b;
    BootRecorder rec(b);
    configure(b, peer.path());
    b.CheckBLS();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 5000);
    QCOMPARE(rec.events, (QStringList{u"info"_s, u"end 1 0"_s}));
    const TBLSINFO& info = rec.infos.first();
    QCOMPARE(info.PageSize, 64); // what the reply says; the header steers only the worker
    QCOMPARE(info.BLSAddress, u"0x7C00"_s);
    QCOMPARE(info.F_CPU, u"24000000"_s);
    QCOMPARE(info.BLSVer, u"1"_s);
    // After a check the loader sends nothing past the information request, and the pause gives any
    // later write time to show up in the peer's log.
    QTest::qWait(100);
    QCOMPARE(peer.received(), QByteArray("AT+RST?\ru!"));
    QVERIFY(b.RvBootCanClose());
}

void TstUploadSerial::silentBoardGivesUp()
{
    BlsPeer::Script s;
    s.silent = true;
    BlsPeer peer(s);
    TRvBootload b;
    BootRecorder rec(b);
    configure(b, peer.path());
    b.SetWsadBIN(image(100));
    QElapsedTimer t;
    t.start();
    b.UploadBIN();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 8000);
    const qint64 ms = t.elapsed();
    // The no-response wait lasts about four seconds; the window catches both a wait that ends
    // early and one that runs on.
    QVERIFY2(ms >= 3500 && ms < 4700, qPrintable(QString::number(ms)));
    QCOMPARE(rec.events, (QStringList{u"status -100 %1 - no response from BLS"_s.arg(peer.path()),
                                      u"end 1 -1"_s}));
}

void TstUploadSerial::talkingLineGivesUp()
{
    // An application that keeps printing, never "?", must not hold the wait open for ever.
    BlsPeer::Script s;
    s.silent = true;
    // The peer never prompts but prints every 20 ms. The wait must outlast the silent case, at
    // least 9 s against about 4 s, yet still end within 20 s.
    s.chatterMs = 20;
    BlsPeer peer(s);
    TRvBootload b;
    BootRecorder rec(b);
    configure(b, peer.path());
    QElapsedTimer t;
    t.start();
    b.CheckBLS();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 20000);
    QVERIFY2(t.elapsed() >= 9000,
             qPrintable(QString::number(t.elapsed()))); // kept open by the talk
    QCOMPARE(rec.events, (QStringList{u"status -100 %1 - no response from BLS"_s.arg(peer.path()),
                                      u"end 1 -1"_s}));
}

void TstUploadSerial::badPageSize_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("text");
    // Without a header the default markers are & to start and * to end. The reported text runs
    // from the start marker up to the end marker, trimmed, and a missing marker gives empty
    // brackets.
    QTest::newRow("page size 0: reply in brackets")
        << QString() << QByteArray(" &0,0x7C00,atmega328p,16000000,1 *")
        << u"ERROR - Bad PageSize from BLS [&0,0x7C00,atmega328p,16000000,1]"_s;
    QTest::newRow("no start marker: empty brackets")
        << QString() << QByteArray("64,0x7C00,atmega328p*")
        << u"ERROR - Bad PageSize from BLS []"_s;
    // With PageHeader the markers are * and &, so a reply without the closing & is refused even
    // though the header supplies the page size.
    QTest::newRow("no end marker") << PageHeader << QByteArray("*64,0x7C00,atmega328p")
                                   << u"ERROR - Bad PageSize from BLS []"_s;
}

void TstUploadSerial::badPageSize()
{
    QFETCH(QString, header);
    QFETCH(QByteArray, reply);
    QFETCH(QString, text);
    BlsPeer::Script s;
    s.info = reply;
    BlsPeer peer(s);
    TRvBootload b;
    BootRecorder rec(b);
    configure(b, peer.path(), false);
    b.SetOwnerHeader(header);
    b.SetWsadBIN(image(10));
    b.UploadBIN();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 12000);
    QCOMPARE(rec.events, (QStringList{u"status -101 "_s + text, u"end 2 -1"_s}));
}

void TstUploadSerial::targetDecision_data()
{
    QTest::addColumn<int>("mode"); // 0 no handler, 1 handler stops, 2 handler too slow
    QTest::newRow("no handler goes on") << 0;
    QTest::newRow("handler stops") << 1;
    QTest::newRow("no answer in time") << 2;
}

void TstUploadSerial::targetDecision()
{
    QFETCH(int, mode);
    BlsPeer::Script s;
    s.pageSize = 128;
    BlsPeer peer(s);
    TRvBootload b;
    BootRecorder rec(b);
    configure(b, peer.path());
    // Mode 0 removes the handler, and the upload runs to the end. Mode 1 sets stop. Mode 2 returns
    // after 400 ms without setting it, which also ends the run with the same -112 status naming
    // the reported microcontroller.
    if (mode == 0)
        b.OnInfoBLS = nullptr;
    else
        b.OnInfoBLS = [mode](const TBLSINFO&, TMBaction action, bool& stop) {
            QCOMPARE(action, _upload);
            if (mode == 1)
                stop = true;
            else
                QThread::msleep(400);
        };
    b.SetWsadBIN(image(128));
    b.UploadBIN();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 8000);
    if (mode == 0) {
        QCOMPARE(rec.endStatus, 0);
        return;
    }
    QCOMPARE(rec.events,
             (QStringList{u"status -112 \"Stop Bad Target - atmega328p\""_s, u"end 2 -1"_s}));
    QTest::qWait(50);
    // The pause lets any late write request reach the peer before its log is checked.
    QVERIFY(!peer.received().contains('w')); // nothing written
}

void TstUploadSerial::imageReachingTheBls_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("refusal"); // empty: the image goes
    // With a header, the limit is the lower of 0x7C00 and the reply's address; without one, only
    // the reply's address counts, and an empty address sets no limit. Sizes are padded first: 257
    // bytes become 384 in 128-byte pages and 300 become 320 in 64-byte pages, both above 0x0100 =
    // 256. 0x7C01 pads to 31872, above 0x7C00 = 31744.
    const QByteArray low = "*64,0x0100,atmega328p,16000000,1&";
    QTest::newRow("fits under the BLS's own lower address")
        << PageHeader << low << 256 << QString();
    QTest::newRow("padding reaches the BLS's own lower address")
        << PageHeader << low << 257 << u"[384 bytes, BLS at 0x0100]"_s;
    QTest::newRow("reaches the header's address")
        << PageHeader << QByteArray("*64,0x7E00,atmega328p,16000000,1&") << 0x7C01
        << u"[31872 bytes, BLS at 0x7C00]"_s;
    QTest::newRow("no header: the reply's address")
        << QString() << QByteArray("&64,0x0100,atmega328p,16000000,1*") << 300
        << u"[320 bytes, BLS at 0x0100]"_s;
    QTest::newRow("no address, no limit")
        << QString() << QByteArray("&64,,atmega328p,16000000,1*") << 300 << QString();
}

void TstUploadSerial::imageReachingTheBls()
{
    QFETCH(QString, header);
    QFETCH(QByteArray, reply);
    QFETCH(int, size);
    QFETCH(QString, refusal);
    BlsPeer::Script s;
    s.info = reply;
    // The peer's page size matches the loader's: 128 from PageHeader, otherwise 64 from the reply.
    s.pageSize = header.isEmpty() ? 64 : 128;
    BlsPeer peer(s);
    TRvBootload b;
    BootRecorder rec(b);
    configure(b, peer.path(), false);
    b.SetOwnerHeader(header);
    b.SetWsadBIN(image(size));
    b.UploadBIN();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 10000);
    if (refusal.isEmpty()) {
        QCOMPARE(rec.events.last(), u"end 2 0"_s);
        // One frame per started page, (size + page - 1) / page: 300 bytes in 64-byte pages make 5
        // frames.
        QCOMPARE(peer.frames().size(), (size + s.pageSize - 1) / s.pageSize);
        return;
    }
    QCOMPARE(rec.events,
             (QStringList{u"info"_s, u"status -113 ERROR - Image too big for the BLS "_s + refusal,
                          u"end 2 -1"_s}));
    QVERIFY(!peer.received().contains('w')); // nothing written
}

void TstUploadSerial::failedPageWaits_data()
{
    // Stray bytes and one request that comes after a 200 ms wait ran out: each
    // counts once, over the whole transfer.
    QTest::addColumn<int>("lastJunk");
    QTest::addColumn<bool>("ok");
    QTest::newRow("50 tolerated") << 10 << true;
    QTest::newRow("51st ends it") << 11 << false;
}

void TstUploadSerial::failedPageWaits()
{
    QFETCH(int, lastJunk);
    QFETCH(bool, ok);
    BlsPeer::Script s;
    s.pageSize = 128;
    // Stray bytes before the first four requests add up to 10 + 15 + 14 + lastJunk, and the 300 ms
    // delay before the third request runs out the wait once. With lastJunk 10 the total is 50;
    // with 11 it is 51, and the run stops before the fourth frame.
    s.junkBefore = {{0, 10}, {1, 15}, {2, 14}, {3, lastJunk}};
    s.delayBefore = {{2, 300}};
    BlsPeer peer(s);
    TRvBootload b;
    BootRecorder rec(b);
    configure(b, peer.path());
    b.SetWsadBIN(image(512));
    b.UploadBIN();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 10000);
    if (ok) {
        QCOMPARE(rec.events.last(), u"end 2 0"_s);
        QCOMPARE(peer.frames().size(), 4);
    } else {
        QCOMPARE(rec.events.mid(rec.events.size() - 2),
                 (QStringList{u"status -200 Timeout"_s, u"end 2 -1"_s}));
        QVERIFY(!rec.events.contains(u"ok"_s));
        QTest::qWait(50);
        QCOMPARE(peer.frames().size(), 3);
        QVERIFY(!peer.gotEnd());
    }
}

void TstUploadSerial::refusesWhileRunning()
{
    BlsPeer peer({});
    TRvBootload b;
    BootRecorder rec(b);
    configure(b, peer.path());
    b.CheckBLS();
    // While the worker runs, the loader cannot close.
    QVERIFY(!b.RvBootCanClose());
    // Both refusals are posted inside the calls, before the compare, and neither adds an end.
    b.CheckBLS();
    b.UploadBIN();
    QCOMPARE(rec.events, (QStringList{u"status -250 Thread is Active, try again"_s,
                                      u"status -250 Thread is Active, try again"_s}));
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 5000);
    // The pause proves that no second end follows from the refused calls.
    QTest::qWait(100);
    QCOMPARE(rec.ends, 1);
    QCOMPARE(rec.endAction, _check_bls);
    // Idle again: the next action starts.
    b.CheckBLS();
    QVERIFY(b.Busy());
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 2, 5000);
}

void TstUploadSerial::stopRequests_data()
{
    QTest::addColumn<bool>("duringTransfer");
    QTest::newRow("before the reset") << false;
    QTest::newRow("during the transfer") << true;
}

void TstUploadSerial::stopRequests()
{
    QFETCH(bool, duringTransfer);
    BlsPeer::Script s;
    s.pageSize = 128;
    // 100 ms per page keeps the four pages slow enough that a stop after the first progress lands
    // before the last page.
    s.pageDelayUs = 100'000;
    BlsPeer peer(s);
    TNoticeChannel channel;
    std::atomic<bool> canClose{true};
    // The worker clears canClose on construction and sets it again once it has ended, as the check
    // after endHook shows.
    TUploadThread worker(&channel, PageHeader, &canClose);
    QVERIFY(!canClose);
    worker.ComPort = peer.path();
    worker.SoftResetCmd = u" AT+RST? "_s;
    worker.WsadBin = image(512);
    worker.StopBadTarget = 0;
    QList<int> codes;
    QList<qint32> statuses;
    bool endHook = false;
    // Every Progress notice raises Stop, so the transfer stops after the first page; the endHook
    // check proves that no notice arrives after OnEnd.
    channel.OnNotice = [&](int code, const QString&, qint32 n) {
        QVERIFY(!endHook);
        codes << code;
        if (code == BootNotice::ActionStatus)
            statuses << n;
        if (code == BootNotice::Progress)
            worker.Stop = true;
    };
    worker.OnEnd = [&] { endHook = true; };
    // A stop raised before start must end the run with the same single -1 status and a final
    // Finished notice.
    if (!duringTransfer)
        worker.Stop = true;
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(endHook, 5000);
    QVERIFY(canClose);
    // Exactly one ActionStatus notice, with -1, in either row.
    QCOMPARE(statuses, QList<qint32>{-1});
    QVERIFY(!codes.contains(BootNotice::Status)); // a stop has no text
    QVERIFY(!codes.contains(BootNotice::UploadOK));
    QCOMPARE(codes.last(), BootNotice::Finished);
    QTest::qWait(50);
    QVERIFY(!peer.gotEnd());
    if (duringTransfer)
        QVERIFY(peer.frames().size() >= 1 && peer.frames().size() < 4);
    else
        QVERIFY(peer.received().isEmpty()); // not even the reset went out
}

void TstUploadSerial::portThatCannotOpen()
{
    std::atomic<int> opens{0};
    TRvBootload b;
    BootRecorder rec(b);
    // Fail frame 0 never fails a write; the port only counts opens, and each of them fails on a
    // path that does not exist.
    b.SetPortFactory([&opens] { return std::make_unique<FaultyPort>(0, &opens); });
    configure(b, u"/dev/qlswav-no-such-port"_s);
    QElapsedTimer t;
    t.start();
    b.CheckBLS();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 5000);
    // Three opens with two pauses between them take at least one second, and the reported code is
    // ENOENT from the missing path.
    QVERIFY(t.elapsed() >= 1000); // two pauses between three attempts
    QCOMPARE(opens.load(), 3);
    QVERIFY(rec.lastText.startsWith(u"Port /dev/qlswav-no-such-port error # "_s));
    QCOMPARE(rec.lastCode, ENOENT);
    QCOMPARE(rec.events.last(), u"end 1 -1"_s);
}

void TstUploadSerial::lowLatencyForTheRun()
{
    // A pseudo-terminal has no latency setting: refused without an error.
    int master = -1;
    int slave = -1;
    char name[256] = {};
    QCOMPARE(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    {
        TSerialPortDevice d;
        QVERIFY(d.open(QString::fromLocal8Bit(name)));
        QVERIFY(!d.setLowLatency());
        QCOMPARE(d.lastError(), 0);
    }
    ::close(master);
    ::close(slave);

    BlsPeer::Script s;
    s.pageSize = 128;
    BlsPeer peer(s);
    std::atomic<int> opens{0};
    std::atomic<int> asked{0};
    TRvBootload b;
    BootRecorder rec(b);
    b.SetPortFactory([&opens, &asked] {
        auto port = std::make_unique<FaultyPort>(0, &opens);
        port->LowLatencyAsked = &asked;
        return port;
    });
    configure(b, peer.path());
    b.SetWsadBIN(image(256));
    b.UploadBIN();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 5000);
    QCOMPARE(rec.events.last(), u"end 2 0"_s);
    // The loader asks for low latency once per run, and a refusal, as the pseudo-terminal gives,
    // does not stop the upload.
    QCOMPARE(asked.load(), 1);
}

void TstUploadSerial::failedPageWriteFailsUpload()
{
    BlsPeer::Script s;
    s.pageSize = 128;
    BlsPeer peer(s);
    std::atomic<int> opens{0};
    TRvBootload b;
    BootRecorder rec(b);
    // FaultyPort(2) fails the second page write. 384 bytes make three pages, and the first gives
    // progress 128 * 100 / 384 = 33. The failed write then ends the run with EIO as the status
    // code and the port's error text.
    b.SetPortFactory([&opens] { return std::make_unique<FaultyPort>(2, &opens); });
    configure(b, peer.path());
    b.SetWsadBIN(image(384));
    b.UploadBIN();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 5000);
    QCOMPARE(
        rec.events,
        (QStringList{u"info"_s, u"start 384"_s, u"progress 33"_s,
                     u"status %1 Port %2 error # Input/output error"_s.arg(EIO).arg(peer.path()),
                     u"end 2 -1"_s}));
    // Only the first frame reaches the peer; the failed page is not sent again.
    QCOMPARE(peer.frames().size(), 1);
}

void TstUploadSerial::hangUpFailsAtOnce()
{
    BlsPeer::Script s;
    s.pageSize = 128;
    // The peer hangs up after the first frame; progress 25 is 128 of 512 bytes.
    s.hangupAfterFrames = 1;
    BlsPeer peer(s);
    TRvBootload b;
    BootRecorder rec(b);
    configure(b, peer.path());
    b.SetWsadBIN(image(512));
    b.UploadBIN();
    QTRY_VERIFY_WITH_TIMEOUT(rec.events.contains(u"progress 25"_s), 5000);
    QElapsedTimer t;
    t.start();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 5000);
    // The port error must end the run within two seconds instead of using up the wait's failure
    // allowance.
    QVERIFY2(t.elapsed() < 2000, "waited out the failures");
    QVERIFY(!rec.events.contains(u"ok"_s));
    QCOMPARE(rec.endStatus, -1);
    QVERIFY2(rec.lastText.startsWith(u"Port %1 error # "_s.arg(peer.path())),
             qPrintable(rec.lastText));
    QVERIFY(rec.lastCode > 0);
}

void TstUploadSerial::lastPageNeedsItsRequest_data()
{
    QTest::addColumn<bool>("hangUp");
    QTest::newRow("line goes down") << true;
    QTest::newRow("line stays silent") << false;
}

void TstUploadSerial::lastPageNeedsItsRequest()
{
    // The BLS asks again once the last page is written; without that the
    // page may never have reached the flash.
    QFETCH(bool, hangUp);
    BlsPeer::Script s;
    s.pageSize = 128;
    if (hangUp) {
        // The line drops after both frames, so the request that follows the last page never comes.
        s.hangupAfterFrames = 2;
    } else {
        // The peer makes two requests and then stays silent. 45 stray bytes leave 5 of the 50
        // allowed failures, so the missing final request ends the run as Timeout with -200, well
        // inside the 15 s.
        s.requestLimit = 2;
        s.junkBefore = {{0, 45}}; // the wait's failures count over the whole transfer
    }
    BlsPeer peer(s);
    TRvBootload b;
    BootRecorder rec(b);
    configure(b, peer.path());
    b.SetWsadBIN(image(256));
    b.UploadBIN();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 15000);
    QVERIFY2(!rec.events.contains(u"ok"_s), qPrintable(rec.events.join(u'|')));
    QCOMPARE(rec.endStatus, -1);
    // Both pages were sent, yet the run fails and no end byte follows.
    QCOMPARE(peer.frames().size(), 2);
    QVERIFY(!peer.gotEnd());
    if (hangUp) {
        QVERIFY2(rec.lastText.startsWith(u"Port %1 error # "_s.arg(peer.path())),
                 qPrintable(rec.lastText));
        QVERIFY(rec.lastCode > 0);
    } else {
        QCOMPARE(rec.lastText, u"Timeout"_s);
        QCOMPARE(rec.lastCode, -200);
    }
}

void TstUploadSerial::closeGuardHoldsOwner()
{
    // RecordingHost takes the place of the host services and logs message boxes; the previous
    // services are restored at the end.
    auto* host = new RecordingHost;
    auto previous = SetHost(std::unique_ptr<IHostServices>(host));
    BlsPeer::Script s;
    s.pageSize = 128;
    // 150 ms per page over four pages keeps the worker running while the close is tried.
    s.pageDelayUs = 150'000;
    BlsPeer peer(s);
    TGuardedWidget owner;
    owner.show();
    // The loader is a child of owner, whose close is held back while the worker runs.
    auto* b = new TRvBootload(&owner);
    BootRecorder rec(*b);
    bool waitEvent = false;
    b->OnWaitThreadEnd = [&waitEvent] { waitEvent = true; };
    configure(*b, peer.path());
    b->SetWsadBIN(image(512));
    b->UploadBIN();
    QTRY_VERIFY_WITH_TIMEOUT(rec.events.contains(u"start 512"_s), 5000);

    // Closing during the upload is refused. The wait hook fires, one box is shown, and the owner
    // stays visible but disabled at 230/255 opacity.
    QVERIFY(!owner.close());
    QVERIFY(waitEvent);
    QCOMPARE(host->boxes, QStringList{u"Wait for RvBootloader Thread end"_s});
    QVERIFY(owner.isVisible());
    QVERIFY(!owner.isEnabled());
    QVERIFY(qAbs(owner.windowOpacity() - 230.0 / 255.0) < 0.01);

    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 5000);
    QCOMPARE(rec.endStatus, 0);
    // Once the worker ends, the owner closes itself and is enabled again.
    QTRY_VERIFY(!owner.isVisible());
    QVERIFY(owner.isEnabled());
    SetHost(std::move(previous));
}

// QTEST_MAIN rather than the GUI-less form, because the last case shows a widget.
QTEST_MAIN(TstUploadSerial)
#include "tst_upload_serial.moc"
