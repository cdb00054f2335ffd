/*
 * Integration tests of the SD card explorer, run against a board simulator process over a pty with
 * the main window's own reply handler in between. init starts the simulator named by
 * QLSWAV_BOARD_SIM, with arguments chosen by test name, reads the port it prints and connects a
 * TForm1 to it. A RecordingHost takes the place of the host services, so opened files and explored
 * folders are recorded instead of reaching the desktop. Tests work the file list window (tree,
 * menu state, toolbar, keys) or raise the link's receive and send events directly, then check the
 * commands sent, the panel texts and the files in the rx folder. cleanup closes the window, stops
 * the simulator and puts the old host back.
 */
#include "app/TForm1.h"
#include "base/HostServices.h"
#include "gui/TReceivedLink.h"
#include "gui/TTerminalLog.h"
#include "gui/TfrmFileList.h"
#include "sdexplorer/TSdSession.h"
#include "serial/TRvComPort.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <memory>

using namespace Qt::StringLiterals;

namespace {
// Message boxes are answered with OK, folder browsing returns an empty path and restarting is
// refused, so no dialog or restart blocks a test.
struct RecordingHost : IHostServices
{
    QStringList opened;
    QStringList explored;
    int showMessageBox(const QString&, const QString&, int) override { return MB::IdOk; }
    QString browseForFolder(const QString&, const QString&, bool) override { return {}; }
    bool openPath(const QString& p) override
    {
        opened << p;
        return true;
    }
    bool exploreFolder(const QString& p) override
    {
        explored << p;
        return true;
    }
    bool restartProgram(const QString&, const QStringList&) override { return false; }
};

// The i / 256 term shifts each 256-byte block, so a block written at the wrong offset does not
// match: byte 0 is 0, byte 256 is (1792 + 1) % 256 = 1.
QByteArray pattern(int n)
{
    QByteArray b;
    b.reserve(n);
    for (int i = 0; i < n; ++i)
        b += char((i * 7 + i / 256) % 256);
    return b;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Creates the parent folders first, so paths such as card/MUSIC/SONG.WAV can be written
    // directly.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // An absent file reads as "<missing>", so it never equals expected content, not even empty
    // content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
} // namespace

// The explorer against the virtual board over its pty, with the main window's
// real reply handler in between.
class tst_SdExplorer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void listingBuildsTree();
    void playSendsItsCommand_data();
    void playSendsItsCommand();
    void menuStateOnEmptySpace();
    void normalDownloadOpensCompleteFile();
    void petitDownloadFromPlayOnText();
    void createFailureKeepsLineMode();
    void stoppedDownloadStaysPart();
    void hangUpEndsDownload();
    void missingCardClosesExplorer();
    void repliesAfterFileHandedOn();
    void brokenListingJoinsNext();
    void unsafeNameRefusedInPanels();
    void namesAsListed();
    void endlessListingCutOff();
    void toolbarAndKeys_data();
    void toolbarAndKeys();
    void toolbarStopsDownload();
    void resumeByteForByte();
    void resumeStartsOverWhenFileChanged();

private:
    bool startBoard(const QStringList& extra);
    // The receive folder as the session holds it, set in startBoard.
    QString rxFolder() const { return FForm->SdSession().ReceiveFolder(); }
    TTerminalLog* terminal() const { return FForm->findChild<TTerminalLog*>(u"Terminal"_s); }
    // The link's events, as the worker and the component raise them.
    void receive(const QByteArray& line) { FForm->Link().OnRxString(&FForm->Link(), line); }
    void commandSent(const QString& command) { FForm->Link().OnSendStr(&FForm->Link(), command); }
    QTreeWidgetItem* node(const QString& path) const;
    TfrmFileList* openListed(const QString& path);
    void select(const QString& path);

    // Owns the card, names and rx folders for the whole run.
    QTemporaryDir FDir;
    QString FCard;
    QString FNamesCard;
    QByteArray FWav, FLog;
    std::unique_ptr<QProcess> FBoard;
    std::unique_ptr<TForm1> FForm;
    // Points into the host that SetHost now owns; the test only reads its recorded lists.
    RecordingHost* FHost = nullptr;
    // The host that was set before, kept so cleanup can put it back.
    std::unique_ptr<IHostServices> FOldHost;
};

void tst_SdExplorer::initTestCase()
{
    // The card tree the simulator serves: three files in the root, one WAV in MUSIC.
    FCard = FDir.filePath(u"card"_s);
    FWav = pattern(300000);
    // The WAV starts with an LF of its own, which must survive next to the header's LF.
    FWav[0] = '\n';
    FLog = "first\r\nsecond \xFF\nthird\r\n"; // a Latin-1 y-umlaut is text, not the end
    writeFile(FCard + u"/A.WAV"_s, pattern(1000));
    writeFile(FCard + u"/MUSIC/SONG.WAV"_s, FWav);
    writeFile(FCard + u"/LOG.TXT"_s, FLog);
    // A file that is neither a WAV nor text.
    writeFile(FCard + u"/DATA.BIN"_s, "xyz");
    FNamesCard = FDir.filePath(u"names"_s);
    // The second card holds a name with a blank and a name with a comma.
    writeFile(FNamesCard + u"/MY SONG.WAV"_s, pattern(2000));
    writeFile(FNamesCard + u"/A,B.WAV"_s, "0123456789");
}

bool tst_SdExplorer::startBoard(const QStringList& extra)
{
    FBoard = std::make_unique<QProcess>();
    FBoard->setProcessChannelMode(QProcess::SeparateChannels);
    // The simulator's path comes from the environment; any failure below makes the calling QVERIFY
    // in init fail.
    FBoard->start(qEnvironmentVariable("QLSWAV_BOARD_SIM"), extra);
    if (!FBoard->waitForStarted(5000))
        return false;
    // Waits for the first output line, which carries the port name; the loop also ends when 5
    // seconds pass with no output.
    while (!FBoard->canReadLine() && FBoard->waitForReadyRead(5000)) {
    }
    const QString port = QString::fromLocal8Bit(FBoard->readLine()).trimmed();
    if (port.isEmpty())
        return false;
    TForm1::Options o;
    o.port = port;
    FForm = std::make_unique<TForm1>(o);
    // Downloads go to FDir/rx, which init empties before each test.
    FForm->SdSession().SetReceiveFolder(FDir.filePath(u"rx"_s));
    QDir().mkpath(rxFolder());
    FForm->show();
    FForm->ConnectSelectedPort();
    // One 5-second deadline covers both the connection and the configuration reply.
    QDeadlineTimer deadline(5000);
    while (!FForm->Link().Connected() && !deadline.hasExpired())
        QTest::qWait(10);
    if (!FForm->Link().Connected())
        return false;
    // The configuration reply clears panel 1; let it pass before the test runs.
    while (!terminal()->toPlainText().contains(u"+GCFG:"_s) && !deadline.hasExpired())
        QTest::qWait(10);
    // The play commands carry this slider value as their first argument, as in
    // "AT+PLAY=110,/MUSIC,SONG.WAV".
    FForm->findChild<QSlider*>(u"TrackBar1"_s)->setValue(110);
    return true;
}

void tst_SdExplorer::init()
{
    auto host = std::make_unique<RecordingHost>();
    FHost = host.get();
    // Each test gets a fresh recording host, so the lists start empty.
    FOldHost = SetHost(std::move(host));
    // Parts and files from the previous test are removed; startBoard creates the folder again.
    QDir(FDir.filePath(u"rx"_s)).removeRecursively();
    const QString tag = QString::fromLatin1(QTest::currentTestFunction());
    QStringList args{u"--card"_s, FCard};
    // Without --card the simulator serves no card.
    if (tag == u"missingCardClosesExplorer"_s)
        args.clear();
    if (tag == u"namesAsListed"_s)
        args = QStringList{u"--card"_s, FNamesCard};
    // These tests need the transfer to stop after 5000 bytes, so they can stop it themselves.
    if (tag == u"stoppedDownloadStaysPart"_s || tag == u"toolbarStopsDownload"_s)
        args << u"--break-after"_s << u"5000"_s;
    // The simulator hangs up after 20000 bytes of the transfer.
    if (tag == u"hangUpEndsDownload"_s)
        args << u"--hangup-after"_s << u"20000"_s;
    QVERIFY(startBoard(args));
}

void tst_SdExplorer::cleanup()
{
    // The window is closed before it is destroyed, then the simulator is stopped.
    if (FForm)
        FForm->close();
    FForm.reset();
    if (FBoard) {
        FBoard->terminate();
        FBoard->waitForFinished(3000);
    }
    FBoard.reset();
    SetHost(std::move(FOldHost));
    // GROW.BIN is written by resumeStartsOverWhenFileChanged; removing it keeps the card as
    // initTestCase built it for later tests.
    QFile::remove(FCard + u"/GROW.BIN"_s);
}

// Walks down from the first top-level item one path segment at a time. Folders match their text
// exactly, while files match text that begins with the name and "  (", since a file's size follows
// its name. Returns null when there is no list or tree, or a segment is not found.
QTreeWidgetItem* tst_SdExplorer::node(const QString& path) const
{
    TfrmFileList* list = FForm->FileList();
    if (!list || list->tv1->topLevelItemCount() == 0)
        return nullptr;
    QTreeWidgetItem* at = list->tv1->topLevelItem(0);
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < at->childCount() && !next; ++i)
            if (at->child(i)->text(0) == part || at->child(i)->text(0).startsWith(part + u"  ("_s))
                next = at->child(i);
        if (!next)
            return nullptr;
        at = next;
    }
    return at;
}

// Opens the explorer and waits until the card is listed and the link is idle.
// Opening lists the card twice ("AT+DIR= " and "AT+LIST"); what a test does
// next must come after both.
TfrmFileList* tst_SdExplorer::openListed(const QString& path)
{
    FForm->OpenFileList();
    const bool listed = QTest::qWaitFor(
        [&] {
            // Both listings must have ended, hence two end lines in the terminal.
            return !FForm->SdSession().ListReading() && node(path) &&
                   terminal()->toPlainText().count(u"+DIR_LIST_END:"_s) == 2;
        },
        10000);
    return listed ? FForm->FileList() : nullptr;
}

void tst_SdExplorer::select(const QString& path)
{
    QTreeWidgetItem* item = node(path);
    QVERIFY2(item, qPrintable(path));
    FForm->FileList()->tv1->setCurrentItem(item);
}

void tst_SdExplorer::listingBuildsTree()
{
    FForm->OpenFileList();
    QVERIFY(FForm->FileList());
    QTRY_VERIFY(node(u"MUSIC/SONG.WAV"_s));
    TfrmFileList* list = FForm->FileList();
    QTRY_COMPARE(list->PanelText(1), u"done"_s);
    QTreeWidgetItem* root = list->tv1->topLevelItem(0);
    QStringList texts;
    for (int i = 0; i < root->childCount(); ++i)
        texts << root->child(i)->text(0);
    // The folder comes first, then the files by name, each with its size.
    QCOMPARE(texts, (QStringList{u"MUSIC"_s, u"A.WAV  (1 000 bytes )"_s, u"DATA.BIN  ( 3 bytes )"_s,
                                 u"LOG.TXT  ( 23 bytes )"_s}));
    // 300000 bytes are 292.97 KiB, shown as "293.0 KB".
    QCOMPARE(node(u"MUSIC/SONG.WAV"_s)->text(0), u"SONG.WAV  ( 293.0 KB )"_s);
    QVERIFY(!root->isExpanded()); // a file in a folder: collapsed
    QVERIFY(!FForm->SdSession().ListReading());
    QVERIFY(list->pbar->isHidden());
    QCOMPARE(list->PanelText(0), u"connected"_s);
}

void tst_SdExplorer::playSendsItsCommand_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("panel");
    // A file in a folder is played with its folder and name as separate arguments; a root file
    // gets an empty folder argument.
    QTest::newRow("folder") << u"MUSIC/SONG.WAV"_s << u"AT+PLAY=110,/MUSIC,SONG.WAV"_s
                            << u"SONG.WAV"_s;
    QTest::newRow("root") << u"A.WAV"_s << u"AT+PLAY=110,,A.WAV"_s << u"A.WAV"_s;
    // A non-WAV file sends nothing and only shows an error in the panel.
    QTest::newRow("not a WAV") << u"DATA.BIN"_s << QString() << u"Error: it's not WAV file"_s;
}

void tst_SdExplorer::playSendsItsCommand()
{
    QFETCH(QString, path);
    QFETCH(QString, sent);
    QFETCH(QString, panel);
    QVERIFY(openListed(path));
    select(path);
    // Kept so the not-WAV row can prove that nothing new was sent.
    const QString before = FForm->Link().LastSentString();
    FForm->FileList()->PlaySelected();
    QCOMPARE(FForm->Link().LastSentString(), sent.isEmpty() ? before : sent);
    QCOMPARE(FForm->FileList()->PanelText(1), panel);
}

void tst_SdExplorer::menuStateOnEmptySpace()
{
    FForm->OpenFileList();
    TfrmFileList* list = FForm->FileList();
    QTRY_VERIFY(node(u"A.WAV"_s));
    select(u"A.WAV"_s);
    list->UpdateMenuState();
    QVERIFY(list->actPlay->isEnabled() && list->actDownload->isEnabled());
    // A point near the bottom edge of the viewport, below the four root items, so the menu is
    // prepared for empty space.
    list->PrepareMenu(QPoint(5, list->tv1->viewport()->height() - 2));
    list->UpdateMenuState();
    QVERIFY(!list->actPlay->isEnabled());
    QVERIFY(!list->actStop->isEnabled());
    QVERIFY(!list->actDownload->isEnabled());
    QVERIFY(list->actRefresh->isEnabled());
    // A text file can be downloaded but not played.
    select(u"LOG.TXT"_s);
    list->UpdateMenuState();
    QVERIFY(!list->actPlay->isEnabled());
    QVERIFY(list->actDownload->isEnabled());
}

void tst_SdExplorer::normalDownloadOpensCompleteFile()
{
    TfrmFileList* list = openListed(u"MUSIC/SONG.WAV"_s);
    QVERIFY(list);
    if (!list->cbxOpenAfterRead->isChecked()) // the setting outlives a run
        list->cbxOpenAfterRead->click();
    QVERIFY(FForm->SdSession().OpenAfterRead());
    select(u"MUSIC/SONG.WAV"_s);
    list->DownloadSelected();
    QCOMPARE(FForm->Link().LastSentString(), u"AT+FREAD=/MUSIC/SONG.WAV,0,1000000000,0"_s);
    const QString target = rxFolder() + u"/SONG.WAV"_s;
    // Open-after-read is on, so the host receives the final path once the file is complete.
    QTRY_COMPARE_WITH_TIMEOUT(FHost->opened, QStringList{target}, 10000);
    QCOMPARE(readAll(target), FWav); // the header's LF is not file data, the file's is
    QVERIFY(!QFile::exists(target + u".part"_s));
    QCOMPARE(FForm->PanelText(1), u"File received OK"_s);
    // The link is back in line mode and the progress bar is hidden.
    QVERIFY(!FForm->Link().RxBIN());
    QVERIFY(list->pbar->isHidden());
    // The link is back in line mode: a refresh lists again.
    list->Refresh();
    QTRY_COMPARE(list->PanelText(1), u"done"_s);
}

void tst_SdExplorer::petitDownloadFromPlayOnText()
{
    TfrmFileList* list = openListed(u"LOG.TXT"_s);
    QVERIFY(list);
    // PetitFS style makes the read end with ",1".
    list->cbxPetitStyle->setChecked(true);
    if (list->cbxOpenAfterRead->isChecked()) // stored by an earlier test
        list->cbxOpenAfterRead->click();
    select(u"LOG.TXT"_s);
    list->PlaySelected(); // a text file is read, not played
    QCOMPARE(FForm->Link().LastSentString(), u"AT+FREAD=/LOG.TXT,0,1000000000,1"_s);
    QTRY_COMPARE(FForm->PanelText(1), u"PetitFS read OK"_s);
    QTRY_VERIFY(QFile::exists(rxFolder() + u"/LOG.TXT"_s));
    // The 0xFF inside the log came through as text, and the file is whole.
    QCOMPARE(readAll(rxFolder() + u"/LOG.TXT"_s), FLog);
    QVERIFY(FHost->opened.isEmpty()); // "Open file after read" is off
}

void tst_SdExplorer::createFailureKeepsLineMode()
{
    // A folder standing at the part path makes the file impossible to create.
    QVERIFY(QDir().mkpath(rxFolder() + u"/A.WAV.part"_s));
    TfrmFileList* list = openListed(u"A.WAV"_s);
    QVERIFY(list);
    select(u"A.WAV"_s);
    list->DownloadSelected();
    QTRY_VERIFY(FForm->PanelText(1).startsWith(u"Cannot create"_s));
    QVERIFY(list->PanelText(1).startsWith(u"Cannot create"_s));
    // The link stays in line mode and connected, so the refresh below still lists.
    QVERIFY(!FForm->Link().RxBIN());
    QVERIFY(FForm->Link().Connected());
    QVERIFY(!QFile::exists(rxFolder() + u"/A.WAV"_s));
    list->Refresh();
    QTRY_COMPARE(list->PanelText(1), u"done"_s);
}

void tst_SdExplorer::stoppedDownloadStaysPart()
{
    TfrmFileList* list = openListed(u"MUSIC/SONG.WAV"_s);
    QVERIFY(list);
    // Open-after-read is on, so the check at the end shows that a stopped file is not opened.
    FForm->SdSession().SetOpenAfterRead(true);
    select(u"MUSIC/SONG.WAV"_s);
    list->DownloadSelected();
    QTRY_VERIFY(FForm->Link().RxBIN());
    // The simulator sends 5000 bytes and then nothing, so the download stays in progress until
    // stopped.
    QTRY_COMPARE(FForm->SdSession().Download().ReceivedCount(),
                 5000);            // then the board falls silent
    // Panel 1 acts as the stop button while bytes are being received.
    list->StatusPanel(1)->click(); // stops while receiving
    QTRY_VERIFY(!FForm->SdSession().Download().Receiving());
    const QString target = rxFolder() + u"/SONG.WAV"_s;
    QVERIFY(!QFile::exists(target));
    // The part holds exactly the 5000 bytes received, in order.
    QCOMPARE(readAll(target + u".part"_s), FWav.left(5000));
    QVERIFY(FForm->PanelText(1).contains(u"SONG.WAV.part"_s));
    QVERIFY(!FForm->Link().RxBIN());
    QVERIFY(FHost->opened.isEmpty());
}

void tst_SdExplorer::hangUpEndsDownload()
{
    TfrmFileList* list = openListed(u"MUSIC/SONG.WAV"_s);
    QVERIFY(list);
    FForm->SdSession().SetOpenAfterRead(true);
    select(u"MUSIC/SONG.WAV"_s);
    list->DownloadSelected();
    // The simulator hangs up mid-file and the link closes.
    QTRY_VERIFY(!FForm->Link().Active()); // the board hung up mid-file
    QVERIFY(!FForm->SdSession().Download().Receiving());
    QVERIFY(!FForm->Link().RxBIN());
    const QString target = rxFolder() + u"/SONG.WAV"_s;
    QVERIFY(!QFile::exists(target));
    const QByteArray part = readAll(target + u".part"_s);
    // The part holds a non-empty prefix of the WAV, shorter than the whole file.
    QVERIFY(part.size() > 0 && part.size() < FWav.size());
    QCOMPARE(part, FWav.left(part.size()));
    QVERIFY(FForm->PanelText(1).contains(u"SONG.WAV.part"_s));
    QVERIFY(FHost->opened.isEmpty());
}

void tst_SdExplorer::missingCardClosesExplorer()
{
    // Without a card, the board's reply shows "SD card missing" and the explorer window closes.
    FForm->OpenFileList();
    QTRY_COMPARE(FForm->PanelText(1), u"SD card missing"_s);
    QTRY_VERIFY(!FForm->FileList());
}

// The handler fed directly: the board's next reply shares the file's last packet.
void tst_SdExplorer::repliesAfterFileHandedOn()
{
    // A read command and its header, as the component and the worker would report them.
    commandSent(u"AT+FREAD=/X.BIN,0,1000000000,0"_s);
    receive("+FREAD:NOR,5");
    QVERIFY(FForm->Link().RxBIN());
    // The literal is split because "\x01de" would be read as one hex escape. The header's LF is
    // dropped, "ab\x01de" fills the 5 bytes, and the rest goes back to the reply handler.
    receive("\nab\x01"
            "de+PNAME:SONG.WAV\r\n+PS");
    QVERIFY(!FForm->Link().RxBIN());
    QCOMPARE(FForm->PanelText(1), u"File received OK"_s);
    QCOMPARE(readAll(rxFolder() + u"/X.BIN"_s), QByteArray("ab\x01"
                                                           "de"));
    // The +PNAME reply is handled after the file, replacing "File received OK" in the panel.
    QTRY_COMPARE(FForm->PanelText(1), u"SONG.WAV"_s); // handled as a reply
}

void tst_SdExplorer::brokenListingJoinsNext()
{
    QVERIFY(openListed(u"A.WAV"_s));
    QTRY_COMPARE(FForm->FileList()->PanelText(1), u"done"_s);
    // A listing that never sends its end line.
    receive("+LIST:");
    receive("/OLD/1.WAV,1");
    QVERIFY(FForm->SdSession().ListReading());
    // The time-out ends the reading state and restores the cursor.
    QTRY_VERIFY(!FForm->SdSession().ListReading()); // the time-out ends it
    QVERIFY(QApplication::overrideCursor() == nullptr);
    // The entries of the broken listing are kept and joined with the next listing, which replaces
    // the earlier tree: A.WAV is gone.
    receive("+LIST:");
    receive("/NEW.WAV,2");
    receive("+DIR_LIST_END:");
    QVERIFY(!FForm->SdSession().ListReading());
    QVERIFY(node(u"OLD/1.WAV"_s));
    QVERIFY(node(u"NEW.WAV"_s));
    QVERIFY(!node(u"A.WAV"_s));
}

void tst_SdExplorer::unsafeNameRefusedInPanels()
{
    QVERIFY(openListed(u"A.WAV"_s));
    // "/.." names no file that may be saved.
    commandSent(u"AT+FREAD=/..,0,1000000000,0"_s);
    receive("+FREAD:NOR,5");
    QVERIFY(!FForm->Link().RxBIN());
    QVERIFY(FForm->PanelText(1).contains(u"unsafe file name"_s));
    QVERIFY(FForm->FileList()->PanelText(1).contains(u"unsafe file name"_s));
    // After refusing, the explorer sends the stop command so the board stops sending, and nothing
    // is written to rx.
    QCOMPARE(FForm->Link().LastSentString(), u"AT+RXBINSTOP\r"_s);
    QCOMPARE(QDir(rxFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// Names keep their blanks from the listing to the board and the saved file; a
// name the board's commands cannot carry is shown, and refused when used.
void tst_SdExplorer::namesAsListed()
{
    TfrmFileList* list = openListed(u"MY SONG.WAV"_s);
    QVERIFY(list);
    if (list->cbxOpenAfterRead->isChecked())
        list->cbxOpenAfterRead->click();
    select(u"MY SONG.WAV"_s);
    list->PlaySelected();
    // The blank stays in the play command and in the read command below.
    QCOMPARE(FForm->Link().LastSentString(), u"AT+PLAY=110,,MY SONG.WAV"_s);
    list->DownloadSelected();
    QCOMPARE(FForm->Link().LastSentString(), u"AT+FREAD=/MY SONG.WAV,0,1000000000,0"_s);
    QTRY_COMPARE(FForm->PanelText(1), u"File received OK"_s);
    QTRY_COMPARE(readAll(rxFolder() + u"/MY SONG.WAV"_s), pattern(2000));

    QVERIFY(node(u"A,B.WAV"_s));
    // A comma in the name is shown as it is listed.
    QCOMPARE(node(u"A,B.WAV"_s)->text(0), u"A,B.WAV  ( 10 bytes )"_s);
    select(u"A,B.WAV"_s);
    const QString before = FForm->Link().LastSentString();
    list->PlaySelected();
    // The command's arguments are separated by commas, so playing this file is refused with a
    // message about the comma.
    QVERIFY2(list->PanelText(1).contains(u"comma"_s), qPrintable(list->PanelText(1)));
    // The panel is cleared so the next check proves that the download writes its own message.
    list->SetPanelText(1, QString());
    list->DownloadSelected();
    QVERIFY(list->PanelText(1).contains(u"comma"_s));
    // Neither refused action sent a command.
    QCOMPARE(FForm->Link().LastSentString(), before);
}

// A listing without its end line stops at the entry cap with a message and
// leaves the reply handler free for the player's replies.
void tst_SdExplorer::endlessListingCutOff()
{
    TfrmFileList* list = openListed(u"A.WAV"_s);
    QVERIFY(list);
    // The cap is lowered so a short listing reaches it.
    FForm->SdSession().Listing().MaxEntries = 50;
    receive("+LIST:");
    // Sixty entries and no end line: reading stops at the cap of 50.
    for (int i = 0; i < 60; ++i)
        receive("/LOOP/T" + QByteArray::number(i) + ".WAV,1");
    QVERIFY(!FForm->SdSession().ListReading());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY2(FForm->PanelText(1).contains(u"cut off"_s), qPrintable(FForm->PanelText(1)));
    QCOMPARE(list->PanelText(1), FForm->PanelText(1));
    QTreeWidgetItem* folder = node(u"LOOP"_s);
    QVERIFY(folder);
    // Only the entries up to the cap reach the tree.
    QCOMPARE(folder->childCount(), 50);
    // After the cut-off, a player reply is handled at once instead of being taken as a listing
    // line.
    receive("+PNAME:X.WAV");
    QCOMPARE(FForm->PanelText(1), u"X.WAV"_s);
}

// The toolbar and the keys do what the menu does.
void tst_SdExplorer::toolbarAndKeys_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("sent");
    // Each row names an action by object name, or a key or mouse way to trigger it, with the file
    // to select and the command expected.
    QTest::newRow("Play") << u"tbPlay"_s << u"MUSIC/SONG.WAV"_s << u"AT+PLAY=110,/MUSIC,SONG.WAV"_s;
    QTest::newRow("double click") << u"double click"_s << u"A.WAV"_s << u"AT+PLAY=110,,A.WAV"_s;
    QTest::newRow("Enter") << u"Enter"_s << u"A.WAV"_s << u"AT+PLAY=110,,A.WAV"_s;
    // With PetitFS style off, Enter on a text file reads it with ",0".
    QTest::newRow("Enter on text reads it")
        << u"Enter"_s << u"LOG.TXT"_s << u"AT+FREAD=/LOG.TXT,0,1000000000,0"_s;
    QTest::newRow("Download") << u"tbDownload"_s << u"DATA.BIN"_s
                              << u"AT+FREAD=/DATA.BIN,0,1000000000,0"_s;
    // A refresh lists the card again, starting with "AT+DIR= ".
    QTest::newRow("Refresh") << u"tbRefresh"_s << u"A.WAV"_s << u"AT+DIR= "_s;
    // With no download running, Stop sends AT+PLOFF; during a download it sends AT+RXBINSTOP, as
    // toolbarStopsDownload checks.
    QTest::newRow("Stop, nothing received") << u"tbStop"_s << u"A.WAV"_s << u"AT+PLOFF"_s;
}

void tst_SdExplorer::toolbarAndKeys()
{
    QFETCH(QString, how);
    QFETCH(QString, path);
    QFETCH(QString, sent);
    TfrmFileList* list = openListed(path);
    QVERIFY(list);
    // Cleared because the setting may have been stored by an earlier test.
    list->cbxPetitStyle->setChecked(false);
    // With a folder selected, Play and Download are disabled while Stop and Refresh stay enabled.
    select(u"MUSIC"_s);
    QVERIFY(!list->tbPlay->isEnabled() && !list->tbDownload->isEnabled()); // not a file
    QVERIFY(list->tbStop->isEnabled() && list->tbRefresh->isEnabled());
    select(path);
    QTreeWidgetItem* item = node(path);
    if (how == u"double click"_s) {
        // Expanding makes the item visible, so it has a rectangle to click.
        list->tv1->expandAll();
        const QPoint at = list->tv1->visualItemRect(item).center();
        // A view takes a double click only on the item its press went to.
        QTest::mouseClick(list->tv1->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->tv1->viewport(), Qt::LeftButton, {}, at);
    } else if (how == u"Enter"_s) {
        list->tv1->setFocus();
        QTest::keyClick(list->tv1, Qt::Key_Return);
    } else {
        // The row's "how" is the action's object name.
        auto* action = list->findChild<QAction*>(how);
        QVERIFY(action && action->isEnabled());
        action->trigger();
    }
    QCOMPARE(FForm->Link().LastSentString(), sent);
}

void tst_SdExplorer::toolbarStopsDownload()
{
    TfrmFileList* list = openListed(u"MUSIC/SONG.WAV"_s);
    QVERIFY(list);
    select(u"MUSIC/SONG.WAV"_s);
    list->tbDownload->trigger();
    // The simulator stops after 5000 bytes, so the download waits to be stopped.
    QTRY_COMPARE(FForm->SdSession().Download().ReceivedCount(), 5000); // then silence
    list->tbStop->trigger();
    QCOMPARE(FForm->Link().LastSentString(), u"AT+RXBINSTOP\r"_s);
    QTRY_VERIFY(!FForm->SdSession().Download().Receiving());
    QCOMPARE(readAll(rxFolder() + u"/SONG.WAV.part"_s), FWav.left(5000));
    QVERIFY(!QFile::exists(rxFolder() + u"/SONG.WAV"_s));
    // A stopped download shows no link to a received file.
    QVERIFY(!list->lbReceived->isVisible());
}

// A part left by an earlier download is continued from its length; the result
// is the file as a download from the start gives it, and both windows say
// where it went with a link to the folder.
void tst_SdExplorer::resumeByteForByte()
{
    // A part of 120000 bytes left by an earlier download.
    writeFile(rxFolder() + u"/SONG.WAV.part"_s, FWav.left(120000));
    TfrmFileList* list = openListed(u"MUSIC/SONG.WAV"_s);
    QVERIFY(list);
    FForm->SdSession().SetOpenAfterRead(false);
    select(u"MUSIC/SONG.WAV"_s);
    list->tbDownload->trigger();
    // The read starts at the part's length.
    QCOMPARE(FForm->Link().LastSentString(), u"AT+FREAD=/MUSIC/SONG.WAV,120000,1000000000,0"_s);
    QTRY_COMPARE_WITH_TIMEOUT(FForm->PanelText(1), u"File received OK"_s, 10000);
    const QString target = rxFolder() + u"/SONG.WAV"_s;
    QCOMPARE(readAll(target), FWav);
    QVERIFY(!QFile::exists(target + u".part"_s));
    // Only the bytes sent this time are counted: 300000 - 120000 = 180000.
    QCOMPARE(FForm->SdSession().Download().ReceivedCount(), FWav.size() - 120000);

    const QString folder = QFileInfo(target).absolutePath();
    // Both the file list and the main window show the link.
    for (TReceivedLink* link :
         {list->lbReceived, FForm->findChild<TReceivedLink*>(u"lbReceived"_s)}) {
        QVERIFY(link && link->isVisible());
        QVERIFY2(link->text().contains(u"SONG.WAV"_s) &&
                     link->text().contains(QDir::toNativeSeparators(folder).toHtmlEscaped()),
                 qPrintable(link->text()));
        FHost->explored.clear();
        // Activating the "folder" link asks the host to explore the folder that holds the file.
        Q_EMIT link->linkActivated(u"folder"_s);
        QCOMPARE(FHost->explored, QStringList{folder});
    }
    QVERIFY(list->PanelText(1).startsWith(u"File received OK"_s));
}

// The file changed on the card after it was listed: the board announces other
// than the missing bytes, so the part is not continued but read again.
void tst_SdExplorer::resumeStartsOverWhenFileChanged()
{
    // Listed at 4000 bytes with a 1000-byte part, so 3000 bytes are missing.
    const QByteArray before = pattern(4000);
    writeFile(FCard + u"/GROW.BIN"_s, before);
    writeFile(rxFolder() + u"/GROW.BIN.part"_s, before.left(1000));
    TfrmFileList* list = openListed(u"GROW.BIN"_s);
    QVERIFY(list);
    FForm->SdSession().SetOpenAfterRead(false);
    // The card file grows to 6000 bytes and its first 1000 no longer match the part, so the result
    // proves the part's bytes were not kept.
    const QByteArray after = pattern(6000).right(5000) + before.left(1000);
    writeFile(FCard + u"/GROW.BIN"_s, after);
    select(u"GROW.BIN"_s);
    list->tbDownload->trigger();
    // The first read still continues from the part's length.
    QCOMPARE(FForm->Link().LastSentString(), u"AT+FREAD=/GROW.BIN,1000,1000000000,0"_s);
    QTRY_COMPARE_WITH_TIMEOUT(readAll(rxFolder() + u"/GROW.BIN"_s), after, 10000);
    // The mismatch makes the explorer send a second read from offset 0.
    QTRY_VERIFY(terminal()->toPlainText().contains(u"AT+FREAD=/GROW.BIN,0,1000000000,0"_s));
    QVERIFY(!QFile::exists(rxFolder() + u"/GROW.BIN.part"_s));
    QTRY_COMPARE(FForm->PanelText(1), u"File received OK"_s);
}

// Widgets are used, so the test runs with a full QApplication.
QTEST_MAIN(tst_SdExplorer)
#include "tst_sdexplorer.moc"
