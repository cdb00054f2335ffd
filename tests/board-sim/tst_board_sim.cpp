/*
 * Tests a separate board simulator program by running it as a child process, mostly through
 * BoardPeer, which starts it and exchanges bytes over its serial line. A few tests start it
 * directly with QProcess to check the WiFi side, its exit codes and its sample-card maker.
 * initTestCase builds one card folder in a temporary directory, and every test that passes --card
 * shares it. Each test starts its own board, so no state carries from one test to the next. The
 * tests cover AT command replies, listing, file reads, playback, the bootloader exchange, line
 * pacing and latency, hang-up and link removal, and UDP modules on loopback addresses.
 */
#include "BoardPeer.h"
#include "LoopbackNet.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

using Lines = QList<QByteArray>;

// Creates the parent folders first so that nested card paths such as /MUSIC/DEEP/C.WAV can be
// written. Returns true only when the file opens and the whole buffer is written; an empty buffer
// writes 0 of 0 bytes and still counts, which EMPTY.TXT relies on.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Builds the byte values 0 to 255 in order, `repeat` times over. allBytes(4) is 1024 bytes, the
// size the listing shows for DATA.BIN, and byte k of it has the value k mod 256.
QByteArray allBytes(int repeat)
{
    QByteArray b;
    for (int r = 0; r < repeat; ++r)
        for (int i = 0; i < 256; ++i)
            b.append(char(i));
    return b;
}

// Builds a page of n bytes filled with `fill`, except that the first two bytes are 0x00 and 0x01.
// For example, page('A') is "\0\x01" followed by 126 'A's, 128 bytes in all.
QByteArray page(char fill, int n = 128)
{
    QByteArray p(n, fill);
    p[0] = '\0'; // pages carry any byte, also the end byte's value
    p[1] = '\x01';
    return p;
}

// The board behind WiFi modules: ready once it prints the first data address.
QString startWifiBoard(QProcess& p, const QStringList& args)
{
    // The search address is LoopbackNet() plus "255". The result is the first line of standard
    // output, trimmed. It is an empty string if the process does not start, or if no full line
    // arrives before a 5 s wait runs out.
    p.start(BoardPeer::executable(),
            args + QStringList{u"--wifi-search"_s, LoopbackNet() + u"255"_s});
    if (!p.waitForStarted(5000))
        return QString();
    // waitForReadyRead can return with only part of a line, so the loop waits until a complete
    // line is buffered.
    while (!p.canReadLine() && p.waitForReadyRead(5000)) {
    }
    return QString::fromLocal8Bit(p.readLine()).trimmed();
}

void stopBoard(QProcess& p)
{
    // terminate asks the board to exit on its own. kill is used only if it is still running after
    // 3 s.
    p.terminate();
    if (!p.waitForFinished(3000))
        p.kill();
}

// Sends one datagram and takes the `count` replies, then whatever else comes
// within 150 ms (so a surplus reply shows).
QList<QNetworkDatagram> udpExchange(QUdpSocket& s, const QString& to, quint16 port,
                                    const QByteArray& bytes, int count)
{
    // The first loop stops once `count` datagrams have arrived or 3 s have passed. The second loop
    // always listens for a further 150 ms, so a surplus reply makes the list longer than expected
    // and the caller's comparison fails. With count 0 only that 150 ms window runs, which the rows
    // expecting silence use.
    s.writeDatagram(bytes, QHostAddress(to), port);
    QList<QNetworkDatagram> got;
    QDeadlineTimer deadline(3000);
    while (got.size() < count && !deadline.hasExpired())
        if (s.hasPendingDatagrams() || s.waitForReadyRead(int(deadline.remainingTime())))
            got << s.receiveDatagram();
    QDeadlineTimer settle(150);
    while (!settle.hasExpired())
        if (s.hasPendingDatagrams() || s.waitForReadyRead(int(settle.remainingTime())))
            got << s.receiveDatagram();
    return got;
}

} // namespace

// Each private slot is one Qt Test case. A slot ending in _data supplies the rows that its
// namesake fetches with QFETCH.
class TestBoardSim : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void commands_data();
    void commands();
    void listing();
    void fileRead_data();
    void fileRead();
    void breakOffAndStop();
    void playing();
    void playTimeFromWavHeader();
    void bootloaderSession();
    void bootloaderInfo_data();
    void bootloaderInfo();
    void silentBootloader();
    void lostPageRequestAndPageDelay();
    void shorterPagesThanOurs();
    void pacing();
    void pacedBootloaderFrame();
    void latencyTimer();
    void unreadLineAndReopen();
    void hangUpAfter();
    void linkRemovedOnSignal();
    void wifiModuleExchange_data();
    void wifiModuleExchange();
    void wifiSearchAndBridge();
    void wifiOnlyOnLoopback_data();
    void wifiOnlyOnLoopback();

private:
    // Keeps the temporary directory alive for the whole run. The card, the "secret" file beside
    // it, pages.bin and the sample card all live inside it.
    QTemporaryDir m_tmp;
    QString m_card;
};

void TestBoardSim::initTestCase()
{
    // The failure text points at QLSWAV_BOARD_SIM, because every other test needs the simulator
    // executable.
    QVERIFY2(QFileInfo(BoardPeer::executable()).isExecutable(), "QLSWAV_BOARD_SIM not set");
    QVERIFY(m_tmp.isValid());
    m_card = m_tmp.filePath(u"card"_s);
    // Each file size here reappears in the listing and read expectations: A.WAV 1000, log.txt 10,
    // B.WAV 1048576 and DATA.BIN 1024. DEEP/C.WAV sits two folder levels down and .hidden starts
    // with a dot, and the listing test expects neither of them to appear.
    QVERIFY(writeFile(m_card + u"/A.WAV"_s, QByteArray(1000, 'a')));
    QVERIFY(writeFile(m_card + u"/log.txt"_s, "ten bytes!"));
    QVERIFY(writeFile(m_card + u"/MUSIC/B.WAV"_s, QByteArray(1048576, 'b')));
    QVERIFY(writeFile(m_card + u"/MUSIC/DATA.BIN"_s, allBytes(4)));
    QVERIFY(writeFile(m_card + u"/MUSIC/DEEP/C.WAV"_s, "only one folder level is listed"));
    QVERIFY(writeFile(m_card + u"/.hidden"_s, "x"));
    QVERIFY(writeFile(m_card + u"/EMPTY.TXT"_s, ""));
    // secret is written next to the card, not inside it, so the "/../secret" read row has a real
    // file to try to escape to.
    QVERIFY(writeFile(m_tmp.filePath(u"secret"_s), "outside the card"));
}

void TestBoardSim::commands_data()
{
    // commands() appends a CR to every command. A command that already ends in "\r" therefore
    // reaches the board with a stray second CR.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Lines>("commands");
    QTest::addColumn<Lines>("replies");

    QTest::newRow("identification")
        << QStringList() << Lines{"ATI"} << Lines{"QLS-WAV micro virtual board 1.0"};
    QTest::newRow("liveness") << QStringList() << Lines{"AT"} << Lines{"OK"};
    QTest::newRow("power-on config")
        << QStringList() << Lines{"AT+GCFG=?"} << Lines{"+GCFG:110,0,0,0,0,"};
    // The GCFG reply changes after VOL=200, FADEVOL=1 and MUTE=1, from 110,0,0,0,0 to
    // 200,200,1,0,0. Its fifth and sixth fields change only during playback (see playing).
    QTest::newRow("config follows commands")
        << QStringList() << Lines{"AT+VOL=200", "AT+FADEVOL=1\r", "AT+MUTE=1", "AT+GCFG=?"}
        << Lines{"OK", "OK", "OK", "+GCFG:200,200,1,0,0,"};
    QTest::newRow("fade and mute off again")
        << QStringList() << Lines{"AT+FADEVOL=1\r", "AT+FADEVOL=0\r", "AT+MUTE=0", "AT+GCFG=?"}
        << Lines{"OK", "OK", "OK", "+GCFG:110,0,0,0,0,"};
    // 256 and "x" are refused as volumes, and 2 is refused for mute. The final GCFG shows the
    // power-on values are still in place after each ERROR.
    QTest::newRow("bad arguments keep the state")
        << QStringList() << Lines{"AT+VOL=256", "AT+VOL=x", "AT+MUTE=2", "AT+GCFG=?"}
        << Lines{"ERROR", "ERROR", "ERROR", "+GCFG:110,0,0,0,0,"};
    // "\r\n" plus the appended CR makes only empty lines, which get no reply. "ati" in lower case
    // is still answered.
    QTest::newRow("stray CR and LF are no commands")
        << QStringList() << Lines{"\r\n", "\n\rati"} << Lines{"QLS-WAV micro virtual board 1.0"};
    QTest::newRow("unknown command") << QStringList() << Lines{"AT+FOO=1"} << Lines{"ERROR"};
    // These rows start the board without --card, so listing, reading and playing all report
    // errors.
    QTest::newRow("no card: listing")
        << QStringList() << Lines{"AT+LIST", "AT+DIR= "} << Lines{"+LIST_ERR:", "+LIST_ERR:"};
    QTest::newRow("no card: read")
        << QStringList() << Lines{"AT+FREAD=/A.WAV,0,1000000000,0"} << Lines{"+FREAD:ERR,-1"};
    QTest::newRow("no card: play")
        << QStringList() << Lines{"AT+PLAY=110,,A.WAV", "AT+PLON"} << Lines{"ERROR", "ERROR"};
    QTest::newRow("stop without a transfer")
        << QStringList() << Lines{"AT+RXBINSTOP\r"} << Lines{"OK"};
}

void TestBoardSim::commands()
{
    QFETCH(QStringList, args);
    QFETCH(Lines, commands);
    QFETCH(Lines, replies);
    BoardPeer board;
    QString error;
    QVERIFY2(board.start(args, &error), qPrintable(error));
    // All commands are sent before any reply is read, so the replies must come back in command
    // order.
    for (const QByteArray& c : commands)
        QVERIFY(board.send(c + '\r'));
    for (const QByteArray& expected : replies) {
        bool timedOut = false;
        QCOMPARE(board.readLine(3000, &timedOut), expected);
        QVERIFY(!timedOut);
    }
    // 100 ms of silence after the last expected reply shows that no command produced an extra
    // line.
    QCOMPARE(board.readFor(100), QByteArray());
}

void TestBoardSim::listing()
{
    BoardPeer board;
    QVERIFY(board.start({u"--card"_s, m_card}));
    // Names keep their case on the card (log.txt). Sizes come from initTestCase. DEEP/C.WAV and
    // .hidden are absent, so only one folder level is listed.
    const Lines expected{"+LIST:",        "/A.WAV,1000",          "/EMPTY.TXT,0",
                         "/log.txt,10",   "/MUSIC/B.WAV,1048576", "/MUSIC/DATA.BIN,1024",
                         "+DIR_LIST_END:"};
    // "AT+LIST" and "AT+DIR= " must produce identical listings, one after the other on the same
    // board.
    for (const QByteArray& command : {QByteArray("AT+LIST\r"), QByteArray("AT+DIR= \r")}) {
        QVERIFY(board.send(command));
        for (const QByteArray& line : expected)
            QCOMPARE(board.readLine(3000), line);
    }
}

void TestBoardSim::fileRead_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("data");

    // The FREAD arguments are path, offset, length and mode. A length of 1000000000 is larger than
    // any card file, so the whole file is returned. Mode 0 answers NOR and mode 1 answers PET.
    QTest::newRow("normal, in a folder") << QByteArray("AT+FREAD=/MUSIC/DATA.BIN,0,1000000000,0")
                                         << QByteArray("+FREAD:NOR,1024") << allBytes(4);
    // log.txt holds 10 bytes, and the PET header counts the trailing 0xFF as well, giving 11. The
    // request uses /LOG.TXT, so the path matches regardless of case.
    QTest::newRow("PetitFS: bytes, then 0xFF counted in the size")
        << QByteArray("AT+FREAD=/LOG.TXT,0,1000000000,1") << QByteArray("+FREAD:PET,11")
        << QByteArray("ten bytes!\xFF");
    QTest::newRow("empty file, normal") << QByteArray("AT+FREAD=/EMPTY.TXT,0,1000000000,0")
                                        << QByteArray("+FREAD:NOR,0") << QByteArray();
    // Offset 256 in allBytes(4) lands on the start of the second 0..255 run. A length of 3
    // therefore gives bytes 0, 1 and 2.
    QTest::newRow("offset and length") << QByteArray("AT+FREAD=/music/data.bin,256,3,0")
                                       << QByteArray("+FREAD:NOR,3") << QByteArray("\0\1\2", 3);
    QTest::newRow("missing file") << QByteArray("AT+FREAD=/NONE.TXT,0,1000000000,0")
                                  << QByteArray("+FREAD:ERR,-1") << QByteArray();
    // Resolved against the card folder, this path would reach m_tmp/secret. The board must answer
    // with an error instead.
    QTest::newRow("no way out of the card") << QByteArray("AT+FREAD=/../secret,0,1000000000,0")
                                            << QByteArray("+FREAD:ERR,-1") << QByteArray();
    QTest::newRow("deeper than one folder")
        << QByteArray("AT+FREAD=/MUSIC/DEEP/C.WAV,0,1000000000,0") << QByteArray("+FREAD:ERR,-1")
        << QByteArray();
}

void TestBoardSim::fileRead()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, data);
    BoardPeer board;
    QVERIFY(board.start({u"--card"_s, m_card}));
    QVERIFY(board.send(command + '\r'));
    QCOMPARE(board.readLine(3000), header);
    // For the rows with no data, this reads zero bytes. The ATI check below then catches any stray
    // byte.
    QCOMPARE(board.readExactly(data.size(), 3000), data);
    // Nothing beyond the data: the next reply follows at once.
    QVERIFY(board.send("ATI\r"));
    QCOMPARE(board.readLine(3000), QByteArray("QLS-WAV micro virtual board 1.0"));
}

void TestBoardSim::breakOffAndStop()
{
    BoardPeer board;
    // --break-after 100 makes the board send only the first 100 of the 1024 data bytes and then
    // stall the transfer.
    QVERIFY(board.start({u"--card"_s, m_card, u"--break-after"_s, u"100"_s}));
    QVERIFY(board.send("AT+FREAD=/MUSIC/DATA.BIN,0,1000000000,0\r"));
    QCOMPARE(board.readLine(3000), QByteArray("+FREAD:NOR,1024"));
    QCOMPARE(board.readExactly(100, 3000), allBytes(1).left(100));
    // A command during the transfer waits for its end; only the stop is heard.
    QVERIFY(board.send("ATI\r"));
    QCOMPARE(board.readFor(300), QByteArray());
    // The reply order, OK first and then the ATI answer, shows that the ATI sent mid-transfer was
    // held rather than dropped. The second CR is a stray and must get no reply.
    QVERIFY(board.send("AT+RXBINSTOP\r\r"));
    QCOMPARE(board.readLine(3000), QByteArray("OK"));
    QCOMPARE(board.readLine(3000), QByteArray("QLS-WAV micro virtual board 1.0"));
}

void TestBoardSim::playing()
{
    BoardPeer board;
    // --play-ms 150 makes each track last 150 ms, so +PSTOP arrives without any command being
    // sent.
    QVERIFY(board.start({u"--card"_s, m_card, u"--play-ms"_s, u"150"_s}));
    // The volume argument 120 shows up as the first GCFG field. "b.wav" matches B.WAV, and the
    // board reports the name as it is stored on the card.
    QVERIFY(board.send("AT+PLAY=120,/MUSIC,b.wav\r"));
    QCOMPARE(board.readLine(3000), QByteArray("+PNAME:B.WAV"));
    QVERIFY(board.send("AT+GCFG=?\r"));
    QCOMPARE(board.readLine(3000), QByteArray("+GCFG:120,0,0,0,1,B.WAV"));
    QCOMPARE(board.readLine(3000), QByteArray("+PSTOP:"));
    QVERIFY(board.send("AT+GCFG=?\r"));
    QCOMPARE(board.readLine(3000), QByteArray("+GCFG:120,0,0,0,0,"));
    // "next" goes round the card's WAV files in listing order.
    QVERIFY(board.send("AT+NEXT\r"));
    QCOMPARE(board.readLine(3000), QByteArray("+PNAME:A.WAV"));
    QVERIFY(board.send("AT+PLOFF\r"));
    QCOMPARE(board.readLine(3000), QByteArray("+PSTOP:"));
    QVERIFY(board.send("AT+PLON\r"));
    QCOMPARE(board.readLine(3000), QByteArray("+PNAME:A.WAV"));
    // LOG.TXT exists but is not a WAV, so the board refuses to play it.
    QVERIFY(board.send("AT+PLAY=110,,LOG.TXT\r"));
    QCOMPARE(board.readLine(3000), QByteArray("ERROR"));
}

void TestBoardSim::playTimeFromWavHeader()
{
    const QString card = m_tmp.filePath(u"sample"_s);
    QProcess make;
    // --make-sample-card writes a sample card and exits. An exit code of 0, the RIFF start of
    // BEEP.WAV and the two other files show the card was built.
    make.start(BoardPeer::executable(), {u"--make-sample-card"_s, card});
    QVERIFY(make.waitForFinished(5000));
    QCOMPARE(make.exitCode(), 0);
    QFile beep(card + u"/BEEP.WAV"_s);
    QVERIFY(beep.open(QIODevice::ReadOnly));
    QVERIFY(beep.read(4) == "RIFF");
    QVERIFY(QFileInfo::exists(card + u"/LOG.TXT"_s));
    QVERIFY(QFileInfo::exists(card + u"/MUSIC/TONE440.WAV"_s));

    BoardPeer board;
    // No --play-ms is passed here, so the play time comes from BEEP.WAV itself. The 280 ms bound
    // leaves 20 ms of slack.
    QVERIFY(board.start({u"--card"_s, card}));
    QElapsedTimer t;
    QVERIFY(board.send("AT+PLAY=110,,BEEP.WAV\r"));
    t.start();
    QCOMPARE(board.readLine(3000), QByteArray("+PNAME:BEEP.WAV"));
    QCOMPARE(board.readLine(3000), QByteArray("+PSTOP:"));
    QVERIFY2(t.elapsed() >= 280, qPrintable(QString::number(t.elapsed()))); // 300 ms of sound
}

void TestBoardSim::bootloaderSession()
{
    const QString out = m_tmp.filePath(u"pages.bin"_s);
    BoardPeer board;
    // The noise argument holds a literal backslash-r-backslash-n. The reply "x\r\n?" shows the
    // board turns it into CR LF before the prompt.
    QVERIFY(board.start({u"--bls-noise"_s, u"x\\r\\n"_s, u"--bls-out"_s, out}));
    QVERIFY(board.send("AT+RST?\r"));
    QCOMPARE(board.readExactly(4, 3000), QByteArray("x\r\n?"));
    QVERIFY(board.send("u"));
    QVERIFY(board.send("!"));
    // 'u' unlocks the bootloader, and only after that does '!' return the 33-byte information
    // reply.
    QCOMPARE(board.readExactly(33, 3000), QByteArray("*64,0x7C00,atmega328p,24000000,1&"));
    QVERIFY(board.send("w"));
    QCOMPARE(board.readExactly(1, 3000), QByteArray("@"));
    // A frame is a 0x01 lead byte followed by one page. Each "@" is the board asking for the next
    // frame.
    QVERIFY(board.send('\x01' + page('A')));
    QCOMPARE(board.readExactly(1, 3000), QByteArray("@"));
    // The end byte right behind the last page, as the client sends it.
    QVERIFY(board.send('\x01' + page('B') + '\0'));
    QCOMPARE(board.readExactly(1, 3000), QByteArray("@"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out), 3000);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The output file holds only the page bytes, in order, without the 0x01 lead bytes.
    QCOMPARE(f.readAll(), page('A') + page('B'));
    // Back in the application firmware.
    QVERIFY(board.send("ATI\r"));
    QCOMPARE(board.readLine(3000), QByteArray("QLS-WAV micro virtual board 1.0"));
}

void TestBoardSim::bootloaderInfo_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("info");

    QTest::newRow("other target") << QStringList{u"--bls-target"_s, u"atmega8"_s} << QByteArray("i")
                                  << QByteArray("*64,0x7C00,atmega8,24000000,1&");
    // --bls-info replaces the information reply as a whole, so the expected text is exactly that
    // argument. The "other target" row requests it with 'i', and this row with '!'.
    QTest::newRow("whole reply") << QStringList{u"--bls-info"_s, u"BLS&128,0x7E00,x,8000000,2*"_s}
                                 << QByteArray("!") << QByteArray("BLS&128,0x7E00,x,8000000,2*");
}

void TestBoardSim::bootloaderInfo()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, info);
    BoardPeer board;
    QVERIFY(board.start(args));
    QVERIFY(board.send("AT+RST?\r"));
    QCOMPARE(board.readExactly(1, 3000), QByteArray("?"));
    // No information before the unlock byte.
    QVERIFY(board.send(request));
    QCOMPARE(board.readFor(150), QByteArray());
    // The unlock byte and the request go in one write and must still be handled as two steps.
    QVERIFY(board.send("u" + request));
    QCOMPARE(board.readExactly(info.size(), 3000), info);
    // A client that starts over resets the board again and gets a new prompt.
    QVERIFY(board.send("AT+RST?\r"));
    QCOMPARE(board.readExactly(1, 3000), QByteArray("?"));
}

void TestBoardSim::silentBootloader()
{
    BoardPeer board;
    // With --bls-silent the board sends neither a prompt nor the information, even after the
    // unlock and the request.
    QVERIFY(board.start({u"--bls-silent"_s}));
    QVERIFY(board.send("AT+RST?\r"));
    QVERIFY(board.send("u!"));
    QCOMPARE(board.readFor(500), QByteArray());
}

void TestBoardSim::lostPageRequestAndPageDelay()
{
    BoardPeer board;
    // --bls-lose-pages 1 drops the first page request. --bls-page-delay-us 40000 delays each later
    // request by 40 ms after a page arrives.
    QVERIFY(board.start({u"--bls-lose-pages"_s, u"1"_s, u"--bls-page-delay-us"_s, u"40000"_s}));
    QVERIFY(board.send("AT+RST?\r"));
    QCOMPARE(board.readExactly(1, 3000), QByteArray("?"));
    QVERIFY(board.send("u!"));
    QCOMPARE(board.readExactly(33, 3000).right(1), QByteArray("&"));
    QElapsedTimer t;
    QVERIFY(board.send("w"));
    t.start();
    // The first request is lost; the client's 200 ms wait runs out once.
    QCOMPARE(board.readExactly(1, 3000), QByteArray("@"));
    QVERIFY2(t.elapsed() >= 200 && t.elapsed() < 400, qPrintable(QString::number(t.elapsed())));
    QVERIFY(board.send('\x01' + page('A')));
    t.restart();
    QCOMPARE(board.readExactly(1, 3000), QByteArray("@"));
    // 38 ms rather than 40 ms allows for timer granularity.
    QVERIFY2(t.elapsed() >= 38, qPrintable(QString::number(t.elapsed())));
}

void TestBoardSim::shorterPagesThanOurs()
{
    const QString out = m_tmp.filePath(u"short.bin"_s);
    BoardPeer board;
    QVERIFY(board.start({u"--bls-out"_s, out}));
    QVERIFY(board.send("AT+RST?\r"));
    QCOMPARE(board.readExactly(1, 3000), QByteArray("?"));
    // Here the information is requested with 'i' instead of '!'.
    QVERIFY(board.send("ui"));
    QCOMPARE(board.readExactly(33, 3000).right(1), QByteArray("&"));
    QVERIFY(board.send("w"));
    QCOMPARE(board.readExactly(1, 3000), QByteArray("@"));
    for (char c : {'A', 'B'}) {
        // The pages are 64 bytes long. The board accepts them and records both of them in full.
        QVERIFY(board.send('\x01' + page(c, 64)));
        QCOMPARE(board.readExactly(1, 3000), QByteArray("@"));
    }
    // The end byte is sent on its own, after the board's last request, and still ends the session
    // and writes the file.
    QVERIFY(board.send(QByteArray(1, '\0')));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out), 3000);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), page('A', 64) + page('B', 64));
}

void TestBoardSim::pacing()
{
    BoardPeer board;
    // At 9600 baud and 10 bits per byte, the line carries 960 bytes a second.
    QVERIFY(board.start({u"--card"_s, m_card, u"--baud"_s, u"9600"_s}));
    QElapsedTimer t;
    QVERIFY(board.send("AT+FREAD=/A.WAV,0,1000000000,0\r"));
    t.start();
    QCOMPARE(board.readLine(3000), QByteArray("+FREAD:NOR,1000"));
    QCOMPARE(board.readExactly(1000, 5000), QByteArray(1000, 'a'));
    // 1017 bytes at 960 bytes a second: at least 1.06 s on the line.
    const qint64 ms = t.elapsed();
    QVERIFY2(ms >= 1040 && ms < 3000, qPrintable(QString::number(ms)));
}

void TestBoardSim::pacedBootloaderFrame()
{
    BoardPeer board;
    // No --card is passed, since this test uses only the bootloader.
    QVERIFY(board.start({u"--baud"_s, u"9600"_s}));
    // No CR after the reset command: the board restarts all the same.
    QVERIFY(board.send("AT+RST?"));
    QCOMPARE(board.readExactly(1, 3000), QByteArray("?"));
    QVERIFY(board.send("u!"));
    QCOMPARE(board.readExactly(33, 3000).right(1), QByteArray("&"));
    QVERIFY(board.send("w"));
    QCOMPARE(board.readExactly(1, 3000), QByteArray("@"));
    // The frame needs its line time to arrive: 129 bytes at 960 bytes a second.
    QElapsedTimer t;
    QVERIFY(board.send('\x01' + page('A')));
    t.start();
    QCOMPARE(board.readExactly(1, 3000), QByteArray("@"));
    // 129 bytes / 960 bytes a second is about 134 ms, so 130 ms is the lower bound.
    QVERIFY2(t.elapsed() >= 130 && t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
}

void TestBoardSim::latencyTimer()
{
    BoardPeer board;
    // --latency 1500 holds short output for 1.5 s before sending it.
    QVERIFY(board.start({u"--card"_s, m_card, u"--latency"_s, u"1500"_s}));
    // A short reply waits for the timer.
    QElapsedTimer t;
    t.start();
    QVERIFY(board.send("ATI\r"));
    QCOMPARE(board.readLine(5000), QByteArray("QLS-WAV micro virtual board 1.0"));
    QVERIFY2(t.elapsed() >= 1450, qPrintable(QString::number(t.elapsed())));
    // 108 bytes of listing: a packet's worth (62) goes at once, the rest waits.
    t.restart();
    QVERIFY(board.send("AT+LIST\r"));
    // The listing is 8 + 13 + 14 + 13 + 22 + 22 + 16 = 108 bytes. The first 62 must arrive within
    // 1 s, long before the timer fires.
    QCOMPARE(board.readExactly(62, 1000).size(), 62);
    QCOMPARE(board.readExactly(46, 5000).right(16), QByteArray("+DIR_LIST_END:\r\n"));
    QVERIFY2(t.elapsed() >= 1450, qPrintable(QString::number(t.elapsed())));
}

void TestBoardSim::unreadLineAndReopen()
{
    BoardPeer board;
    QVERIFY(board.start({}));
    // Far more replies than the line holds, and nobody reads them: the board
    // keeps serving, and a client that comes back is answered.
    QByteArray flood;
    // 3000 ATI commands ask for 3000 replies of 33 bytes each, about 99 kB that nobody reads
    // before the port closes.
    for (int i = 0; i < 3000; ++i)
        flood += "ATI\r";
    QVERIFY(board.send(flood));
    board.closePort();
    QVERIFY(board.openPort());
    QVERIFY(board.send("AT+GCFG=?\r"));
    QByteArray line;
    QDeadlineTimer deadline(10000);
    // Leftover ATI replies may come first after reopening, so lines are skipped until the GCFG
    // reply appears. qMax keeps the readLine timeout at 1 ms or more.
    while (line != "+GCFG:110,0,0,0,0," && !deadline.hasExpired())
        line = board.readLine(int(qMax<qint64>(1, deadline.remainingTime())));
    QCOMPARE(line, QByteArray("+GCFG:110,0,0,0,0,"));

    QCOMPARE(board.process().state(), QProcess::Running);
}

void TestBoardSim::hangUpAfter()
{
    BoardPeer board;
    // --hangup-after 10 cuts the line after 10 bytes have gone out, which is the first 10
    // characters of the identification.
    QVERIFY(board.start({u"--hangup-after"_s, u"10"_s}));
    QVERIFY(board.send("ATI\r"));
    QCOMPARE(board.readExactly(10, 3000), QByteArray("QLS-WAV mi"));
    // After hanging up, the board is expected to exit by itself with code 0.
    QVERIFY(board.waitHangUp(3000));
    QVERIFY(board.process().waitForFinished(3000));
    QCOMPARE(board.process().exitCode(), 0);
}

void TestBoardSim::linkRemovedOnSignal()
{
    const QString link = m_tmp.filePath(u"ttyBOARD"_s);
    BoardPeer board;
    // --link makes a symbolic link to the board's pseudo-terminal, checked here against
    // portPath().
    QVERIFY(board.start({u"--link"_s, link}));
    QCOMPARE(QFileInfo(link).symLinkTarget(), board.portPath());
    ::kill(pid_t(board.process().processId()), SIGTERM);
    QVERIFY(board.process().waitForFinished(3000));
    QCOMPARE(board.process().exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestBoardSim::wifiModuleExchange_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QByteArray>("sent");
    // The options are appended to the module address. "%1" is replaced with the six hex digits
    // that wifiModuleExchange derives from the address.
    QTest::addColumn<QByteArrayList>("replies"); // "@" stands for the module's address

    QTest::newRow("keyword") << QString() << QByteArray("QX-B27MODULEPROBE")
                             << QByteArrayList{"@,ACCF23%1,QLS-WIFI-1"};
    // ",twice" makes the module answer the keyword twice, and "name=bench" replaces the name
    // field.
    QTest::newRow("keyword, answered twice")
        << u",twice,name=bench"_s << QByteArray("QX-B27MODULEPROBE")
        << QByteArrayList{"@,ACCF23%1,bench", "@,ACCF23%1,bench"};
    // Rows with an empty reply list pass only if nothing arrives within the 150 ms window.
    QTest::newRow("other keyword")
        << QString() << QByteArray("HF-A11ASSISTHREAD") << QByteArrayList();
    QTest::newRow("command mode") << QString() << QByteArray("+ok") << QByteArrayList();
    QTest::newRow("AT+") << QString() << QByteArray("AT+\r") << QByteArrayList{"+ok\r\n\r\n"};
    // ":8890" sets the module's data port, and "proto=TCP" changes the first field of the NETP
    // reply.
    QTest::newRow("network setting") << u":8890,proto=TCP"_s << QByteArray("AT+NETP=?\r")
                                     << QByteArrayList{"+ok=TCP,Server,8890,@\r\n\r\n"};
    QTest::newRow("serial setting") << QString() << QByteArray("AT+UART\r")
                                    << QByteArrayList{"+ok=115200,8,1,None,NFC\r\n\r\n"};
    QTest::newRow("refuses AT") << u",at-fail"_s << QByteArray("AT+\r")
                                << QByteArrayList{"+ERR=-1\r\n\r\n"};
    QTest::newRow("unknown command")
        << QString() << QByteArray("AT+WSSSID=?\r") << QByteArrayList{"+ERR=-2\r\n\r\n"};
}

void TestBoardSim::wifiModuleExchange()
{
    QFETCH(QString, options);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArrayList, replies);
    // The module gets host 7, and the client binds host 99 on any free port. Both sit on the
    // loopback net.
    const QString address = LoopbackNet() + u"7"_s;
    QProcess p;
    QVERIFY(!startWifiBoard(p, {u"--wifi-module"_s, address + options}).isEmpty());
    QUdpSocket client;
    QVERIFY(client.bind(QHostAddress(LoopbackNet() + u"99"_s), 0));
    const QList<QNetworkDatagram> got = udpExchange(client, address, 48899, sent, replies.size());
    const quint32 low = QHostAddress(address).toIPv4Address() & 0xFFFFFF;
    const QByteArray mac = QByteArray::number(low, 16).toUpper().rightJustified(6, '0');
    QByteArrayList texts;
    for (const QNetworkDatagram& d : got) {
        // Every reply must come from the module's own address and port 48899.
        QCOMPARE(d.senderAddress(), QHostAddress(address));
        QCOMPARE(d.senderPort(), 48899);
        texts << d.data();
    }
    // replace changes r in place. "@" is replaced first and then "%1", so the address text is
    // never scanned for "%1".
    for (QByteArray& r : replies)
        r = r.replace('@', address.toLatin1()).replace("%1", mac);
    QCOMPARE(texts, replies);
    stopBoard(p);
}

void TestBoardSim::wifiSearchAndBridge()
{
    const QString first = LoopbackNet() + u"8"_s;
    const QString second = LoopbackNet() + u"9"_s;
    QProcess p;
    // The first module has no port given, and the board prints its data address with :8899 as its
    // first line of output.
    QCOMPARE(startWifiBoard(p, {u"--wifi-module"_s, first + u",name=one"_s, u"--wifi-module"_s,
                                second + u":8890,name=two"_s}),
             first + u":8899"_s);
    QUdpSocket client;
    QVERIFY(client.bind(QHostAddress(LoopbackNet() + u"99"_s), 0));

    // The search address hears the keyword; each module answers from its own.
    QStringList answers;
    // Both modules hear the keyword sent to host 255 on port 48899. Each answers from its own
    // address, and the answers are sorted so the .8 answer comes first.
    for (const QNetworkDatagram& d :
         udpExchange(client, LoopbackNet() + u"255"_s, 48899, "QX-B27MODULEPROBE", 2))
        answers << d.senderAddress().toString() + u' ' + QString::fromLatin1(d.data());
    answers.sort();
    QCOMPARE(answers.size(), 2);
    QVERIFY2(answers.at(0).startsWith(first + u' ' + first + u",ACCF23"_s),
             qPrintable(answers.at(0)));
    QVERIFY2(answers.at(1).endsWith(u",two"_s), qPrintable(answers.at(1)));

    // A data port is the board's serial line: the firmware, then its bootloader.
    QByteArray line;
    // The data port passes bytes to and from a board's serial line. Its reply can be split across
    // several datagrams, so the text is collected until it ends with CR LF.
    client.writeDatagram("ATI\r", QHostAddress(second), 8890);
    QDeadlineTimer deadline(3000);
    while (!line.endsWith("\r\n") && client.waitForReadyRead(int(deadline.remainingTime()))) {
        while (client.hasPendingDatagrams()) {
            const QNetworkDatagram d = client.receiveDatagram();
            QCOMPARE(d.senderPort(), 8890);
            line += d.data();
        }
    }
    QCOMPARE(line, QByteArray("QLS-WAV micro virtual board 1.0\r\n"));
    // The first module's data port reaches a board that restarts into its bootloader on reset and
    // prompts with "?".
    const QList<QNetworkDatagram> prompt = udpExchange(client, first, 8899, "AT+RST?\r", 1);
    QCOMPARE(prompt.size(), 1);
    QCOMPARE(prompt.first().data(), QByteArray("?"));
    stopBoard(p);
}

void TestBoardSim::wifiOnlyOnLoopback_data()
{
    QTest::addColumn<QStringList>("args");
    // A non-loopback module address, a broadcast search address and a host name must all be
    // refused.
    QTest::newRow("module") << QStringList{u"--wifi-module"_s, u"10.1.2.3"_s};
    QTest::newRow("search") << QStringList{u"--wifi-module"_s, u"127.0.0.9"_s, u"--wifi-search"_s,
                                           u"255.255.255.255"_s};
    QTest::newRow("host name") << QStringList{u"--wifi-module"_s, u"localhost"_s};
}

void TestBoardSim::wifiOnlyOnLoopback()
{
    QFETCH(QStringList, args);
    QProcess p;
    p.start(BoardPeer::executable(), args);
    QVERIFY(p.waitForFinished(5000));
    // The board exits with code 2, prints no address on standard output, and names the loopback
    // range in its error.
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardOutput().isEmpty());
    QVERIFY(p.readAllStandardError().contains("127.0.0.0/8"));
}

// The test runs without a GUI application object. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestBoardSim)
#include "tst_board_sim.moc"
