/*
 * Drives TSdSession without a board: reply lines go straight to Received through feed, a fake link
 * records the commands the session sends, and a journal view records what it shows. init builds a
 * fresh session for each test function and data row, wires the link back to it, and installs a
 * RecordingHost. It also points the receive folder at an emptied subfolder of one temporary
 * directory. cleanup drops the session and reinstalls the previous host. Each test compares reply
 * kinds, journal lines, files left in the receive folder and commands sent.
 */
#include "RecordingHost.h"
#include "sdexplorer/ISdLink.h"
#include "sdexplorer/ISdView.h"
#include "sdexplorer/TSdSession.h"
#include "sdexplorer/TSdTree.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// The link as the session sees it. A command counts as accepted only while
// connected, and an accepted one comes back through CommandSent, as the
// serial component's send event does in the window and the command line.
class TFakeLink : public ISdLink
{
public:
    // Set by init so that every accepted command is reported back to the session at once; while
    // null, Send only records.
    TSdSession* session = nullptr;
    // Cleared by commands() to check that a down link sends nothing.
    bool connected = true;
    // Stands in for the link's binary-receive switch; download tests check that the session turns
    // it off again.
    bool raw = false;
    // Commands accepted while connected, in order; tests compare this list with what the session
    // itself is expected to send.
    QStringList sent;
    // Lines the session passed on to the link instead of consuming, such as replies that followed
    // a file's bytes on the same line.
    QList<QByteArray> handedOn;

    void Send(const QString& command) override
    {
        // A refused command is neither recorded nor reported, so the session never learns of it
        // through CommandSent.
        if (!connected)
            return;
        sent << command;
        if (session)
            session->CommandSent(command);
    }
    bool Connected() const override { return connected; }
    bool RxBin() const override { return raw; }
    void SetRxBin(bool on) override { raw = on; }
    void HandOn(const QByteArray& line) override { handedOn << line; }
};

// Writes what the session shows into a shared journal.
class TJournalView : public ISdView
{
public:
    explicit TJournalView(QStringList& journal) : FJournal(journal) {}
    void ShowStatus(const QString& text) override { FJournal << u"view "_s + text; }
    // Flattens the tree to file paths, folder files before root files, so one journal line records
    // both content and order; an incomplete tree is marked with "(cut off)".
    void ShowTree(const TSdTree& tree, bool complete) override
    {
        QStringList paths;
        for (const TSdTree::Folder& folder : tree.folders)
            for (const TSdTree::File& file : folder.files)
                paths << file.path;
        for (const TSdTree::File& file : tree.rootFiles)
            paths << file.path;
        FJournal << u"tree "_s + paths.join(u' ') + (complete ? u""_s : u" (cut off)"_s);
    }
    void ShowDownloadProgress(int percent) override
    {
        FJournal << u"bar "_s + QString::number(percent);
    }
    void HideProgress() override { FJournal << u"bar hidden"_s; }
    void CardMissing() override { FJournal << u"card missing"_s; }

private:
    // Refers to the test's journal, so the view must not outlive the test object.
    QStringList& FJournal;
};

// Maps each reply kind to one letter so that a sequence of replies compares as a short string;
// every kind besides Taken and Listing reads as O.
QChar replyCode(TSdSession::TReply r)
{
    switch (r) {
    case TSdSession::TReply::Taken:
        return u'T';
    case TSdSession::TReply::Listing:
        return u'L';
    default:
        return u'O';
    }
}

// Returns the marker "<missing>" when the file cannot be opened, so a comparison fails with a
// readable value.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
} // namespace

// The card session fed reply lines directly: what it sends, switches, shows
// and saves for each sequence.
class tst_SdSession : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void listing_data();
    void listing();
    void listingTimeOutJoinsNext();
    void download_data();
    void download();
    void stopEndsOnNextDataOrAfterGrace_data();
    void stopEndsOnNextDataOrAfterGrace();
    void commands_data();
    void commands();
    void resume_data();
    void resume();
    void progressInFrames();

private:
    // Feeds the lines; the reply kinds as letters (T taken, L listing, O other).
    QString feed(const QList<QByteArray>& lines);

    // The session is built on this link in init, so the link lives as long as the test object.
    TFakeLink FLink;
    std::unique_ptr<TSdSession> FSd;
    QStringList FJournal;
    std::unique_ptr<TJournalView> FView;
    // The host installed before init; cleanup puts it back.
    std::unique_ptr<IHostServices> FOldHost;
    // Points into the host that SetHost now owns, so it is valid only between init and cleanup.
    RecordingHost* FHost = nullptr;
    // One temporary directory for the whole run; each test function works in its own subfolder
    // named after it.
    QTemporaryDir FDir;
};

void tst_SdSession::init()
{
    // Assigning a fresh link clears the flags and the records left by the previous row, including
    // its session pointer, which is set again below.
    FLink = {};
    FJournal.clear();
    FSd = std::make_unique<TSdSession>(FLink);
    FLink.session = FSd.get();
    FView = std::make_unique<TJournalView>(FJournal);
    FSd->OnStatus = [this](const QString& text) { FJournal << u"status "_s + text; };
    FSd->OnBusy = [this](bool busy) { FJournal << (busy ? u"busy"_s : u"not busy"_s); };
    auto host = std::make_unique<RecordingHost>();
    FHost = host.get();
    // SetHost hands back the host it replaces, which cleanup reinstalls.
    FOldHost = SetHost(std::move(host));
    // init runs before every data row, and rows of one function share this folder, so it is
    // emptied first; otherwise earlier files would show up in entryList comparisons.
    const QString rx = FDir.filePath(QString::fromLatin1(QTest::currentTestFunction()));
    QDir(rx).removeRecursively();
    QVERIFY(QDir().mkpath(rx));
    FSd->SetReceiveFolder(rx);
}

void tst_SdSession::cleanup()
{
    // The session goes first, then the host is swapped back, the reverse of the order in init.
    FSd.reset();
    SetHost(std::move(FOldHost));
}

QString tst_SdSession::feed(const QList<QByteArray>& lines)
{
    QString kinds;
    // Each line is handed over on its own as one received line; the out string is not inspected.
    // For example, a four-line listing yields "LLLL".
    for (const QByteArray& line : lines) {
        QString S;
        kinds += replyCode(FSd->Received(line, S));
    }
    return kinds;
}

void tst_SdSession::listing_data()
{
    QTest::addColumn<bool>("view");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<bool>("reading");

    // Every listing with a view starts with these: busy, then the same text as main status and in
    // the view.
    const QStringList started{u"busy"_s, u"status reading DIR list, wait..."_s,
                              u"view reading DIR list, wait..."_s};
    const QList<QByteArray> card{"+LIST:", "/A.WAV,1000", "/MUSIC/B.WAV,1048576", "+DIR_LIST_END:"};
    // Folder files come first in the tree, so MUSIC/B.WAV precedes the root file A.WAV although it
    // arrived later.
    QTest::newRow("tree in the view")
        << true << card << u"LLLL"_s
        << started + QStringList{u"not busy"_s, u"tree /MUSIC/B.WAV /A.WAV"_s, u"status done"_s,
                                 u"view done"_s}
        << false;
    // Without a view the lines are still claimed as listing replies, but only busy and the
    // statuses appear, and no tree is shown.
    QTest::newRow("without a view nothing is collected")
        << false << card << u"LLLL"_s
        << QStringList{u"busy"_s, u"status reading DIR list, wait..."_s, u"not busy"_s} << false;
    // Inside a listing a player reply is collected as an entry and shows as a root file named
    // after the whole line.
    QTest::newRow("a player reply inside a listing is an entry")
        << true << QList<QByteArray>{"+LIST:", "+PNAME:SONG.WAV", "+DIR_LIST_END:"} << u"LLL"_s
        << started + QStringList{u"not busy"_s, u"tree /+PNAME:SONG.WAV"_s, u"status done"_s,
                                 u"view done"_s}
        << false;
    QTest::newRow("blanks around the start line")
        << true << QList<QByteArray>{" +LIST: ", "/A B.WAV,1", "+DIR_LIST_END:"} << u"LLL"_s
        << started +
               QStringList{u"not busy"_s, u"tree /A B.WAV"_s, u"status done"_s, u"view done"_s}
        << false;
    // A trailing blank makes the end line an ordinary entry, so the listing is still reading
    // afterwards and only the start lines are journaled.
    QTest::newRow("the end line only as received")
        << true << QList<QByteArray>{"+LIST:", "/A.WAV,1", "+DIR_LIST_END: "} << u"LLL"_s << started
        << true;
    // A list error counts as an other reply and reports the missing card as status and, with a
    // view attached, to the view.
    QTest::newRow("no card") << true << QList<QByteArray>{"+LIST_ERR:"} << u"O"_s
                             << QStringList{u"status SD card missing"_s, u"card missing"_s}
                             << false;
    QTest::newRow("no card, no view") << false << QList<QByteArray>{"+LIST_ERR: "} << u"O"_s
                                      << QStringList{u"status SD card missing"_s} << false;
    // With no listing started, entries and the end line are not claimed, and nothing is journaled.
    QTest::newRow("player replies outside a listing")
        << true << QList<QByteArray>{"+PNAME:A.WAV", "/A.WAV,1", "+DIR_LIST_END:"} << u"OOO"_s
        << QStringList() << false;
}

void tst_SdSession::listing()
{
    QFETCH(bool, view);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QString, kinds);
    QFETCH(QStringList, journal);
    QFETCH(bool, reading);
    if (view)
        FSd->Attach(FView.get());
    QCOMPARE(feed(lines), kinds);
    QCOMPARE(FJournal, journal);
    QCOMPARE(FSd->ListReading(), reading);
    // The listing time-out runs after any row that had a listing line, even one whose listing
    // finished, and is idle otherwise.
    QCOMPARE(FSd->ListTimeOut().isActive(), kinds.contains(u'L'));
    // Listing replies never make the session send anything.
    QCOMPARE(FLink.sent, QStringList());
}

// A listing that breaks off ends with its time-out; its entries are shown with
// the next listing's.
void tst_SdSession::listingTimeOutJoinsNext()
{
    FSd->Attach(FView.get());
    feed({"+LIST:", "/OLD/1.WAV,1"});
    QVERIFY(FSd->ListReading());
    // QTRY_VERIFY keeps the event loop running so that the listing time-out can fire; it ends the
    // reading without showing a tree.
    QTRY_VERIFY(!FSd->ListReading());
    QCOMPARE(FJournal.last(), u"not busy"_s);
    // The entry left from the broken-off listing is still pending, so the folder file OLD/1.WAV
    // precedes the root file NEW.WAV here.
    feed({"+LIST:", "/NEW.WAV,2", "+DIR_LIST_END:"});
    QVERIFY(FJournal.contains(u"tree /OLD/1.WAV /NEW.WAV"_s));
    // Detaching forgets what was collected.
    feed({"+LIST:", "/GONE.WAV,1"});
    // The listing is still open across detach and reattach, so the lines after it are collected
    // without a new start line.
    FSd->Attach(nullptr);
    FSd->Attach(FView.get());
    feed({"/KEPT.WAV,1", "+DIR_LIST_END:"});
    QCOMPARE(FJournal.filter(u"tree"_s).last(), u"tree /KEPT.WAV"_s);
}

void tst_SdSession::download_data()
{
    QTest::addColumn<QString>("command"); // the read command the link accepted
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<QString>("name");     // in the receive folder
    QTest::addColumn<QByteArray>("saved"); // its content
    QTest::addColumn<QString>("status");   // the last main status
    QTest::addColumn<QStringList>("sent"); // by the session itself
    QTest::addColumn<QList<QByteArray>>("handedOn");

    // The read command the session saw through CommandSent decides the file name; without one, a
    // +FREAD header is not taken, as the last row shows.
    const QString song = u"AT+FREAD=/MUSIC/SONG.WAV,0,1000000000,0"_s;
    // The newline opening the first data line is not part of the file: "ab" plus "cde" give the
    // five announced bytes.
    QTest::newRow("normal, complete")
        << song << QList<QByteArray>{"+FREAD:NOR,5", "\nab", "cde"} << u"TOO"_s << u"SONG.WAV"_s
        << QByteArray("abcde") << u"File received OK"_s << QStringList() << QList<QByteArray>();
    // Only the three announced bytes are saved; the rest of that line is split at CR LF and handed
    // on as separate lines.
    QTest::newRow("replies after the file are handed on")
        << song << QList<QByteArray>{"+FREAD:NOR,3", "xyz+PNAME:A.WAV\r\n+PS"} << u"TO"_s
        << u"SONG.WAV"_s << QByteArray("xyz") << u"File received OK"_s << QStringList()
        << QList<QByteArray>{"+PNAME:A.WAV", "+PS"};
    // The four announced bytes include the final end byte, which is dropped; the 0xFF inside the
    // data is kept, so three bytes are saved.
    QTest::newRow("petit, end byte")
        << u"AT+FREAD=/LOG.TXT,0,1000000000,1"_s
        << QList<QByteArray>{"+FREAD:PET,4", "a\xFF"
                                             "b\xFF"}
        << u"TO"_s << u"LOG.TXT"_s
        << QByteArray("a\xFF"
                      "b")
        << u"PetitFS read OK"_s << QStringList() << QList<QByteArray>();
    // Three announced bytes: the third should be the end byte, but it is c, so "ab" is kept as a
    // part file and "cd" is handed on.
    QTest::newRow("petit, end byte missing")
        << u"AT+FREAD=/LOG.TXT,0,1000000000,1"_s << QList<QByteArray>{"+FREAD:PET,3", "abcd"}
        << u"TO"_s << u"LOG.TXT.part"_s << QByteArray("ab")
        << u"PetitFS end byte missing after 2 bytes (kept as LOG.TXT.part)"_s << QStringList()
        << QList<QByteArray>{"cd"};
    // A size of zero starts no download, so nothing is saved and no status is set.
    QTest::newRow("size not positive")
        << song << QList<QByteArray>{"+FREAD:NOR,0", "ab"} << u"TO"_s << QString() << QByteArray()
        << QString() << QStringList() << QList<QByteArray>();
    // A ".." name is refused before any file is made, and the board is told to stop with
    // AT+RXBINSTOP; the header then counts as other.
    QTest::newRow("unsafe name: the board is stopped")
        << u"AT+FREAD=/..,0,1000000000,0"_s << QList<QByteArray>{"+FREAD:NOR,5"} << u"O"_s
        << QString() << QByteArray() << u"Refused: unsafe file name \"..\""_s
        << QStringList{u"AT+RXBINSTOP\r"_s} << QList<QByteArray>();
    // Without an accepted read command both lines are ordinary replies, and the only status is
    // "5".
    QTest::newRow("no read command: an ordinary line")
        << QString() << QList<QByteArray>{"+FREAD:NOR,5", "hello"} << u"OO"_s << QString()
        << QByteArray() << u"5"_s << QStringList() << QList<QByteArray>();
}

void tst_SdSession::download()
{
    QFETCH(QString, command);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QString, kinds);
    QFETCH(QString, name);
    QFETCH(QByteArray, saved);
    QFETCH(QString, status);
    QFETCH(QStringList, sent);
    QFETCH(QList<QByteArray>, handedOn);
    // Opening after read is on, so the recording host lists every file the session opens.
    FSd->SetOpenAfterRead(true);
    FSd->Attach(FView.get());
    int ends = 0;
    bool completeEnd = false;
    FSd->OnDownloadEnd = [&](bool complete) {
        ++ends;
        completeEnd = complete;
    };
    // The command is reported as if the link had sent it, bypassing FLink.sent, so sent holds only
    // what the session sends on its own.
    if (!command.isEmpty())
        FSd->CommandSent(command);
    QCOMPARE(feed(lines), kinds);

    const QString folder = FSd->ReceiveFolder();
    // Each row leaves either exactly one file in its receive folder or none.
    const QStringList files = QDir(folder).entryList(QDir::Files);
    QCOMPARE(files, name.isEmpty() ? QStringList() : QStringList{name});
    if (!name.isEmpty())
        QCOMPARE(readAll(folder + u'/' + name), saved);
    const QStringList statuses = FJournal.filter(QRegularExpression(u"^status "_s));
    // mid(7) strips the "status " prefix.
    QCOMPARE(statuses.isEmpty() ? QString() : statuses.last().mid(7), status);
    QCOMPARE(FLink.sent, sent);
    QCOMPARE(FLink.handedOn, handedOn);
    // After every row the link is out of binary mode, nothing is receiving, and, unlike a listing,
    // a download never reported busy.
    QVERIFY(!FLink.raw);
    QVERIFY(!FSd->Download().Receiving());
    QVERIFY(!FJournal.contains(u"busy"_s));
    // Every download that started has ended once, and only a complete file is opened.
    const bool started = kinds.startsWith(u'T') && !name.isEmpty();
    QCOMPARE(ends, started ? 1 : 0);
    const bool complete = started && !name.endsWith(u".part"_s);
    QCOMPARE(completeEnd, complete);
    QCOMPARE(FHost->opened, complete ? QStringList{folder + u'/' + name} : QStringList());
    // The final status also reaches the view as its last journal entry.
    if (started)
        QCOMPARE(FJournal.last(), u"view "_s + status);
}

// A stop ends the download on the next data; a board that has gone silent
// sends none, and then the grace time or a lost link ends it. Either way the
// bytes so far stay in the part file and nothing is opened.
void tst_SdSession::stopEndsOnNextDataOrAfterGrace_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("next data") << u"data"_s;
    QTest::newRow("grace time") << u"grace"_s;
    QTest::newRow("link down") << u"link"_s;
}

void tst_SdSession::stopEndsOnNextDataOrAfterGrace()
{
    QFETCH(QString, how);
    FSd->SetOpenAfterRead(true);
    bool ended = false;
    // Only an incomplete end sets the flag, so a complete end would leave the QTRY below to fail.
    FSd->OnDownloadEnd = [&](bool complete) { ended = !complete; };
    // Read sends the command through the fake link, which reports it back, so the header below is
    // recognised.
    FSd->Read(u"/SONG.WAV"_s, false);
    QCOMPARE(feed({"+FREAD:NOR,100", "\n0123456789"}), u"TO"_s);
    // After the header the link is in binary receive mode.
    QVERIFY(FLink.raw);
    if (how == u"link"_s) {
        // LinkDown ends the download without a stop command being checked for.
        FSd->LinkDown();
    } else {
        FSd->StopReceiving();
        QCOMPARE(FLink.sent.last(), u"AT+RXBINSTOP\r"_s);
        // The late line after a stop is not written; only the ten bytes before it end up in the
        // part file.
        if (how == u"data"_s)
            feed({"late"});
    }
    // QTRY_VERIFY runs the event loop, which lets the grace timer end the download in the row that
    // sends nothing more.
    QTRY_VERIFY(ended);
    QVERIFY(!FSd->Download().Receiving());
    QVERIFY(!FLink.raw);
    const QString folder = FSd->ReceiveFolder();
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{u"SONG.WAV.part"_s});
    QCOMPARE(readAll(folder + u"/SONG.WAV.part"_s), QByteArray("0123456789"));
    QCOMPARE(FJournal.last(), u"status Incomplete: kept as SONG.WAV.part"_s);
    QVERIFY(FHost->opened.isEmpty());
}

void tst_SdSession::commands_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("sent");  // empty: nothing sent
    QTest::addColumn<QString>("error"); // a part of the reason
    QTest::newRow("play in a folder")
        << u"play"_s << u"/MUSIC/SONG.WAV"_s << u"AT+PLAY=110,/MUSIC,SONG.WAV"_s << QString();
    QTest::newRow("play in the root")
        << u"play"_s << u"/A.WAV"_s << u"AT+PLAY=110,,A.WAV"_s << QString();
    // The folder is sent as given, here with a backslash inside it.
    QTest::newRow("play a nested folder")
        << u"play"_s << u"/A\\B/C.WAV"_s << u"AT+PLAY=110,/A\\B,C.WAV"_s << QString();
    QTest::newRow("play a name with blanks")
        << u"play"_s << u"/MY SONG.WAV"_s << u"AT+PLAY=110,,MY SONG.WAV"_s << QString();
    // A comma in the name is refused, and nothing is sent.
    QTest::newRow("play a name with a comma")
        << u"play"_s << u"/A,B.WAV"_s << QString() << u"comma"_s;
    // With PetitFS requested, .TXT and .CSV names get a final 1, and other names get 0.
    QTest::newRow("read, PetitFS for text")
        << u"petit"_s << u"/LOG.TXT"_s << u"AT+FREAD=/LOG.TXT,0,1000000000,1"_s << QString();
    QTest::newRow("read, PetitFS for CSV")
        << u"petit"_s << u"/D/X.CSV"_s << u"AT+FREAD=/D/X.CSV,0,1000000000,1"_s << QString();
    QTest::newRow("read, no PetitFS for other files")
        << u"petit"_s << u"/SONG.WAV"_s << u"AT+FREAD=/SONG.WAV,0,1000000000,0"_s << QString();
    // Only the upper-case extension selects PetitFS, so log.txt is read with a final 0.
    QTest::newRow("read, the extension as written")
        << u"petit"_s << u"/log.txt"_s << u"AT+FREAD=/log.txt,0,1000000000,0"_s << QString();
    QTest::newRow("read normally")
        << u"read"_s << u"/LOG.TXT"_s << u"AT+FREAD=/LOG.TXT,0,1000000000,0"_s << QString();
    // A carriage return in the path is refused as a control character, so no line end is sent
    // inside the command.
    QTest::newRow("read a name with a line end")
        << u"read"_s << u"/A\rAT+RST?.TXT"_s << QString() << u"control character"_s;
}

void tst_SdSession::commands()
{
    QFETCH(QString, action);
    QFETCH(QString, path);
    QFETCH(QString, sent);
    QFETCH(QString, error);
    // Play and Read return an empty reason on success and the refusal text otherwise.
    const QString why =
        action == u"play"_s ? FSd->Play(path, 110) : FSd->Read(path, action == u"petit"_s);
    QCOMPARE(FLink.sent, sent.isEmpty() ? QStringList() : QStringList{sent});
    QVERIFY2(error.isEmpty() ? why.isEmpty() : why.contains(error), qPrintable(why));
    // The link is down: nothing goes out, and that is no error of the name.
    FLink.connected = false;
    FLink.sent.clear();
    const QString again =
        action == u"play"_s ? FSd->Play(path, 110) : FSd->Read(path, action == u"petit"_s);
    // A refusal depends only on the name, so the reason matches the connected run; an accepted
    // name still returns empty although the link drops the command.
    QCOMPARE(again, why);
    QCOMPARE(FLink.sent, QStringList());
}

// A NAME.part left behind is continued from its length when the listing gives
// the file's size and the board announces exactly the missing bytes; any other
// answer starts the file over. Either way the result is the file's bytes.
void tst_SdSession::resume_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("petit");
    QTest::addColumn<QString>("part");  // "link", "hardlink" or the part's bytes
    QTest::addColumn<qint64>("listed"); // -1: no listing
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QList<QByteArray>>("lines"); // after each command sent
    QTest::addColumn<QByteArray>("saved");

    const QString song = u"AT+FREAD=/SONG.WAV,0,1000000000,0"_s;
    // A 5-byte part with listed size 10: the read starts at offset 5, the board announces exactly
    // the 5 missing bytes, and they are appended.
    QTest::newRow("appends the missing bytes")
        << u"/SONG.WAV"_s << false << u"01234"_s << qint64(10)
        << QStringList{u"AT+FREAD=/SONG.WAV,5,1000000000,0"_s}
        << QList<QByteArray>{"+FREAD:NOR,5", "\n567", "89"} << QByteArray("0123456789");
    // Listed size 4 counts the end byte, so a 2-byte part asks from offset 2 and expects 3 bytes:
    // "cd" plus the end byte, giving "abcd".
    QTest::newRow("PetitFS: the size counts the end byte")
        << u"/LOG.TXT"_s << true << u"ab"_s << qint64(4)
        << QStringList{u"AT+FREAD=/LOG.TXT,2,1000000000,1"_s}
        << QList<QByteArray>{"+FREAD:PET,3", "\ncd\xFF"} << QByteArray("abcd");
    // Ten bytes announced where five were missing: the session sends AT+RXBINSTOP and then the
    // read from offset 0, whose answer supplies the whole file.
    QTest::newRow("the whole file announced: stopped and read again")
        << u"/SONG.WAV"_s << false << u"01234"_s << qint64(10)
        << QStringList{u"AT+FREAD=/SONG.WAV,5,1000000000,0"_s, u"AT+RXBINSTOP\r"_s, song}
        << QList<QByteArray>{"+FREAD:NOR,10", "\n01", "OK", "+FREAD:NOR,10", "\n0123456789"}
        << QByteArray("0123456789");
    // A zero announcement needs no stop; the read from offset 0 follows directly.
    QTest::newRow("nothing announced: read again at once")
        << u"/SONG.WAV"_s << false << u"01234"_s << qint64(10)
        << QStringList{u"AT+FREAD=/SONG.WAV,5,1000000000,0"_s, song}
        << QList<QByteArray>{"+FREAD:NOR,0", "+FREAD:NOR,10", "\n0123456789"}
        << QByteArray("0123456789");
    // Without a listed size the part is not continued, and the read starts at offset 0.
    QTest::newRow("no listed size: from the start")
        << u"/SONG.WAV"_s << false << u"01234"_s << qint64(-1) << QStringList{song}
        << QList<QByteArray>{"+FREAD:NOR,10", "\n0123456789"} << QByteArray("0123456789");
    // A part already as long as the listed size is not continued.
    QTest::newRow("a part as long as the file: from the start")
        << u"/SONG.WAV"_s << false << u"xxxxxxxxxx"_s << qint64(10) << QStringList{song}
        << QList<QByteArray>{"+FREAD:NOR,10", "\n0123456789"} << QByteArray("0123456789");
    // The part is a second hard link to "other"; the file is read from 0, and "other" keeps its
    // bytes.
    QTest::newRow("a part with another name: never appended to")
        << u"/SONG.WAV"_s << false << u"hardlink"_s << qint64(10) << QStringList{song}
        << QList<QByteArray>{"+FREAD:NOR,10", "\n0123456789"} << QByteArray("0123456789");
}

void tst_SdSession::resume()
{
    QFETCH(QString, path);
    QFETCH(bool, petit);
    QFETCH(QString, part);
    QFETCH(qint64, listed);
    QFETCH(QStringList, sent);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QByteArray, saved);
    const QString folder = FSd->ReceiveFolder();
    const QString name = path.mid(1);
    const QString partPath = folder + u'/' + name + u".part"_s;
    const QString other = folder + u"/other"_s;
    {
        // For the hardlink row the bytes go to "other" and the part name becomes a second link to
        // it, so writing into the part would change "other" too.
        QFile f(part == u"hardlink"_s ? other : partPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(part == u"hardlink"_s ? QByteArray("01234") : part.toLatin1());
    }
    if (part == u"hardlink"_s)
        QCOMPARE(
            ::link(QFile::encodeName(other).constData(), QFile::encodeName(partPath).constData()),
            0);
    int complete = 0;
    // An incomplete end adds 100, so the single check for 1 proves exactly one complete end and no
    // incomplete one.
    FSd->OnDownloadEnd = [&](bool ok) { complete += ok ? 1 : 100; };
    // The listed size goes in as the third argument; -1 means there is no listing.
    QCOMPARE(FSd->Read(path, petit, listed), QString());
    // All lines are fed at once; any further command goes out in between through the fake link,
    // which reports it back immediately.
    feed(lines);
    QCOMPARE(FLink.sent, sent);
    QCOMPARE(complete, 1);
    QCOMPARE(readAll(folder + u'/' + name), saved);
    // The part file is gone once the file is complete.
    QVERIFY(!QFile::exists(partPath));
    if (part == u"hardlink"_s)
        QCOMPARE(readAll(other), QByteArray("01234")); // the other name kept its bytes
    QVERIFY(!FLink.raw);
}

// Packets counted one by one, shown at most once a frame; the last count is
// always shown; rate and time left appear once measured.
void tst_SdSession::progressInFrames()
{
    QStringList shown;
    // Only the progress text is recorded; the first argument is ignored.
    FSd->OnProgress = [&](const QString&, const QString& text) { shown << text; };
    FSd->Read(u"/SONG.WAV"_s, false);
    feed({"+FREAD:NOR,1000"});
    // Fifty 10-byte lines arrive back to back without the event loop running, so the frame limit
    // allows at most two texts.
    for (int i = 0; i < 50; ++i)
        feed({QByteArray(10, 'x')});
    QVERIFY2(shown.size() <= 2, qPrintable(shown.join(u" | "_s)));
    // 500 of the 1000 announced bytes.
    QCOMPARE(FSd->Download().ReceivedCount(), 500);
    // Running the event loop lets the rate be measured and the held-back count be shown.
    QTRY_VERIFY(FSd->Progress().bytesPerSecond > 0);
    // The count is padded to a fixed width, so 500 shows as "( 500 bytes )" and 1000 as "(1 000
    // bytes )", followed by the percent.
    QVERIFY(shown.last().startsWith(u"SONG.WAV ( 500 bytes )  50 %"_s));
    feed({QByteArray(10, 'x')});
    QTRY_VERIFY(shown.last().contains(u"KB/s"_s) || shown.last().contains(u"bytes/s"_s));
    // Time left shows as minutes and two-digit seconds at the end of the text.
    QVERIFY2(shown.last().contains(QRegularExpression(u"  \\d+:\\d\\d left$"_s)),
             qPrintable(shown.last()));
    // The last 490 bytes complete the 1000; the final count shows at once without waiting for a
    // frame, and the download has ended.
    feed({QByteArray(490, 'x')});
    QVERIFY(shown.last().startsWith(u"SONG.WAV (1 000 bytes )  100 %"_s));
    QVERIFY(!FSd->Download().Receiving());
}

QTEST_GUILESS_MAIN(tst_SdSession)
#include "tst_sdsession.moc"
