/*
 * Runs TRvComPort against a PtyPeer, whose slavePath serves as the port name, or against a
 * FailingPort built from a Script. The tests check line framing, raw packet mode, how commands are
 * framed on the wire, and how errors, hang-ups and time-outs change the Active and Connected
 * state. Each test attaches a Recorder to the port's callbacks and opens the link with open or
 * openFake. It then waits on the recorded events with QTRY macros or QTest::qWaitFor, which keep
 * the event loop running while the worker reports. The Script is held by reference on both sides,
 * so a test can change its behaviour while the worker runs.
 */
#include "FailingPort.h"
#include "PtyPeer.h"
#include "serial/TRvComPort.h"
#include "serial/TSerialPortDevice.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <thread>

using namespace Qt::StringLiterals;

// Records every event of a link in order.
struct Recorder
{
    // Names of state events in the order they fired: active, inactive, connected, disconnected and
    // error.
    QStringList events;
    // Each payload given to OnRxString, which is a whole line in line mode or one packet in raw
    // mode.
    QList<QByteArray> lines;
    // Filled in step with errorTexts, one entry per OnComError call.
    QList<int> errorCodes;
    QStringList errorTexts;
    // Commands reported by OnSendStr; tests treat an empty list as a sign that a send was refused.
    QStringList sent;

    // Overwrites the port's callbacks, so a handler a test assigns afterwards replaces the
    // recorder for that event. Both the Recorder and the port are captured by reference, so both
    // must outlive any callback.
    void attach(TRvComPort& port)
    {
        port.OnActive = [this, &port](QObject*) {
            // Reads Active() when the callback fires, so the recorded word is the state after the
            // change.
            events << (port.Active() ? u"active"_s : u"inactive"_s);
        };
        port.OnConnected = [this](QObject*) { events << u"connected"_s; };
        port.OnDisconnected = [this](QObject*) { events << u"disconnected"_s; };
        port.OnComError = [this](QObject*, int code, const QString& text) {
            events << u"error"_s;
            errorCodes << code;
            errorTexts << text;
        };
        port.OnRxString = [this](QObject*, const QByteArray& line) { lines << line; };
        port.OnSendStr = [this](QObject*, const QString& s) { sent << s; };
    }
};

class TestSerial : public QObject
{
    Q_OBJECT

private:
    // Sets the name and baud rate before the worker starts. A failed wait returns from this helper
    // only, so the calling test carries on to its own checks.
    static void open(TRvComPort& port, PtyPeer& peer, Recorder& rec)
    {
        rec.attach(port);
        port.SetComPort(peer.slavePath());
        port.SetBaudRate(u"115200"_s);
        // Active starts the worker with the port still closed, and Connected then opens it, as
        // droppedWhileDown relies on.
        port.SetActive(true);
        port.SetConnected(true);
        QTRY_VERIFY_WITH_TIMEOUT(rec.events.contains(u"connected"_s), 5000);
    }

    // Opens the link on a scripted port; true once connected.
    static bool openFake(TRvComPort& port, FailingPort::Script& script, Recorder& rec)
    {
        // Each port the link creates is a FailingPort over the caller's Script, which must outlive
        // the port because the lambda holds it by reference.
        port.SetPortFactory([&script] { return std::make_unique<FailingPort>(script); });
        rec.attach(port);
        port.SetComPort(u"fake"_s);
        port.SetActive(true);
        port.SetConnected(true);
        // qWaitFor returns its result instead of failing here, so the caller can wrap the call in
        // QVERIFY.
        return QTest::qWaitFor([&] { return rec.events.contains(u"connected"_s); }, 5000);
    }

private Q_SLOTS:
    void lineFraming_data();
    void lineFraming();
    void rawPackets();
    void lonePacketLfKept();
    void handlerChangesModeForNextRead();
    void commandsOnTheWire_data();
    void commandsOnTheWire();
    void droppedWhileDown();
    void activeOffAndOnKeepsWorker();
    void clearingConnectedKeepsReceiving();
    void unplugEndsWorker();
    void missingPortExplained();
    void permissionTextNamesGroup();
    void sendErrorSettling();
    void frameErrorNeverDropsCommand();
    void undrainedCommandDropped();
    void livenessCheck();
    void closeHookKillsStuckWorker();
};

void TestSerial::lineFraming_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("doubleCR");
    QTest::addColumn<QList<QByteArray>>("expected");
    // In line mode a CR ends a line and an LF right after it is dropped.
    QTest::newRow("CR LF ends") << QByteArray("OK\r\nOK\r") << false
                                << QList<QByteArray>{"OK", "OK"};
    // A CR with nothing before it gives no empty line.
    QTest::newRow("lone CR") << QByteArray("\r") << false << QList<QByteArray>{};
    QTest::newRow("LF inside kept") << QByteArray("A\nB\r") << false << QList<QByteArray>{"A\nB"};
    // With double-CR checking on, the CRs after "X" produce the marker line this row expects.
    QTest::newRow("double CR marker")
        << QByteArray("X\r\r\r") << true << QList<QByteArray>{"X", "#5A5A#"};
    // Bytes above 0x7F reach the handler unchanged.
    QTest::newRow("latin-1 bytes")
        << QByteArray("\xB5\xFF\r") << false << QList<QByteArray>{"\xB5\xFF"};
    // A peer that never sends CR: what it sent comes in lines of 64 KiB.
    QByteArray endless;
    // That is 3 * 65536 + 10 bytes with no CR: three full 65536-byte lines, then a 10-byte rest
    // that the final CR ends.
    for (int i = 0; i < 3 * 65536 + 10; ++i)
        endless += char('a' + i % 23);
    QTest::newRow("no CR for long")
        << endless + '\r' << false
        << QList<QByteArray>{endless.mid(0, 65536), endless.mid(65536, 65536),
                             endless.mid(2 * 65536, 65536), endless.mid(3 * 65536)};
}

void TestSerial::lineFraming()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, doubleCR);
    QFETCH(QList<QByteArray>, expected);
    PtyPeer peer;
    QVERIFY(peer.isValid());
    Recorder rec;
    TRvComPort port;
    port.SetCheckDoubleCRend(doubleCR);
    open(port, peer, rec);
    // Written beside the event loop: a long input fills the line while the
    // worker waits for its lines to be handled.
    std::atomic<bool> written{false};
    // END is appended as a known last line; it gives the wait its end and is removed before
    // comparing.
    std::thread writer([&] { written = peer.write(input + "END\r"); });
    const bool ended = QTest::qWaitFor(
        [&] { return rec.lines.contains("END") || rec.lines.contains("\nEND"); }, 10000);
    writer.join();
    QVERIFY(written);
    QVERIFY(ended);
    QList<QByteArray> got = rec.lines;
    // Drops the END line, leaving only the lines the row itself produced.
    got.removeLast();
    QCOMPARE(got, expected);
    port.SetActive(false);
}

void TestSerial::rawPackets()
{
    Recorder rec;
    PtyPeer peer;
    TRvComPort port;
    open(port, peer, rec);
    // Switched after opening, so the running link changes mode without being reopened.
    port.SetRxBIN(true);
    // Raw packets keep every byte, CR and LF included.
    QVERIFY(peer.write("\r\nAB\rCD"));
    // The peer may split or merge reads, so only the joined byte stream is compared.
    QTRY_COMPARE_WITH_TIMEOUT(rec.lines.join(), QByteArray("\r\nAB\rCD"), 5000);
    port.SetActive(false);
}

void TestSerial::lonePacketLfKept()
{
    // Exact read boundaries need a scripted port: in raw mode every read is
    // delivered as it came, a read of one LF too (it may be file data).
    FailingPort::Script script;
    // Each string is exactly one read of the scripted port.
    script.reads = {"\n", "\nXY", "\n", "Z"};
    Recorder rec;
    TRvComPort port;
    port.SetRxBIN(true);
    QVERIFY(openFake(port, script, rec));
    // Each read is delivered as its own packet, lone LFs included, whereas line mode drops an LF
    // that follows a CR.
    QTRY_COMPARE_WITH_TIMEOUT(rec.lines, (QList<QByteArray>{"\n", "\nXY", "\n", "Z"}), 5000);
    port.SetActive(false);
}

void TestSerial::handlerChangesModeForNextRead()
{
    PtyPeer peer;
    Recorder rec;
    TRvComPort port;
    open(port, peer, rec);
    // The handler switches to raw packets on the header; the bytes right behind
    // it, which arrived in the same read, must come as a packet.
    port.OnRxString = [&](QObject*, const QByteArray& line) {
        rec.lines << line;
        if (line.startsWith("+FREAD:"))
            port.SetRxBIN(true);
    };
    // The header line ends at the CR. The LF after it and "HEL\rO" must then come as raw bytes,
    // because raw mode keeps CR and LF.
    QVERIFY(peer.write("+FREAD:NOR,5\r\nHEL\rO"));
    // Everything after the header is joined, since the raw bytes may arrive in more than one
    // packet.
    QTRY_COMPARE_WITH_TIMEOUT(rec.lines.size() >= 2 ? rec.lines.mid(1).join() : QByteArray(),
                              QByteArray("\nHEL\rO"), 5000);
    QCOMPARE(rec.lines.first(), QByteArray("+FREAD:NOR,5"));
    port.SetActive(false);
}

void TestSerial::commandsOnTheWire_data()
{
    QTest::addColumn<bool>("crc");
    QTest::addColumn<bool>("rs485");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("startStr");
    QTest::addColumn<bool>("generalCall");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("wire");
    // A CR is appended to each command.
    QTest::newRow("plain") << false << false << QString() << QString() << false << u"AT+PLON"_s
                           << QByteArray("AT+PLON\r");
    // A command that already ends in CR still gets one more.
    QTest::newRow("own CR kept") << false << false << QString() << QString() << false
                                 << u"AT+RXBINSTOP\r"_s << QByteArray("AT+RXBINSTOP\r\r");
    // The start string goes in front of the command.
    QTest::newRow("start string") << false << false << QString() << u">>"_s << false << u"ATI"_s
                                  << QByteArray(">>ATI\r");
    // Address "5" goes out as the byte 0x05 ahead of the rest, and the start string ">>" set for
    // this row is not in the expected bytes.
    QTest::newRow("checksum rs485")
        << true << true << u"5"_s << u">>"_s << false << u"AT"_s << QByteArray("\x05$#149@AT\r");
    // An address that is not a number still yields a leading address byte.
    QTest::newRow("rs485 bad address") << false << true << u"x"_s << QString() << false << u"AT"_s
                                       << QByteArray("\x10"
                                                     "AT\r");
    // With a general call, the byte 0xFF takes the place of the address.
    QTest::newRow("general call") << false << true << u"5"_s << QString() << true << u"AT"_s
                                  << QByteArray("\xFF"
                                                "AT\r");
    // The command is sent as Latin-1: é becomes 0xE9, and Ż, which Latin-1 lacks, becomes '?'.
    QTest::newRow("latin-1") << false << false << QString() << QString() << false
                             << u"AT+PLAY=/Ż,\u00E9.WAV"_s << QByteArray("AT+PLAY=/?,\xE9.WAV\r");
}

void TestSerial::commandsOnTheWire()
{
    QFETCH(bool, crc);
    QFETCH(bool, rs485);
    QFETCH(QString, address);
    QFETCH(QString, startStr);
    QFETCH(bool, generalCall);
    QFETCH(QString, command);
    QFETCH(QByteArray, wire);
    PtyPeer peer;
    Recorder rec;
    TRvComPort port;
    port.SetUseCRC(crc);
    port.SetUseRS485(rs485);
    port.SetRS485adr(address);
    port.StartStr = startStr;
    open(port, peer, rec);
    port.SetStartStr(startStr);
    port.SendString(command, generalCall);
    QCOMPARE(peer.read(int(wire.size()), 5000), wire);
    // OnSendStr reports the command as given, before any framing.
    QCOMPARE(rec.sent, QStringList{command});
    // 0 means the worker runs with nothing left to send, while -1 appears once the worker has
    // ended.
    QTRY_COMPARE(port.GetQueue(), 0);
    port.SetActive(false);
}

void TestSerial::droppedWhileDown()
{
    PtyPeer peer;
    Recorder rec;
    TRvComPort port;
    rec.attach(port);
    port.SetComPort(peer.slavePath());
    port.SendString(u"AT"_s); // no worker at all
    port.SetActive(true);     // worker, port still closed
    port.SendString(u"AT"_s);
    // Both sends are dropped: neither reaches OnSendStr and nothing stays queued.
    QVERIFY(rec.sent.isEmpty());
    QCOMPARE(port.GetQueue(), 0);
    port.SetActive(false);
    // QTRY is needed because the worker does not end at once.
    QTRY_COMPARE(port.GetQueue(), -1);
}

void TestSerial::activeOffAndOnKeepsWorker()
{
    FailingPort::Script script;
    Recorder rec;
    TRvComPort port;
    QVERIFY(openFake(port, script, rec));
    // A worker busy for longer than the 200 ms that clearing Active waits ...
    script.blockReadsMs = 700;
    // Gives the worker time to enter the blocking read.
    QTest::qWait(20);
    port.SetActive(false);
    QVERIFY(!port.Active());
    // SetActive(false) has returned while the worker still runs.
    QVERIFY(port.GetQueue() >= 0); // not ended yet
    // ... is told to carry on rather than replaced.
    port.SetActive(true);
    QVERIFY(port.Active());
    // The off-and-on pair recorded neither a second "active" nor an "inactive", because the same
    // worker went on.
    QCOMPARE(int(rec.events.count(u"active"_s)), 1);
    // Waits past the 700 ms block so the read returns, then checks that the worker kept going.
    QTest::qWait(800);
    QVERIFY(port.Active());
    QVERIFY(!rec.events.contains(u"inactive"_s));
    port.SendString(u"AT"_s);
    // The write reaches the same scripted port, so the worker that carried on still serves the
    // link.
    QTRY_COMPARE(script.writes.load(), 1);
    port.SetActive(false);
}

void TestSerial::clearingConnectedKeepsReceiving()
{
    PtyPeer peer;
    Recorder rec;
    TRvComPort port;
    open(port, peer, rec);
    // Clearing Connected stops sending but leaves the port open for reading.
    port.SetConnected(false);
    port.SendString(u"AT"_s);
    QVERIFY(rec.sent.isEmpty()); // refused ...
    QVERIFY(peer.write("HERE\r"));
    QTRY_VERIFY_WITH_TIMEOUT(rec.lines.contains("HERE"), 5000); // ... but still receiving
    QVERIFY(!rec.events.contains(u"disconnected"_s));
    port.SetActive(false);
    // Ending the worker reports disconnected twice.
    QTRY_COMPARE_WITH_TIMEOUT(int(rec.events.count(u"disconnected"_s)), 2, 5000);
}

void TestSerial::unplugEndsWorker()
{
    PtyPeer peer;
    Recorder rec;
    TRvComPort port;
    open(port, peer, rec);
    // Clears the open-time events, so only the hang-up's sequence is compared.
    rec.events.clear();
    peer.hangUp();
    QTRY_VERIFY_WITH_TIMEOUT(
        rec.events.contains(u"inactive"_s) && rec.events.count(u"disconnected"_s) == 2, 5000);
    QCOMPARE(rec.events,
             (QStringList{u"error"_s, u"disconnected"_s, u"inactive"_s, u"disconnected"_s}));
    // EIO is the code the hang-up is reported with.
    QCOMPARE(rec.errorCodes.last(), EIO);
    QVERIFY(!port.Active());
    QVERIFY(!port.Connected());
    QTRY_COMPARE(port.GetQueue(), -1);
}

void TestSerial::missingPortExplained()
{
    Recorder rec;
    TRvComPort port;
    rec.attach(port);
    port.SetComPort(u"/dev/ttyDOESNOTEXIST9"_s);
    port.SetActive(true);
    port.SetConnected(true);
    // The failed open ends the worker without the test clearing Active, and the events show two
    // errors before "inactive".
    QTRY_VERIFY_WITH_TIMEOUT(rec.events.contains(u"inactive"_s), 5000);
    QTRY_VERIFY(rec.events.count(u"disconnected"_s) == 1);
    QCOMPARE(rec.events,
             (QStringList{u"active"_s, u"error"_s, u"error"_s, u"inactive"_s, u"disconnected"_s}));
    QCOMPARE(rec.errorCodes, (QList<int>{ENOENT, ENOENT}));
    // The error text names the path that failed.
    QVERIFY2(rec.errorTexts.first().contains(u"/dev/ttyDOESNOTEXIST9"_s),
             qPrintable(rec.errorTexts.first()));
    QVERIFY(!port.Active());
}

void TestSerial::permissionTextNamesGroup()
{
    // Root opens anything, so the text is checked on its own.
    const QString text = TSerialPortDevice::OpenErrorText(u"/dev/null"_s, EACCES);
    QVERIFY2(text.contains(u"group"_s) && text.contains(u"log out and in again"_s),
             qPrintable(text));
    QVERIFY(text.contains(u"\"root\""_s)); // /dev/null belongs to group root
}

void TestSerial::sendErrorSettling()
{
    FailingPort::Script script;
    // The first four writes fail with code 9997; any later write succeeds.
    script.failWrites = 4;
    script.errorCode = 9997;
    Recorder rec;
    TRvComPort port;
    QVERIFY(openFake(port, script, rec));
    port.SendString(u"AT"_s);
    // Three failures keep it queued, the fourth drops it and the link goes down.
    QTRY_COMPARE_WITH_TIMEOUT(script.writes.load(), 4, 5000);
    QTRY_VERIFY(rec.events.contains(u"disconnected"_s));
    QCOMPARE(port.GetQueue(), 0);
    // The last text belongs to the drop; the first text belongs to the first failed write.
    QCOMPARE(rec.errorTexts.last(), u"999 - Synaser ErrFrame"_s);
    QCOMPARE(rec.errorTexts.first(), u"9997 - Synaser Eror: ErrTimeout"_s);
    QCOMPARE(int(rec.errorCodes.size()), 5); // one after each write, one for the drop
    QVERIFY(!port.Connected());
    QVERIFY(port.Active()); // the worker goes on with its port open
    // Setting Connected again restores sending, and the fifth write is AGAIN.
    port.SetConnected(true);
    port.SendString(u"AGAIN"_s);
    QTRY_COMPARE(script.writes.load(), 5);
    port.SetActive(false);
}

void TestSerial::frameErrorNeverDropsCommand()
{
    FailingPort::Script script;
    // With code 9999 the command survives eight failures, whereas sendErrorSettling drops it at
    // the fourth.
    script.failWrites = 8;
    script.errorCode = 9999;
    Recorder rec;
    TRvComPort port;
    QVERIFY(openFake(port, script, rec));
    port.SendString(u"AT"_s);
    QTRY_COMPARE_WITH_TIMEOUT(script.writes.load(), 9, 5000); // the 9th goes through
    QTRY_COMPARE(port.GetQueue(), 0);
    QVERIFY(!rec.events.contains(u"disconnected"_s));
    port.SetActive(false);
}

void TestSerial::undrainedCommandDropped()
{
    FailingPort::Script script;
    script.neverDrains = true;
    Recorder rec;
    TRvComPort port;
    QList<int> progress;
    port.OnTxProgress = [&](QObject*, int left) { progress << left; };
    QVERIFY(openFake(port, script, rec));
    port.SendString(u"AT"_s);
    // The command is counted down to 0 left, yet no write is recorded and no error is raised.
    QTRY_COMPARE_WITH_TIMEOUT(progress, QList<int>{0}, 5000);
    QCOMPARE(script.writes.load(), 0);
    QVERIFY(rec.errorCodes.isEmpty());
    port.SetActive(false);
}

void TestSerial::livenessCheck()
{
    PtyPeer peer;
    Recorder rec;
    TRvComPort port;
    int timeouts = 0;
    port.OnATTimeOut = [&](QObject*) { ++timeouts; };
    port.SetCheckInterval(100); // time-out after 300 ms of silence
    port.SetCheckCmd(u"AT"_s);
    open(port, peer, rec);
    QElapsedTimer silent;
    // Timing starts just before the check timer is enabled.
    silent.start();
    port.SetEnableCheckTimer(true);
    QTRY_VERIFY_WITH_TIMEOUT(rec.events.contains(u"disconnected"_s), 3000);
    // Three times the assigned interval, not the default 6250 ms.
    QVERIFY2(silent.elapsed() >= 290 && silent.elapsed() < 2000,
             qPrintable(QString::number(silent.elapsed())));
    QVERIFY(timeouts >= 1);
    QVERIFY(port.Active());      // the worker stays with its port closed
    QVERIFY(rec.sent.isEmpty()); // the check command bypasses SendString
    port.SetEnableCheckTimer(false);
    port.SetActive(false);
}

void TestSerial::closeHookKillsStuckWorker()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("killing a thread is not something the address sanitizer can follow");
#endif
    FailingPort::Script script;
    Recorder rec;
    QWidget owner;
    // Given the widget as its parent.
    auto* port = new TRvComPort(&owner);
    port->SetPortFactory([&script] { return std::make_unique<FailingPort>(script); });
    port->Loaded();
    rec.attach(*port);
    port->SetComPort(u"fake"_s);
    port->SetActive(true);
    port->SetConnected(true);
    QTRY_VERIFY(rec.events.contains(u"connected"_s));
    // An hour-long block leaves the worker stuck in a read for far longer than the test runs.
    script.blockReadsMs = 3600 * 1000;
    QTest::qWait(50);
    owner.show();
    QElapsedTimer t;
    t.start();
    QVERIFY(owner.close());
    const qint64 ms = t.elapsed();
    // close() waits about three seconds for the stuck worker, then ends it and still returns true.
    QVERIFY2(ms >= 2900 && ms < 4500, qPrintable(QString::number(ms)));
    // The worker is gone although its read never returned.
    QCOMPARE(port->GetQueue(), -1);
    QVERIFY(!port->Active());
}

QTEST_MAIN(TestSerial)
#include "tst_serial.moc"
