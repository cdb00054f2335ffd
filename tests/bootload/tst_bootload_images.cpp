/*
 * Qt Test cases for Intel HEX parsing and for how TRvBootload handles images, the owner header,
 * the WiFi guards and progress. hexParsing sends each row through both TIntelHex::Parse and
 * TRvBootload::LoadHEXfromStream. It checks the count Parse reports, the resulting digit image and
 * the status text that BootRecorder captures. The rec helper builds valid records, so rows spell
 * out only the parts that matter, and Eof and ff supply the end record and 0xFF fill. Each slot
 * builds its own TRvBootload, so no state passes between cases.
 */
#include "BootRecorder.h"
#include "base/TNoticeChannel.h"
#include "bootload/TIntelHex.h"
#include "bootload/TRvBootload.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TstBootloadImages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void hexParsing_data();
    void hexParsing();
    void hexLineEndingsAndFiles();
    void imagesReplaceEachOther();
    void ownerHeader_data();
    void ownerHeader();
    void wifiGuardsRefuseActions();
    void progressIsCapped();
};

namespace {
// One record with its checksum, CR LF ended.
QByteArray rec(int type, int address, const QByteArray& data)
{
    // The layout is count, address high byte, address low byte, type, then data; the char casts
    // keep only the low 8 bits of each value.
    QByteArray bytes;
    bytes.append(static_cast<char>(data.size()))
        .append(static_cast<char>(address >> 8))
        .append(static_cast<char>(address))
        .append(static_cast<char>(type))
        .append(data);
    unsigned sum = 0;
    for (char c : std::as_const(bytes))
        sum += static_cast<unsigned char>(c);
    // The checksum makes all bytes sum to 0 modulo 256. For rec(0, 0, "\x11") the sum is 0x01 +
    // 0x11 = 0x12 and the checksum is 0x100 - 0x12 = 0xEE, giving ":0100000011EE\r\n", the record
    // that later rows write out by hand. A sum ending in 00 gives 0x100, which the cast turns into
    // 00.
    bytes.append(static_cast<char>(0x100 - (sum & 0xFF)));
    // Digits come out upper-cased, so a row that needs lower case writes its record by hand.
    return ':' + bytes.toHex().toUpper() + "\r\n";
}

const QByteArray Eof = ":00000001FF\r\n";

QByteArray ff(qsizetype bytes)
{
    // The digit image is hex text, so each 0xFF fill byte shows as two 'F' characters.
    return QByteArray(2 * bytes, 'F');
}
} // namespace

void TstBootloadImages::hexParsing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("digits"); // the image, from address 0
    // The error column holds only the text after the rejection prefix that hexParsing adds.
    QTest::addColumn<QString>("error");     // empty when accepted

    // A lone end record is valid and gives an empty image.
    QTest::newRow("only eof") << Eof << QByteArray() << QString();
    // The digit image keeps the digits as the text wrote them, so the lowercase 0a stays beside
    // the 04 that rec writes in upper case; the lowercase end record is accepted too.
    QTest::newRow("contiguous, case kept as written")
        << QByteArray(":0300000001020af0\n") + rec(0, 3, "\x04") + ":00000001ff\n"
        << QByteArray("01020a04") << QString();
    QTest::newRow("blank lines and blanks around records")
        << "\r\n" + rec(0, 0, "\x11") + "\r\n  " + rec(0, 1, "\x22").trimmed() + " \t\n" + Eof +
               "\r\n\n  \r\n"
        << QByteArray("1122") << QString();
    QTest::newRow("last line without ending")
        << QByteArray(":0100000011EE\r\n:00000001FF") << QByteArray("11") << QString();
    // AA BB sit at 0 and 1 and 11 at 4, so two fill bytes cover addresses 2 and 3.
    QTest::newRow("gap filled") << rec(0, 0, "\xAA\xBB") + rec(0, 4, "\x11") + Eof
                                << QByteArray("AABB") + ff(2) + "11" << QString();
    QTest::newRow("out of order placed by address")
        << rec(0, 2, "\xCC\xDD") + rec(0, 0, "\xAA\xBB") + Eof << QByteArray("AABBCCDD")
        << QString();
    // A first record at 3 still leaves 0 to 2 filled, because the image begins at address 0.
    QTest::newRow("image starts at address 0")
        << rec(0, 3, "\x11") + Eof << ff(3) + "11" << QString();
    // Segment 0x0010 sets the base to 0x10 * 16 = 0x100, so 11 lands there. The linear record then
    // resets the base to 0, putting 22 at 0 and 255 fill bytes over 1 to 0xFF.
    QTest::newRow("segment, then linear address")
        << rec(2, 0, QByteArray("\x00\x10", 2)) + rec(0, 0, "\x11") +
               rec(4, 0, QByteArray("\x00\x00", 2)) + rec(0, 0, "\x22") + Eof
        << "22" + ff(255) + "11" << QString();
    // Linear 0x0001 sets the base to 0x10000, so 33 at offset 2 sits at 0x10002, after that many
    // fill bytes.
    QTest::newRow("linear address above 64 KiB")
        << rec(4, 0, QByteArray("\x00\x01", 2)) + rec(0, 2, "\x33") + Eof << ff(0x10002) + "33"
        << QString();
    // Types 3 and 5 are accepted and add nothing to the image.
    QTest::newRow("start addresses ignored")
        << rec(3, 0, QByteArray("\x00\x00\x01\x00", 4)) + rec(0, 0, "\x11") +
               rec(5, 0, QByteArray("\x00\x00\x01\x00", 4)) + Eof
        << QByteArray("11") << QString();

    QTest::newRow("empty text") << QByteArray() << QByteArray() << u"no end-of-file record"_s;
    QTest::newRow("no eof") << rec(0, 0, "\x11") << QByteArray() << u"no end-of-file record"_s;
    // A wrong checksum once cancelled against extra end-of-file records.
    QTest::newRow("bad checksum beside extra eofs")
        << QByteArray(":0300000001020AF0\r\n:0300030001020AF1\r\n") + Eof + Eof + Eof + Eof
        << QByteArray() << u"line 2: wrong checksum"_s;
    QTest::newRow("stray line") << rec(0, 0, "\x11") + "hello\r\n" + Eof << QByteArray()
                                << u"line 2: not a record (no leading ':')"_s;
    QTest::newRow("record after eof") << Eof + rec(0, 0, "\x11") << QByteArray()
                                      << u"line 2: a record after the end-of-file record"_s;
    QTest::newRow("second eof") << Eof + Eof << QByteArray()
                                << u"line 2: a record after the end-of-file record"_s;
    QTest::newRow("overlap") << rec(0, 0, "\x01\x02\x03\x04") + rec(0, 2, "\x05") + Eof
                             << QByteArray() << u"line 2: overlaps the data of line 1"_s;
    QTest::newRow("overlap, later line lower")
        << rec(0, 4, "\x05\x06") + rec(0, 0, "\x01\x02\x03\x04\x05") + Eof << QByteArray()
        << u"line 2: overlaps the data of line 1"_s;
    QTest::newRow("overlap through a segment address")
        << rec(0, 0x10, "\x11") + rec(2, 0, QByteArray("\x00\x01", 2)) + rec(0, 0, "\x22") + Eof
        << QByteArray() << u"line 3: overlaps the data of line 1"_s;
    QTest::newRow("unknown type") << QByteArray(":00000009F7\r\n") + Eof << QByteArray()
                                  << u"line 1: unknown record type 09"_s;
    // The count 04 needs four data bytes and a checksum, but only three bytes follow the type.
    QTest::newRow("data beyond the line") << QByteArray(":0400000001020A\r\n") + Eof << QByteArray()
                                          << u"line 1: the length does not match the byte count"_s;
    // Count 01 takes 11 as data and EE as checksum, leaving a stray 00.
    QTest::newRow("data past the count") << QByteArray(":0100000011EE00\r\n") + Eof << QByteArray()
                                         << u"line 1: the length does not match the byte count"_s;
    QTest::newRow("not hex") << QByteArray(":0Z00000001020AF0\r\n") + Eof << QByteArray()
                             << u"line 1: not hexadecimal"_s;
    QTest::newRow("short extended address")
        << rec(4, 0, "\x01") + Eof << QByteArray()
        << u"line 1: an extended address record without a 2-byte address"_s;
    // Linear 0x0010 sets the base to 0x100000, where data is no longer accepted.
    QTest::newRow("address out of reach")
        << rec(4, 0, QByteArray("\x00\x10", 2)) + rec(0, 0, "\x11") + Eof << QByteArray()
        << u"line 2: data beyond address 0x100000"_s;
}

void TstBootloadImages::hexParsing()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, digits);
    QFETCH(QString, error);
    // 99 is neither possible result, so the compare proves Parse wrote the count: 1 when accepted,
    // 0 when rejected.
    int total = 99;
    TIntelHex::Parse(text, &total);
    QCOMPARE(total, error.isEmpty() ? 1 : 0);

    TRvBootload b;
    BootRecorder rec(b);
    // A binary image set beforehand must be cleared by the HEX load, whether or not the text is
    // accepted.
    b.SetWsadBIN("x");
    QBuffer buf(&text);
    buf.open(QIODevice::ReadOnly);
    buf.seek(buf.size()); // the loader rewinds
    b.LoadHEXfromStream(&buf);
    // A rejected text leaves no partial image behind.
    QCOMPARE(b.WsadHEX(), digits);
    QVERIFY(b.WsadBIN().isEmpty());
    // The reason comes at once, inside the call.
    QCOMPARE(rec.events, error.isEmpty()
                             ? QStringList()
                             : QStringList{u"status -120 Intel HEX rejected - "_s + error});
}

void TstBootloadImages::hexLineEndingsAndFiles()
{
    // CR, LF and CR LF each end a line.
    QCOMPARE(TIntelHex::Parse(":0100000011EE\r:0100010022DC\n:00000001FF\r\n"), QByteArray("1122"));
    // Digit case does not matter when converting to bytes.
    QCOMPARE(TIntelHex::DigitsToBytes("00ff7E"), QByteArray("\x00\xff\x7e", 3));

    QTemporaryDir dir;
    TRvBootload b;
    const QString missing = dir.filePath(u"none.hex"_s);
    b.SetWsadHEX("AA");
    // A missing file fails both reads and keeps the HEX image already set.
    QVERIFY(!b.ReadHexFromFile(missing));
    QVERIFY(!b.ReadBinFromFile(missing));
    QCOMPARE(b.WsadHEX(), QByteArray("AA"));

    // A byte-order mark selects the encoding.
    QFile f(dir.filePath(u"utf16.hex"_s));
    QVERIFY(f.open(QIODevice::WriteOnly));
    const QString text = u":0100000011EE\r\n:00000001FF\r\n"_s;
    // FF FE is the UTF-16 little-endian byte-order mark; the text's UTF-16 code units follow as
    // stored in memory.
    f.write("\xFF\xFE", 2);
    f.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    f.close();
    QVERIFY(b.ReadHexFromFile(f.fileName()));
    QCOMPARE(b.WsadHEX(), QByteArray("11"));

    // A rejected text still reads the file, leaving both images empty.
    QFile bad(dir.filePath(u"bad.hex"_s));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // This file has no end-of-file record, which is what makes the parse fail.
    bad.write(":0100000011EE\r\n");
    bad.close();
    b.SetWsadBIN("zz");
    QVERIFY(b.ReadHexFromFile(bad.fileName()));
    QVERIFY(b.WsadHEX().isEmpty());
    QVERIFY(b.WsadBIN().isEmpty());

    QFile empty(dir.filePath(u"empty.bin"_s));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    b.SetWsadHEX("AA");
    // An empty binary file reads successfully and still clears the HEX image.
    QVERIFY(b.ReadBinFromFile(empty.fileName()));
    QVERIFY(b.WsadBIN().isEmpty());
    QVERIFY(b.WsadHEX().isEmpty());
}

void TstBootloadImages::imagesReplaceEachOther()
{
    TRvBootload b;
    // A zero byte, 0xFF and CR LF are included so any text-style handling of the content would
    // change it.
    QByteArray bytes("\x00\x01\xFF\x80\r\n", 6);
    QBuffer bin(&bytes);
    bin.open(QIODevice::ReadOnly);
    // Starting the stream at offset 3 checks that the load reads from the beginning, not from the
    // current position.
    bin.seek(3);
    b.SetWsadHEX("AABB");
    b.LoadBINfromStream(&bin);
    QCOMPARE(b.WsadBIN(), bytes); // every byte, from the first, unchanged
    QVERIFY(b.WsadHEX().isEmpty());

    QByteArray hex(":0100000011EE\r\n:00000001FF\r\n");
    QBuffer hb(&hex);
    hb.open(QIODevice::ReadOnly);
    b.LoadHEXfromStream(&hb);
    QCOMPARE(b.WsadHEX(), QByteArray("11"));
    QVERIFY(b.WsadBIN().isEmpty());

    // A null stream yields an empty array, and the bin buffer, already read once, still yields
    // every byte.
    QCOMPARE(TRvBootload::StreamToString(nullptr), QByteArray());
    QCOMPARE(TRvBootload::StreamToString(&bin), bytes);
}

void TstBootloadImages::ownerHeader_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<bool>("own");
    // Fields compare as hinfo, hstart, hstop, hpage, hadr. An empty header restores the defaults
    // i, & and *, with no page size or address, and does not count as an own header.
    QTest::newRow("empty: defaults")
        << QString() << QStringList{u"i"_s, u"&"_s, u"*"_s, {}, {}} << false;
    QTest::newRow("firmware page")
        << u"!,*,&,128,0x7C00,"_s << QStringList{u"!"_s, u"*"_s, u"&"_s, u"128"_s, u"0x7C00"_s}
        << true;
    // Blanks around fields are dropped, missing trailing fields stay empty, and a short header
    // still counts as own.
    QTest::newRow("short header") << u"?, #"_s << QStringList{u"?"_s, u"#"_s, {}, {}, {}} << true;
}

void TstBootloadImages::ownerHeader()
{
    QFETCH(QString, header);
    QFETCH(QStringList, fields);
    QFETCH(bool, own);
    TRvBootload b;
    // Setting a full header first shows that the second call replaces every field, including back
    // to the defaults.
    b.SetOwnerHeader(u"x,y,z,1,2"_s);
    b.SetOwnerHeader(header);
    const TBootHeader& h = b.Header();
    QCOMPARE((QStringList{h.hinfo, h.hstart, h.hstop, h.hpage, h.hadr}), fields);
    QCOMPARE(h.bOwnHeader, own);
    // GetOwnerHeader returns the text exactly as given, blanks included, not a rebuilt form.
    QCOMPARE(b.GetOwnerHeader(), header);
}

void TstBootloadImages::wifiGuardsRefuseActions()
{
    TRvBootload b;
    BootRecorder rec(b);
    // With the WiFi option on and no connection, CheckBLS is refused at once with status -200.
    b.UseVORIN_WIFI = true;
    b.CheckBLS();
    QCOMPARE(rec.events, QStringList{u"status -200 WiFi not connected"_s});

    // The module answered: the connection is up and the address is guarded.
    b.SetRemoteIP(u"10.0.0.7"_s);
    b.UseVORIN_WIFI = false;
    // A WiFiCheck notice with value 1 marks the connection up; the channel delivers notices later,
    // hence the polling verify.
    b.Notices()->Post(BootNotice::WiFiCheck, QString(), 1);
    QTRY_VERIFY(b.WiFiActive());
    rec.events.clear();

    // While connected, a different address is not stored. The refusal appears only on the next
    // action, which then does not start.
    b.SetRemoteIP(u"10.0.0.9"_s);
    QCOMPARE(b.RemoteIP(), u"10.0.0.7"_s);
    b.UploadBIN();
    QCOMPARE(
        rec.events,
        QStringList{u"status -200 Can't change IP address or port while WiFi is connected!"_s});
    QVERIFY(!b.Busy());
    QCOMPARE(b.Action(), _none);

    // The same value clears the guard; the port has a guard of its own.
    b.SetRemoteIP(u"10.0.0.7"_s);
    // Setting the stored address again lifts its guard, but the changed port raises a guard of its
    // own, so CheckBLS gives exactly one refusal.
    b.SetRemotePort(u"8899"_s);
    rec.events.clear();
    b.CheckBLS();
    QCOMPARE(rec.events.size(), 1);
    QVERIFY(rec.events.first().startsWith(u"status -200 Can't change"_s));
}

void TstBootloadImages::progressIsCapped()
{
    TRvBootload b;
    BootRecorder rec(b);
    // Progress above 100 is reported as 100, while 42 passes through unchanged.
    b.Notices()->Post(BootNotice::Progress, u"00 m 01 s 000 ms"_s, 150);
    b.Notices()->Post(BootNotice::Progress, u"00 m 01 s 000 ms"_s, 42);
    QTRY_COMPARE(rec.events, (QStringList{u"progress 100"_s, u"progress 42"_s}));
    // 3,665,042 ms is one hour, 1 min, 5 s and 42 ms; the text drops the whole hour and shows only
    // minutes, seconds and milliseconds.
    QCOMPARE(TUploadThread::ElapsedText(3'600'000 + 65'042), u"01 m 05 s 042 ms"_s);
}

QTEST_GUILESS_MAIN(TstBootloadImages)
#include "tst_bootload_images.moc"
