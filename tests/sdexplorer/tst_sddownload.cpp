/*
 * Unit tests that drive a TSdDownload by hand, with no serial link: each test names the read with
 * CommandSent, passes the board's header line to Header, then feeds raw packets to Data and checks
 * the files in a temporary receive folder. The bytes go into NAME.part, and only End renames that
 * to NAME, so most checks ask which of the two exists and what it holds. Data may change the
 * buffer it is given and hands back whatever follows the file in `after`, for ReplyLines to split
 * into replies. The cases cover names, refused headers, PetitFS end bytes, stops, failures and
 * links or special files at the part path.
 */
#include "sdexplorer/TSdDownload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

class tst_SdDownload : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fileNameFromCommand_data();
    void fileNameFromCommand();
    void headerWithoutDownload_data();
    void headerWithoutDownload();
    void unsafeNameRefused_data();
    void unsafeNameRefused();
    void petitByteForByte();
    void petitEndByte_data();
    void petitEndByte();
    void normalByteForByte();
    void stopKeepsPartAndOldCopy();
    void stopWhileIdle();
    void fileCannotBeCreated();
    void writeFailsDuringTransfer();
    void partNeverFollowed_data();
    void partNeverFollowed();

private:
    // An unreadable or absent file gives "<missing>" rather than an empty array, so an absent file
    // never matches the expected empty file of the "empty file" row.
    static QByteArray readAll(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // A download of `command` whose header has just started it.
    static void start(TSdDownload& d, const QString& folder, const QString& command,
                      const QString& header)
    {
        // The order matters: the folder must be set before CommandSent takes the file name, and
        // Header creates the part file. A failing check here returns only from this helper, but
        // the test is already marked failed.
        d.ReceiveFolder = folder;
        d.CommandSent(command);
        QCOMPARE(d.Header(header), TSdDownload::THeader::Started);
        QVERIFY(d.Receiving());
    }
};

void tst_SdDownload::fileNameFromCommand_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("name");
    // The folder slash and everything from the first comma on are dropped, leaving "LOG.TXT".
    QTest::newRow("root") << u"AT+FREAD=/LOG.TXT,0,1000000000,1"_s << u"LOG.TXT"_s;
    // Folders are stripped and the name is upper-cased: "/music/song.wav" gives "SONG.WAV".
    QTest::newRow("folder, lower case")
        << u"AT+FREAD=/music/song.wav,0,1000000000,0"_s << u"SONG.WAV"_s;
    // Without a comma the folders stay, which the name check then refuses.
    QTest::newRow("no comma") << u"AT+FREAD=/A.TXT"_s << u"/A.TXT"_s;
    // Blanks around the path are trimmed before the folders are stripped: " /X/ b.csv " gives
    // "B.CSV".
    QTest::newRow("blanks") << u"at+fread= /X/ b.csv ,0"_s << u"B.CSV"_s;
}

void tst_SdDownload::fileNameFromCommand()
{
    QFETCH(QString, command);
    QFETCH(QString, name);
    QCOMPARE(TSdDownload::FileNameFromCommand(command), name);
}

void tst_SdDownload::headerWithoutDownload_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("folderExists");
    QTest::addColumn<QString>("header");
    QTest::addColumn<int>("result");
    // A valid name, so in the size rows only the header decides the result.
    const QString read = u"AT+FREAD=/A.TXT,0,1000000000,0"_s;
    const int bad = int(TSdDownload::THeader::BadSize);
    const int none = int(TSdDownload::THeader::NoTarget);
    // Size 0, a negative size, trailing non-digits and a missing size all give BadSize and open no
    // file.
    QTest::newRow("size 0") << read << true << u"+FREAD:NOR,0"_s << bad;
    QTest::newRow("size negative") << read << true << u"+FREAD:NOR,-5"_s << bad;
    QTest::newRow("size not a number") << read << true << u"+FREAD:NOR,12x"_s << bad;
    QTest::newRow("no size") << read << true << u"+FREAD:"_s << bad;
    // An empty command leaves no name to save under, and a missing folder no place for it: both
    // give NoTarget.
    QTest::newRow("no file name") << QString() << true << u"+FREAD:NOR,10"_s << none;
    QTest::newRow("no folder") << read << false << u"+FREAD:NOR,10"_s << none;
}

void tst_SdDownload::headerWithoutDownload()
{
    QFETCH(QString, command);
    QFETCH(bool, folderExists);
    QFETCH(QString, header);
    QFETCH(int, result);
    QTemporaryDir dir;
    TSdDownload d;
    // The "gone" subfolder is never created.
    d.ReceiveFolder = folderExists ? dir.path() : dir.path() + u"/gone"_s;
    d.CommandSent(command);
    QCOMPARE(int(d.Header(header)), result);
    QVERIFY(!d.Receiving());
    // Not even a part file may be left behind by a refused header.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

void tst_SdDownload::unsafeNameRefused_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("dot dot") << u"AT+FREAD=/..,0,1000000000,0"_s;
    QTest::newRow("dot") << u"AT+FREAD=/MUSIC/.,0,1000000000,0"_s;
    QTest::newRow("backslash") << u"AT+FREAD=/..\\..\\EVIL.TXT,0,1000000000,0"_s;
    // Without a comma the slashes stay in the name, which is then refused like the other rows.
    QTest::newRow("no comma keeps slash") << u"AT+FREAD=/../EVIL.TXT"_s;
    // A NUL character inside the name.
    QTest::newRow("nul") << u"AT+FREAD=/A"_s + QChar(0) + u"B,0,1000000000,0"_s;
}

void tst_SdDownload::unsafeNameRefused()
{
    QFETCH(QString, command);
    QTemporaryDir dir;
    // The receive folder is a subfolder, so the test can also check that nothing was written next
    // to it in its parent.
    const QString inner = dir.filePath(u"rx"_s);
    QVERIFY(QDir().mkpath(inner));
    TSdDownload d;
    d.ReceiveFolder = inner;
    d.CommandSent(command);
    QCOMPARE(d.Header(u"+FREAD:NOR,10"_s), TSdDownload::THeader::Refused);
    QVERIFY(d.Message().contains(u"unsafe file name"_s));
    QVERIFY(!d.Receiving());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{u"rx"_s});
    QCOMPARE(QDir(inner).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void tst_SdDownload::petitByteForByte()
{
    QTemporaryDir dir;
    TSdDownload d;
    // The trailing ",1" asks for a PetitFS read, answered with PET. Size 11 counts the 10 data
    // bytes of "line1\nab\r\n" plus the end byte.
    start(d, dir.path(), u"AT+FREAD=/log.txt,0,1000000000,1"_s, u"+FREAD:PET,11"_s);
    QVERIFY(d.Petit());
    QVERIFY(QFileInfo::exists(dir.filePath(u"LOG.TXT.part"_s)));

    // The header's LF opens the first packet; the board's next reply follows
    // the end byte in the same read.
    QByteArray packet = "\nline1\nab\r\n";
    packet += '\xFF';
    packet += "\r\n+PSTOP:\r\n+PNA";
    QByteArray after;
    // Data stops at the end byte and leaves the rest of the read, "\r\n+PSTOP:\r\n+PNA", in
    // `after`. ReplyLines drops the empty lines and keeps the unfinished "+PNA" as a line.
    d.Data(packet, after);
    QVERIFY(d.Finished());
    QCOMPARE(d.Message(), u"PetitFS read OK"_s);
    QCOMPARE(TSdDownload::ReplyLines(after), (QList<QByteArray>{"+PSTOP:", "+PNA"}));
    // End renames LOG.TXT.part to LOG.TXT and ends the download.
    QVERIFY(d.End());
    QVERIFY(!d.Receiving());
    QCOMPARE(readAll(dir.filePath(u"LOG.TXT"_s)), QByteArray("line1\nab\r\n"));
    QVERIFY(!QFileInfo::exists(dir.filePath(u"LOG.TXT.part"_s)));
    // A stray header without a new read command does not touch the file.
    QCOMPARE(d.Header(u"+FREAD:NOR,10"_s), TSdDownload::THeader::NoTarget);
    QVERIFY(!QFileInfo::exists(dir.filePath(u"LOG.TXT.part"_s)));
}

// The announced size counts the end byte: the file is the first size-1 bytes
// and the byte after them must be 0xFF; an 0xFF before it is data.
void tst_SdDownload::petitEndByte_data()
{
    // Each row gives the announced size, the packets as they arrive, whether the read completes,
    // the bytes expected on disk and a part of the expected message.
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<QByteArray>>("packets");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QByteArray>("file"); // NAME when complete, else NAME.part
    QTest::addColumn<QString>("message");
    // text is 8 bytes, so size 9 leaves room for exactly one end byte after it.
    const QByteArray text = "caf\xE9 \xFF\xFF\n"; // Latin-1 text with two letters y-umlaut
    QTest::newRow("0xFF in the text")
        << 9 << QList<QByteArray>{text + '\xFF'} << true << text << u"PetitFS read OK"_s;
    // The packets split the text after 5 bytes, so the two data 0xFF bytes open the second packet;
    // the end byte comes in a third packet followed by an OK reply.
    QTest::newRow("end byte in a packet of its own")
        << 9 << QList<QByteArray>{text.left(5), text.mid(5), "\xFF\r\nOK\r\n"} << true << text
        << u"PetitFS read OK"_s;
    // Size 1 is the end byte alone, which gives a zero-length file.
    QTest::newRow("empty file") << 1 << QList<QByteArray>{"\xFF"} << true << QByteArray()
                                << u"PetitFS read OK"_s;
    // With size 3, "a;" is the data and the third byte must be 0xFF; it is 'b', so the read fails,
    // the part keeps "a;" and the final 0xFF is not written.
    QTest::newRow("end byte missing")
        << 3 << QList<QByteArray>{"a;b\xFF"} << false << QByteArray("a;") << u"end byte"_s;
    // Size 20 puts the end byte at byte 20; only 5 bytes arrive, so the 0xFF at byte 3 is stored
    // as data and the stop below reports the file as incomplete.
    QTest::newRow("ends early after a data 0xFF")
        << 20 << QList<QByteArray>{"ab\xFF", "cd"} << false << QByteArray("ab\xFF") + "cd"
        << u"Incomplete"_s;
}

void tst_SdDownload::petitEndByte()
{
    QFETCH(int, size);
    QFETCH(QList<QByteArray>, packets);
    QFETCH(bool, complete);
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    QTemporaryDir dir;
    TSdDownload d;
    start(d, dir.path(), u"AT+FREAD=/A.CSV,0,1000000000,1"_s,
          u"+FREAD:PET,"_s + QString::number(size));
    QByteArray after;
    // Each packet is taken by value because Data may change the buffer it is given.
    for (QByteArray packet : packets) {
        QVERIFY(!d.Finished());
        d.Data(packet, after);
    }
    // A stop command, then the board's OK fed as data, ends a read whose bytes ran out.
    if (!d.Finished()) { // the board fell silent: the user stops
        d.CommandSent(u"AT+RXBINSTOP\r"_s);
        QByteArray ok = "OK";
        d.Data(ok, after);
    }
    QCOMPARE(d.End(), complete);
    QVERIFY2(d.Message().contains(message), qPrintable(d.Message()));
    const QString name = dir.filePath(u"A.CSV"_s);
    // A completed read is checked under the final name, and a stopped one under NAME.part.
    QCOMPARE(readAll(complete ? name : name + u".part"_s), file);
    QCOMPARE(QFileInfo::exists(name), complete);
    // The message names the part file, so the user can find what was kept.
    if (!complete)
        QVERIFY(d.Message().contains(u"A.CSV.part"_s));
}

void tst_SdDownload::normalByteForByte()
{
    QTemporaryDir dir;
    TSdDownload d;
    // A folder without a trailing separator still receives the file.
    start(d, dir.path(), u"AT+FREAD=/MUSIC/SONG.WAV,0,1000000000,0"_s, u"+FREAD:NOR,1000"_s);
    QByteArray content;
    // The bytes 0 to 255 repeated, so the file holds every control byte, LF and 0xFF included.
    for (int i = 0; i < 1000; ++i)
        content += char(i % 256);
    // Only the header's LF is dropped; the file's own leading LF must be kept.
    content[0] = '\n'; // a file that starts with LF keeps it
    // Byte 400 starts the third packet, so that packet also begins with an LF that is file data.
    content[400] = '\n';

    // Packets: the header's LF with the first bytes, an LF-led packet inside
    // the data, and a last one carrying the board's next reply.
    QList<QByteArray> packets{"\n" + content.left(40), content.mid(40, 360),
                              content.mid(400, 600) + "\r\n+PNAME:X.WAV\r\n"};
    QByteArray after;
    QByteArray first = packets.at(0);
    d.Data(first, after);
    QVERIFY(d.NonText());
    // Data removed the header's LF from the buffer itself: 41 bytes came in and 40 remain.
    QCOMPARE(first.size(), 40);
    // The display text is capped: 41 characters for a 40-byte packet, framed by "BIN [ " and "
    // ]...".
    QCOMPARE(TSdDownload::BinText(first).size(), 6 + 30 + 2 + 3);
    QVERIFY(TSdDownload::BinText(first).startsWith(u"BIN [ "_s));
    QVERIFY(TSdDownload::BinText(first).endsWith(u" ]..."_s));
    QVERIFY(!first.contains('\x01')); // shown with control bytes replaced
    // 40 of 1000 bytes is 4 percent.
    QCOMPARE(d.Percent(), 4);
    // Another read asked for meanwhile does not take over this file.
    d.CommandSent(u"AT+FREAD=/OTHER.TXT,0,1000000000,0"_s);
    QByteArray second = packets.at(1);
    d.Data(second, after);
    // All 360 bytes were file data, so nothing is handed back.
    QVERIFY(after.isEmpty());
    QVERIFY(!d.Finished());
    QByteArray last = packets.at(2);
    d.Data(last, after);
    QVERIFY(d.Finished());
    // Only file bytes are counted (40 + 360 + 600), not the header's LF or the reply that follows.
    QCOMPARE(d.ReceivedCount(), 1000);
    QCOMPARE(d.Message(), u"File received OK"_s);
    QCOMPARE(TSdDownload::ReplyLines(after), QList<QByteArray>{"+PNAME:X.WAV"});
    QVERIFY(d.End());
    QCOMPARE(readAll(dir.filePath(u"SONG.WAV"_s)), content);
    // The part file was renamed, not copied: SONG.WAV is the only file left.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{u"SONG.WAV"_s});
}

void tst_SdDownload::stopKeepsPartAndOldCopy()
{
    QTemporaryDir dir;
    {
        // An earlier complete copy under the final name must survive a stopped download.
        QFile old(dir.filePath(u"SONG.WAV"_s));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("complete copy");
    }
    TSdDownload d;
    start(d, dir.path(), u"AT+FREAD=/SONG.WAV,0,1000000000,0"_s, u"+FREAD:NOR,100"_s);
    QByteArray after;
    QByteArray packet = "0123456789";
    d.Data(packet, after);
    // Sending the stop command finishes the download at once, before the board replies.
    d.CommandSent(u"AT+RXBINSTOP\r"_s);
    QVERIFY(d.Finished());
    // After a stop, incoming bytes are still counted (10 + 10 = 20), but the part keeps only the
    // first 10.
    packet = "abcdefghij"; // counted and shown, not written
    d.Data(packet, after);
    QCOMPARE(d.ReceivedCount(), 20);
    // End refuses an incomplete file: it neither renames the part nor touches the old copy.
    QVERIFY(!d.End());
    QVERIFY(d.Message().contains(u"SONG.WAV.part"_s));
    QCOMPARE(readAll(dir.filePath(u"SONG.WAV.part"_s)), QByteArray("0123456789"));
    QCOMPARE(readAll(dir.filePath(u"SONG.WAV"_s)), QByteArray("complete copy"));
}

void tst_SdDownload::stopWhileIdle()
{
    TSdDownload d;
    // A stop with no download running still reports Finished once. End then returns false, clears
    // that state and leaves no message.
    d.CommandSent(u"AT+RXBINSTOP\r"_s);
    QVERIFY(d.Finished());
    QVERIFY(!d.End()); // nothing was received: nothing to open
    QVERIFY(!d.Finished());
    QVERIFY(d.Message().isEmpty());
}

void tst_SdDownload::fileCannotBeCreated()
{
    QTemporaryDir dir;
    // A folder named A.TXT.part makes it impossible to create the part file.
    QVERIFY(QDir(dir.path()).mkdir(u"A.TXT.part"_s)); // stands in for a refusing folder
    TSdDownload d;
    d.ReceiveFolder = dir.path();
    d.CommandSent(u"AT+FREAD=/A.TXT,0,1000000000,0"_s);
    QCOMPARE(d.Header(u"+FREAD:NOR,10"_s), TSdDownload::THeader::Failed);
    QVERIFY(d.Message().startsWith(u"Cannot create"_s));
    QVERIFY(!d.Receiving());
    // Neither the final file nor any part file may appear.
    QVERIFY(!QFileInfo::exists(dir.filePath(u"A.TXT"_s)));
}

void tst_SdDownload::writeFailsDuringTransfer()
{
    // A file size limit makes the writes fail as a full disk would.
    rlimit old{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // A 300 KiB limit, far below the announced 1000000 bytes.
    small.rlim_cur = 300 * 1024;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The guard restores the limit and the signal handler even when a check below returns early.
    auto restore = qScopeGuard([&] {
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    });
    QTemporaryDir dir;
    TSdDownload d;
    start(d, dir.path(), u"AT+FREAD=/BIG.BIN,0,1000000000,0"_s, u"+FREAD:NOR,1000000"_s);
    QByteArray after;
    bool failed = false;
    // Twenty 64 KiB packets are 1280 KiB, so the limit is crossed within the loop, after about
    // five packets; the loop stops at the first failure.
    for (int i = 0; i < 20 && !failed; ++i) {
        QByteArray packet(64 * 1024, 'x');
        d.Data(packet, after);
        failed = d.Failed();
    }
    QVERIFY(failed);
    QVERIFY(d.Finished());
    QVERIFY(d.Message().startsWith(u"Write error"_s));
    // A failed write leaves only the part file, which End neither renames nor drops.
    QVERIFY(!d.End());
    QVERIFY(d.Message().contains(u"BIG.BIN.part"_s));
    QVERIFY(!QFileInfo::exists(dir.filePath(u"BIG.BIN"_s)));
}

// NAME.part and NAME are only ever replaced, never written through: a link or
// another file that stands there is left as it is.
void tst_SdDownload::partNeverFollowed_data()
{
    // Links, a FIFO and a hard link each stand at A.TXT.part before the header arrives. Only the
    // hard link is a regular file, so only that case lets the download start.
    QTest::addColumn<QString>("kind"); // what stands at A.TXT.part
    QTest::addColumn<bool>("starts");
    QTest::newRow("link to a file") << u"link"_s << false;
    QTest::newRow("dangling link") << u"dangling"_s << false;
    QTest::newRow("fifo") << u"fifo"_s << false;
    // The hard link shares its data with outside.txt, so writing through it would overwrite
    // "precious".
    QTest::newRow("stale file, hard-linked") << u"hardlink"_s << true;
}

void tst_SdDownload::partNeverFollowed()
{
    QFETCH(QString, kind);
    QFETCH(bool, starts);
    QTemporaryDir dir;
    const QString rx = dir.filePath(u"rx"_s);
    QVERIFY(QDir().mkpath(rx));
    const QString outside = dir.filePath(u"outside.txt"_s);
    {
        QFile f(outside);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    const QString part = rx + u"/A.TXT.part"_s;
    const QByteArray partName = QFile::encodeName(part);
    if (kind == u"link"_s)
        QVERIFY(QFile::link(outside, part));
    else if (kind == u"dangling"_s)
        QVERIFY(QFile::link(dir.filePath(u"created.txt"_s), part));
    else if (kind == u"fifo"_s)
        QCOMPARE(::mkfifo(partName.constData(), 0600), 0);
    else
        QCOMPARE(::link(QFile::encodeName(outside).constData(), partName.constData()), 0);
    // The final name is a link as well: completing must replace the link itself.
    QVERIFY(QFile::link(outside, rx + u"/A.TXT"_s));

    TSdDownload d;
    d.ReceiveFolder = rx;
    d.CommandSent(u"AT+FREAD=/A.TXT,0,1000000000,0"_s);
    // Header is where the part path is checked and opened.
    const TSdDownload::THeader header = d.Header(u"+FREAD:NOR,4"_s);
    if (starts) {
        QCOMPARE(header, TSdDownload::THeader::Started);
        QByteArray packet = "data";
        QByteArray after;
        d.Data(packet, after);
        QVERIFY(d.End());
        // Completing replaced the link at A.TXT with a regular file and did not write through it.
        QVERIFY(!QFileInfo(rx + u"/A.TXT"_s).isSymLink());
        QCOMPARE(readAll(rx + u"/A.TXT"_s), QByteArray("data"));
        QVERIFY(!QFileInfo::exists(part));
    } else {
        QCOMPARE(header, TSdDownload::THeader::Failed);
        QVERIFY2(d.Message().contains(u"not a regular file"_s), qPrintable(d.Message()));
        QVERIFY(!d.Receiving());
        struct stat st = {};
        // lstat looks at the entry itself, not at what a link points to.
        QCOMPARE(::lstat(partName.constData(), &st), 0); // left where it was
        // The FIFO is still a FIFO, and a link is still not one.
        QCOMPARE(kind == u"fifo"_s, S_ISFIFO(st.st_mode));
    }
    QCOMPARE(readAll(outside), QByteArray("precious"));
    // The dangling link's target was never created by following it.
    QVERIFY(!QFileInfo::exists(dir.filePath(u"created.txt"_s)));
}

// No widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(tst_SdDownload)
#include "tst_sddownload.moc"
