/*
 * Drives TRvBootload's WiFi paths end to end, against a board simulator process named by
 * QLSWAV_BOARD_SIM and against UDP peers on loopback addresses. Most tests build a Board whose
 * command line describes its modules. They then exercise the module search, the single-module
 * query in TCheckWiFi, the connection check, BLS check and upload, and the command-line tool.
 * BootRecorder collects the events, and the tests compare them with exact expected lists. Each
 * test waits for rec.ends to count finished operations before comparing, because results arrive
 * while the event loop runs. Some tests post the WiFiCheck notice directly and inspect the raw
 * datagrams a UdpBlsPeer recorded.
 */
#include "BootRecorder.h"
#include "LoopbackNet.h"
#include "UdpBlsPeer.h"
#include "base/TNoticeChannel.h"
#include "bootload/TCheckWiFi.h"
#include "bootload/TRvBootload.h"
#include "bootload/TWiFiResults.h"
#include "firmware/TmxStorage.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <cerrno>

using namespace Qt::StringLiterals;

namespace {
// The virtual board behind WiFi modules on this test's loopback addresses; it
// is ready once it prints the first module's data address.
class Board
{
public:
    // Adds a search listener on the .255 loopback address to the caller's options and starts the
    // simulator. It waits up to 5 s for the process to start and then for its first output line.
    // If no line comes, readLine gives nothing, FWhere stays empty, and the tests check for that.
    explicit Board(const QStringList& args)
    {
        FProc.setProgram(qEnvironmentVariable("QLSWAV_BOARD_SIM"));
        FProc.setArguments(args + QStringList{u"--wifi-search"_s, LoopbackNet() + u"255"_s});
        FProc.start();
        if (FProc.waitForStarted(5000))
            while (!FProc.canReadLine() && FProc.waitForReadyRead(5000)) {
            }
        FWhere = QString::fromLocal8Bit(FProc.readLine().trimmed());
    }
    ~Board()
    {
        // Asks the simulator to stop and kills it if it has not exited within 3 s, so no simulator
        // outlives its test.
        FProc.terminate();
        if (!FProc.waitForFinished(3000))
            FProc.kill();
    }
    QString where() const { return FWhere; }

private:
    QProcess FProc;
    QString FWhere;
};

// Builds a loopback address from LoopbackNet() and a host number; at(255) is the address that
// Board's --wifi-search listens on.
QString at(int host)
{
    return LoopbackNet() + QString::number(host);
}

// Builds one --wifi-module option pair for the simulator. The setup string is an address with an
// optional :port, then comma-separated flags such as name=, at-fail or slow-ms=.
QStringList module(const QString& setup)
{
    return {u"--wifi-module"_s, setup};
}

// Reads the image stored under QLS-WAV.bin; the upload tests compare the board's written pages
// against these bytes.
QByteArray carriedFirmware()
{
    TmxStorage store;
    return store.ItemByName(u"QLS-WAV.bin"_s)->GetAsStream()->readAll();
}

// Flattens each module to IP|Port|protocol|mode|baud|name, so that lists compare as plain text and
// failures print readably.
QStringList listText(const QList<TWIFIitem>& list)
{
    QStringList out;
    for (const TWIFIitem& m : list)
        out << QStringList{m.IP, m.Port, m.UDP_TCP, m.cln_srv, m.Baudrate, m.Name}.join(u'|');
    return out;
}

// The module at host answered its connection check.
bool connectTo(TRvBootload& b, int host, const QString& port = u"8899"_s)
{
    // The WiFi transport flag, address and port must be set before SetWiFiActive(true), which only
    // starts the check. The loop then polls every 20 ms for up to 10 s until the module's answer
    // turns WiFiActive on.
    b.UseVORIN_WIFI = true;
    b.SetRemoteIP(at(host));
    b.SetRemotePort(port);
    b.SetWiFiActive(true);
    QDeadlineTimer limit(10000);
    while (!b.WiFiActive() && !limit.hasExpired())
        QTest::qWait(20);
    return b.WiFiActive();
}

struct CliRun
{
    int code = -1;
    QStringList out;
    QString err;
};

// Runs the built command-line tool. On a 30 s timeout the result keeps code -1 and empty output.
// Otherwise stdout is split into its non-empty lines.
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

class TstUploadWifi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void search();
    void searchWithoutModules();
    void searchOutlivedByItsQuery();
    void searchMeetsABadReply();
    void query_data();
    void query();
    void connectionCheck_data();
    void connectionCheck();
    void uploadThroughModule_data();
    void uploadThroughModule();
    void checkOverWifi();
    void silentModule();
    void datagramsOnTheWire();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void socketSetUpFails_data();
    void socketSetUpFails();
    void cliWifiList();
    void cliOverWifi();
};

void TstUploadWifi::initTestCase()
{
    // Every Board needs the simulator path, so the suite stops here without it.
    QVERIFY2(!qEnvironmentVariable("QLSWAV_BOARD_SIM").isEmpty(), "QLSWAV_BOARD_SIM not set");
}

void TstUploadWifi::search()
{
    // Listed twice; sorted as text (.12 before .2); fields from NETP and UART
    // even through white space; a module failing AT and one too slow are left out.
    Board board(module(at(2) + u",name=alpha,twice"_s) +
                module(at(12) + u":9000,name=beta,proto=TCP,spaces"_s) +
                module(at(3) + u",at-fail"_s) + module(at(4) + u",slow-ms=2300"_s));
    // An empty address means the simulator never reported that it was ready.
    QVERIFY(!board.where().isEmpty());
    TRvBootload b;
    BootRecorder rec(b);
    b.BroadcastAddress = at(255);
    QList<TWIFIitem> list;
    int count = -1;
    b.OnGetWiFiList = [&](const QList<TWIFIitem>& l, int cnt) {
        list = l;
        count = cnt;
    };
    b.GetWiFiModulesList();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 10000);
    // A successful search posts no status, only its end event with code 0. Of the four modules
    // configured, the failing one and the slow one are dropped, and .2 appears twice, which gives
    // 3.
    QCOMPARE(rec.events, QStringList{u"end 3 0"_s});
    QCOMPARE(count, 3);
    QCOMPARE(listText(list), (QStringList{at(12) + u"|9000|TCP|Server|115200|beta"_s,
                                          at(2) + u"|8899|UDP|Server|115200|alpha"_s,
                                          at(2) + u"|8899|UDP|Server|115200|alpha"_s}));
    QCOMPARE(listText(b.WiFiList()), listText(list));
}

void TstUploadWifi::searchWithoutModules()
{
    TRvBootload b;
    BootRecorder rec(b);
    bool listed = false;
    b.OnGetWiFiList = [&listed](const QList<TWIFIitem>&, int) { listed = true; };
    // Nothing listens on .254, so the search must use its whole listening time before giving up.
    b.BroadcastAddress = at(254);
    QElapsedTimer t;
    t.start();
    b.GetWiFiModulesList();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 10000);
    // 600 ms of listening, then 31 looks 100 ms apart.
    QVERIFY2(t.elapsed() >= 3000, qPrintable(QString::number(t.elapsed())));
    // A timeout shows as status -200, the search still ends with code 0, and no list is delivered.
    QCOMPARE(rec.events,
             (QStringList{u"status -200 Get WiFi modules list - Timeout"_s, u"end 3 0"_s}));
    QVERIFY(!listed);
}

void TstUploadWifi::searchOutlivedByItsQuery()
{
    // Each answer within its limit, but the whole query outlasts the search.
    Board board(module(at(20) + u",slow-ms=1200"_s));
    TRvBootload b;
    BootRecorder rec(b);
    b.BroadcastAddress = at(255);
    bool listed = false;
    b.OnGetWiFiList = [&listed](const QList<TWIFIitem>&, int) { listed = true; };
    b.GetWiFiModulesList();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 10000);
    QCOMPARE(rec.events,
             (QStringList{u"status -200 Get WiFi modules list - Timeout"_s, u"end 3 0"_s}));
    QVERIFY(!listed);
    // The late query was stopped with the search: a new search starts at once.
    b.GetWiFiModulesList();
    // Busy() right after the call shows that the second search was accepted and not blocked by the
    // first one's late query.
    QVERIFY(b.Busy());
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 2, 10000);
}

void TstUploadWifi::searchMeetsABadReply()
{
    // Something on the search port that answers with two fields only.
    QUdpSocket odd;
    // Binds .253 on port 48899, the port this test's comment calls the search port. Each datagram
    // that arrives gets a reply holding only two comma-separated fields.
    QVERIFY(odd.bind(QHostAddress(at(253)), 48899));
    connect(&odd, &QUdpSocket::readyRead, &odd, [&odd] {
        while (odd.hasPendingDatagrams()) {
            const QNetworkDatagram d = odd.receiveDatagram();
            odd.writeDatagram(d.makeReply("127.0.0.1,ACCF23000001"));
        }
    });
    TRvBootload b;
    BootRecorder rec(b);
    b.BroadcastAddress = at(253);
    b.GetWiFiModulesList();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 10000);
    // A malformed reply is reported as status -201 with the thread's message, and the search still
    // ends with code 0.
    QCOMPARE(rec.events, (QStringList{u"status -201 GetWiFiModulesList Thread exception error: "
                                      "a module reply with fewer than three fields"_s,
                                      u"end 3 0"_s}));
}

void TstUploadWifi::query_data()
{
    QTest::addColumn<QString>("setup");
    // tableEnded ends the shared results table before the query runs. info is what the query
    // reports, and stored is what entry 0 of the table holds afterwards.
    QTest::addColumn<bool>("tableEnded");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("stored");
    const QString fields = u"8899,UDP,Server,115200,"_s;
    QTest::newRow("answers") << at(30) << false << fields << fields;
    QTest::newRow("TCP server, replies padded with white space")
        << at(30) + u":8898,proto=TCP,spaces"_s << false << u"8898,TCP,Server,115200,"_s
        << u"8898,TCP,Server,115200,"_s;
    QTest::newRow("refuses AT") << at(30) + u",at-fail"_s << false << u"error"_s << u"error"_s;
    QTest::newRow("answers past the limit")
        << at(30) + u",slow-ms=2300"_s << false << u"error"_s << u"error"_s;
    // An empty setup starts no Board, so nothing answers at .30.
    QTest::newRow("no module") << QString() << false << u"error"_s << u"error"_s;
    // A search that has given up keeps no late result.
    QTest::newRow("search already ended") << at(30) << true << fields << QString();
}

void TstUploadWifi::query()
{
    QFETCH(QString, setup);
    QFETCH(bool, tableEnded);
    QFETCH(QString, info);
    QFETCH(QString, stored);
    std::unique_ptr<Board> board;
    if (!setup.isEmpty())
        board = std::make_unique<Board>(module(setup));
    // Creates a one-entry table shared with the query. End() is called on it both to close it
    // early and, afterwards, to read its contents.
    auto results = std::make_shared<TWiFiResults>(1);
    if (tableEnded)
        results->End();
    // The query is given entry 0 and no parent; start() runs it and wait() blocks for up to 20 s.
    TCheckWiFi q(results, 0, nullptr);
    q.RemoteIP = at(30);
    q.FWifiPassword = WiFiDefaultKeyword();
    q.start();
    QVERIFY(q.wait(20000));
    QCOMPARE(q.InfoString(), info);
    // value(0) yields an empty string when entry 0 is missing or empty, which the ended-table row
    // expects.
    QCOMPARE(results->End().value(0), stored);
}

void TstUploadWifi::connectionCheck_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<bool>("handler");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QStringList>("events");
    // handler says whether OnWiFiConnect is set. Without it, no connect events appear, and a
    // refused check posts only its first status.
    QTest::newRow("found") << QString() << true << true
                           << QStringList{u"connect 1"_s, u"status 0 WiFi Connected Success"_s};
    QTest::newRow("found, no handler") << QString() << false << true << QStringList();
    QTest::newRow("refused") << u",at-fail"_s << true << false
                             << QStringList{u"status -200 WIFI Connection problem"_s,
                                            u"connect 0"_s, u"status -215 WiFi Disconnected"_s};
    QTest::newRow("refused, no handler")
        << u",at-fail"_s << false << false << QStringList{u"status -200 WIFI Connection problem"_s};
}

void TstUploadWifi::connectionCheck()
{
    QFETCH(QString, options);
    QFETCH(bool, handler);
    QFETCH(bool, found);
    QFETCH(QStringList, events);
    Board board(module(at(40) + options));
    TRvBootload b;
    BootRecorder rec(b);
    if (handler)
        b.OnWiFiConnect = [&rec](bool ok) { rec.events << u"connect %1"_s.arg(int(ok)); };
    b.SetRemoteIP(at(40));
    // A blank password is replaced by a fixed default before the check starts, as the comparison
    // right after shows.
    b.WifiPassword = u"  "_s;
    b.SetWiFiActive(true);
    QCOMPARE(b.WifiPassword, u"QX-B27MODULEPROBE"_s);
    QVERIFY(!b.WiFiActive()); // only the module's answer turns it on
    if (found)
        QTRY_VERIFY_WITH_TIMEOUT(b.WiFiActive(), 10000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(!rec.events.isEmpty(), 10000);
    // QTRY_COMPARE is used because more events can still follow the first one.
    QTRY_COMPARE(rec.events, events);
    QCOMPARE(b.WiFiActive(), found);

    // Dropping it: events only when it was up, and only once.
    rec.events.clear();
    b.SetWiFiActive(false);
    b.SetWiFiActive(false);
    // Disconnect events need both a link that was up and a handler; the repeated call adds
    // nothing.
    const QStringList dropped =
        found && handler ? QStringList{u"connect 0"_s, u"status -215 WiFi Disconnected"_s}
                         : QStringList();
    QCOMPARE(rec.events, dropped);
    QVERIFY(!b.WiFiActive());
}

void TstUploadWifi::uploadThroughModule_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("plain") << QStringList();
    // The options named in this row make the exchange paced, lossy and noisy; the upload must
    // still end with code 0.
    QTest::newRow("paced, lost requests, noise")
        << QStringList{u"--baud"_s,      u"115200"_s,    u"--bls-lose-pages"_s,    u"3"_s,
                       u"--bls-noise"_s, u"boot 1.0 "_s, u"--bls-page-delay-us"_s, u"500"_s};
}

void TstUploadWifi::uploadThroughModule()
{
    QFETCH(QStringList, options);
    QTemporaryDir dir;
    const QString out = dir.filePath(u"pages.bin"_s);
    // --bls-out names the file where the simulator writes the pages it received, which the test
    // compares with the image at the end.
    Board board(options + module(at(50)) + QStringList{u"--bls-out"_s, out});
    QVERIFY(!board.where().isEmpty());

    const QByteArray fw = carriedFirmware();
    TRvBootload b;
    BootRecorder rec(b);
    QVERIFY(connectTo(b, 50));
    b.SetOwnerHeader(u"!,*,&,128,0x7C00,"_s);
    b.SetWsadBIN(fw);
    rec.events.clear();
    b.UploadBIN();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 30000);
    QCOMPARE(rec.events.last(), u"end 2 0"_s);
    QVERIFY(rec.events.contains(u"ok"_s));
    QVERIFY(rec.events.contains(u"progress 100"_s));
    // Uploads go in whole 128-byte pages; for a 200-byte image, (200 + 127) / 128 × 128 = 256. The
    // start event reports this padded size.
    const qsizetype padded = (fw.size() + 127) / 128 * 128;
    QVERIFY(rec.events.contains(u"start %1"_s.arg(padded)));
    QTRY_VERIFY(QFile::exists(out));
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The written pages are the image followed by 0xFF bytes filling out its last page.
    QCOMPARE(f.readAll(), fw + QByteArray(padded - fw.size(), '\xFF'));
}

void TstUploadWifi::checkOverWifi()
{
    Board board(module(at(51)));
    TRvBootload b;
    BootRecorder rec(b);
    QVERIFY(connectTo(b, 51));
    b.SetOwnerHeader(u"!,*,&,128,0x7C00,"_s);
    rec.events.clear();
    b.CheckBLS();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 10000);
    // A check gives a single info event and ends with "end 1 0". The page size of 64 differs from
    // the header's 128, so it comes from the board's reply.
    QCOMPARE(rec.events, (QStringList{u"info"_s, u"end 1 0"_s}));
    QCOMPARE(rec.infos.first().Microcontroller, u"atmega328p"_s);
    QCOMPARE(rec.infos.first().PageSize, 64);
}

void TstUploadWifi::silentModule()
{
    Board board(module(at(52)) + QStringList{u"--bls-silent"_s});
    TRvBootload b;
    BootRecorder rec(b);
    QVERIFY(connectTo(b, 52));
    b.SetWsadBIN(carriedFirmware());
    rec.events.clear();
    QElapsedTimer t;
    t.start();
    b.UploadBIN();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 10000);
    // The first empty poll sets the limit to 35: 36 polls of 100 ms.
    QVERIFY2(t.elapsed() >= 3500, qPrintable(QString::number(t.elapsed())));
    // Silence ends the upload with "end 1 -1", after a -100 status naming the module's address and
    // port.
    QCOMPARE(rec.events, (QStringList{u"status -100 %1:8899 - no response from BLS"_s.arg(at(52)),
                                      u"end 1 -1"_s}));
}

void TstUploadWifi::datagramsOnTheWire()
{
    // The peer at .60:8899 records each datagram with its sender and arrival time.
    UdpBlsPeer peer(at(60), 8899);
    QVERIFY(peer.ok());
    TRvBootload b;
    BootRecorder rec(b);
    b.LocalIP = at(59);
    b.UseVORIN_WIFI = true;
    b.SetRemoteIP(at(60));
    b.SetRemotePort(u"8899"_s);
    // Posting WiFiCheck with 1 marks the link active without any module query, as the wait below
    // confirms.
    b.Notices()->Post(BootNotice::WiFiCheck, QString(), 1);
    QTRY_VERIFY(b.WiFiActive());
    b.SetOwnerHeader(u"!,*,&,128,0x7C00,"_s);
    // A ramp of byte values 0..199 makes any misplaced or dropped byte visible in the comparison.
    QByteArray image(200, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i);
    b.SetWsadBIN(image);
    b.UploadBIN();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 10000);
    QCOMPARE(rec.events.last(), u"end 2 0"_s);
    QTRY_VERIFY(peer.gotEnd());

    const QList<UdpBlsPeer::Datagram> got = peer.received();
    QByteArrayList bytes;
    for (const auto& d : got) {
        bytes << d.bytes;
        QCOMPARE(d.from, at(59)); // the socket is bound to LocalIP
    }
    // 200 bytes pad to 256 with 56 bytes of 0xFF. They are sent as two 128-byte pages, each after
    // a 0x01 byte, and a lone zero byte closes the exchange.
    const QByteArray padded = image + QByteArray(56, '\xFF');
    QCOMPARE(bytes, (QByteArrayList{"\r", "AT+RST?\r", "u", "!", "w", '\x01' + padded.left(128),
                                    '\x01' + padded.mid(128), QByteArray(1, '\0')}));
    // The lone CR clears the module's line; the command follows 100 ms later.
    const qint64 gapMs = (got.at(1).atUs - got.at(0).atUs) / 1000;
    // Arrival times are in microseconds, so dividing by 1000 gives milliseconds; 99 allows for
    // rounding down.
    QVERIFY2(gapMs >= 99 && gapMs < 1000, qPrintable(QString::number(gapMs)));
}

void TstUploadWifi::refusedBeforeSending_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("softReset");
    QTest::addColumn<QString>("text");
    // Blank and non-numeric ports, and blank or host-name addresses, are all refused, with or
    // without soft reset.
    QTest::newRow("blank port") << at(61) << u" "_s << true << u"Missing or bad Port"_s;
    QTest::newRow("blank port, no soft reset")
        << at(61) << QString() << false << u"Missing or bad Port"_s;
    QTest::newRow("port not a number") << at(61) << u"88x9"_s << true << u"Missing or bad Port"_s;
    QTest::newRow("blank address")
        << QString() << u"8899"_s << true << u"Missing or bad IP address"_s;
    QTest::newRow("address not an address")
        << u"qls-wav.local"_s << u"8899"_s << true << u"Missing or bad IP address"_s;
}

void TstUploadWifi::refusedBeforeSending()
{
    QFETCH(QString, ip);
    QFETCH(QString, port);
    QFETCH(bool, softReset);
    QFETCH(QString, text);
    UdpBlsPeer peer(at(61), 8899);
    QVERIFY(peer.ok());
    TRvBootload b;
    BootRecorder rec(b);
    b.UseVORIN_WIFI = true;
    b.UseSoftRST = softReset;
    b.SetRemoteIP(ip);
    b.SetRemotePort(port);
    b.Notices()->Post(BootNotice::WiFiCheck, QString(), 1);
    QTRY_VERIFY(b.WiFiActive());
    b.SetWsadBIN(QByteArray(10, 'x'));
    b.UploadBIN();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 10000);
    // Refusal shows as status -200 with the reason, followed by "end 2 -1".
    QCOMPARE(rec.events, (QStringList{u"status -200 "_s + text, u"end 2 -1"_s}));

    // A marker of our own, once it is in, shows that nothing came before it.
    QUdpSocket marker;
    // Port 0 lets the system pick any free port for the marker's sender.
    QVERIFY(marker.bind(QHostAddress(at(62)), 0));
    marker.writeDatagram("marker", QHostAddress(at(61)), 8899);
    QTRY_VERIFY(!peer.received().isEmpty());
    // The peer must hold exactly the marker, so the refused upload put nothing on the wire.
    QCOMPARE(peer.received().size(), 1);
    QCOMPARE(peer.received().first().bytes, QByteArray("marker"));
}

void TstUploadWifi::socketSetUpFails_data()
{
    QTest::addColumn<bool>("search");
    QTest::addColumn<QString>("end");
    QTest::newRow("check") << false << u"end 1 -1"_s;
    // The one case in which a search posts a status of its own.
    QTest::newRow("search") << true << u"end 3 -1"_s;
}

void TstUploadWifi::socketSetUpFails()
{
    QFETCH(bool, search);
    QFETCH(QString, end);
    TRvBootload b;
    BootRecorder rec(b);
    // A local address that is not IPv4 makes socket setup fail. The expected status carries the
    // EADDRNOTAVAIL errno value.
    b.LocalIP = u"not-an-address"_s;
    b.UseVORIN_WIFI = true;
    b.SetRemoteIP(at(64));
    b.SetRemotePort(u"8899"_s);
    b.Notices()->Post(BootNotice::WiFiCheck, QString(), 1);
    QTRY_VERIFY(b.WiFiActive());
    rec.events.clear();
    // Both the check and the search must hit the same setup failure; only the end code differs.
    search ? b.GetWiFiModulesList() : b.CheckBLS();
    QTRY_COMPARE_WITH_TIMEOUT(rec.ends, 1, 10000);
    QCOMPARE(rec.events, (QStringList{u"status %1 WiFi error # not an IPv4 address: "
                                      "not-an-address"_s.arg(EADDRNOTAVAIL),
                                      end}));
}

void TstUploadWifi::cliWifiList()
{
    {
        // The inner scope stops this board before the search on .254 that follows.
        Board board(module(at(70) + u",name=one"_s) + module(at(71) + u":8890,name=two"_s));
        const CliRun r = cli({u"wifi-list"_s, u"--broadcast"_s, at(255)});
        QCOMPARE(r.code, 0);
        QCOMPARE(
            r.out,
            (QStringList{
                u"ip=%1 port=8899 protocol=UDP mode=Server baud=115200 name=one"_s.arg(at(70)),
                u"ip=%1 port=8890 protocol=UDP mode=Server baud=115200 name=two"_s.arg(at(71))}));
    }
    const CliRun none = cli({u"wifi-list"_s, u"--broadcast"_s, at(254)});
    // When nobody answers, the tool exits with code 3, prints nothing on stdout and reports the
    // timeout on stderr.
    QCOMPARE(none.code, 3);
    QVERIFY(none.out.isEmpty());
    QVERIFY2(none.err.contains(u"Get WiFi modules list - Timeout"_s), qPrintable(none.err));
}

void TstUploadWifi::cliOverWifi()
{
    QTemporaryDir dir;
    const QString out = dir.filePath(u"pages.bin"_s);
    Board board(module(at(72)) + QStringList{u"--bls-out"_s, out});
    const QString where = at(72) + u":8899"_s;
    // The board's first printed line is its first module's data address, which is reused as the
    // tool's --wifi target.
    QCOMPARE(board.where(), where);

    const CliRun check = cli({u"check-bls"_s, u"--wifi"_s, where});
    QCOMPARE(check.code, 0);
    QCOMPARE(check.out,
             (QStringList{u"page_size=64"_s, u"address=0x7C00"_s, u"microcontroller=atmega328p"_s,
                          u"f_cpu=24000000"_s, u"version=1"_s}));

    const CliRun upload = cli({u"upload"_s, u"--wifi"_s, where});
    QVERIFY2(upload.err.contains(u"Upload OK"_s), qPrintable(upload.err));
    QCOMPARE(upload.code, 0);
    QTRY_VERIFY(QFile::exists(out));
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray fw = carriedFirmware();
    // Only the image's length is compared, since the file also holds the page padding.
    QCOMPARE(f.readAll().left(fw.size()), fw);

    const CliRun nobody = cli({u"check-bls"_s, u"--wifi"_s, at(73) + u":8899"_s});
    // Nothing runs at .73, so the check fails at the connection step with exit code 2.
    QCOMPARE(nobody.code, 2);
    QVERIFY2(nobody.err.contains(u"WIFI Connection problem"_s), qPrintable(nobody.err));
}

// Runs the suite with a core application object and no GUI.
QTEST_GUILESS_MAIN(TstUploadWifi)
#include "tst_upload_wifi.moc"
