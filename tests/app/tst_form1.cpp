/*
 * Tests the main window TForm1 through widgets found by object name and through its serial link to
 * a PtyPeer pseudo-terminal, whose other end the tests read and write. init installs a
 * RecordingHost whose recorded message boxes, captions, opened and explored targets the tests
 * inspect, and cleanup destroys the form, then the peer, then puts TConsoleHostServices back. Most
 * tests call makeForm, then connectToPeer, then feed board lines and use sentBeforeMarker to check
 * exactly what the form sent. Settings stay in the TRvRegStore file from one form and test to the
 * next, and initTestCase deletes that file only once per run, so tests that change the receive
 * folder write a path under ProgramFolder back.
 */
#include "PtyPeer.h"
#include "RecordingHost.h"
#include "app/TForm1.h"
#include "base/HostServices.h"
#include "base/IUpdateChecker.h"
#include "base/TInstanceGuard.h"
#include "base/TRvRegStore.h"
#include "base/Utils.h"
#include "gui/GuiUtils.h"
#include "gui/TPressPicture.h"
#include "gui/TTerminalLog.h"
#include "sdexplorer/TSdSession.h"
#include "serial/TRvComPort.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <memory>

using namespace Qt::StringLiterals;

namespace {
// Update checker that answers synchronously with a preset answer and counts its calls, so
// updateNotice can prove the form asks only once.
class TFakeChecker : public IUpdateChecker
{
public:
    // Set by the test before makeForm and handed back unchanged on every call.
    Answer answer;
    // Number of CheckForNewer calls made so far.
    int calls = 0;
    void CheckForNewer(std::function<void(const Answer&)> done) override
    {
        ++calls;
        // The callback runs inside the call, so the form has its answer before CheckForNewer
        // returns.
        done(answer);
    }
};

// Label colours are read from the WindowText role of the widget's palette, which is where these
// tests expect the form to set them.
QColor TextColor(const QWidget* w)
{
    return w->palette().color(QPalette::WindowText);
}

// Expected caption colours: grey for an idle picture button, green while one is pressed, violet
// while a title plays.
const QColor kGrey(128, 128, 128);
const QColor kGreen(0, 128, 0);
const QColor kViolet(128, 0, 255);

// Colour of a log line, taken from the first fragment of the block only; later fragments of the
// same line are not checked.
QColor BlockColor(const QTextBlock& b)
{
    return b.begin().fragment().charFormat().foreground().color();
}

// Text expected in status panel 1 after a control that needs the link is used while disconnected.
const QString kHint = u"not connected: click \"disconnected\" to connect"_s;
} // namespace

// One instance runs every private slot below in order; each test builds its own form, and cleanup
// tears it down.
class TestForm1 : public QObject
{
    Q_OBJECT

private:
    // Replaced by makeForm and destroyed in cleanup before peer.
    std::unique_ptr<TForm1> form;
    std::unique_ptr<PtyPeer> peer;
    // Non-owning; SetHost holds the RecordingHost, and this pointer only lets tests read what it
    // recorded.
    RecordingHost* host = nullptr;

    // Finds a descendant of the form by object name and type.
    template <typename T> T* child(const QString& name)
    {
        T* w = form->findChild<T*>(name);
        // qFatal ends the whole run, not just the current test, so a renamed or retyped widget
        // stops the suite here.
        if (!w)
            qFatal("no child %s", qPrintable(name));
        return w;
    }

    // The new form is constructed before the unique_ptr assignment destroys any previous one.
    // QVERIFY inside this helper only returns from the helper, so the calling test carries on
    // after a failure.
    void makeForm(TForm1::Options options = {})
    {
        // Options are taken by value and moved in, so a test may pass a filled TForm1::Options
        // such as an update checker or a port.
        form = std::make_unique<TForm1>(std::move(options));
        form->show();
        // Waits until the window is really on screen, so later size, focus and mouse checks act on
        // a shown window.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    // Connects through the status panel and the connect timer, then takes the
    // configuration query so each test starts with an empty receive buffer.
    void connectToPeer()
    {
        peer = std::make_unique<PtyPeer>();
        QVERIFY(peer->isValid());
        // The combo box edit text is the port path the connect step reads.
        box()->setEditText(peer->slavePath());
        // Clicking panel 0 only starts the connect timer; the link opens later, hence the QTRY on
        // the panel text.
        form->StatusPanel(0)->click();
        QVERIFY(timer(u"Timer3"_s)->isActive());
        QTRY_COMPARE(form->PanelText(0), u"connected"_s);
        // Once connected the form sends the configuration query; take() removes it so
        // sentBeforeMarker later sees only new bytes.
        QVERIFY(peer->waitFor("AT+GCFG=?\r"_ba));
        peer->take();
    }

    // Sends a line from the board and waits until the terminal shows it.
    void feed(const QByteArray& line)
    {
        // Board lines end in CR LF here.
        peer->write(line + "\r\n");
        // The terminal's last line must match the line exactly, so a form that adds a timestamp to
        // received lines makes feed time out.
        QTRY_COMPARE(terminal()->document()->lastBlock().text(), QString::fromLatin1(line));
    }

    // Proves that nothing else was sent: a marker sent now arrives first.
    QByteArray sentBeforeMarker()
    {
        // SendString appends one CR, which is why the wait below looks for "AT+MARK\r".
        form->Link().SendString(u"AT+MARK"_s);
        // A non-empty sentinel makes a lost marker fail any comparison, including one against an
        // empty array.
        if (!peer->waitFor("AT+MARK\r"_ba))
            return "<marker lost>"_ba;
        QByteArray got = peer->take();
        // Keeps only what came before the marker; for "AT+PLOFF\rAT+MARK\r" the result is
        // "AT+PLOFF\r", and with nothing before it the result is empty.
        return got.left(got.indexOf("AT+MARK\r"));
    }

    QComboBox* box() { return child<QComboBox>(u"ComboBox1"_s); }
    QTimer* timer(const QString& name) { return child<QTimer>(name); }
    TTerminalLog* terminal() { return child<TTerminalLog>(u"Terminal"_s); }

    // One entry per text block, so a block with no text appears as an empty string.
    QStringList terminalLines() { return terminal()->toPlainText().split(u'\n'); }

private Q_SLOTS:
    // Runs once before all tests, so settings written by one test are visible to the tests after
    // it.
    void initTestCase()
    {
        QFile::remove(TRvRegStore::StoreFilePath()); // each run starts from the defaults
    }

    void init()
    {
        // Each test gets a fresh RecordingHost; the raw pointer is taken before ownership moves
        // into SetHost.
        auto h = std::make_unique<RecordingHost>();
        host = h.get();
        SetHost(std::move(h));
    }

    void cleanup()
    {
        form.reset();
        peer.reset();
        // Puts console host services back in place and clears the raw pointer along with them.
        SetHost(std::make_unique<TConsoleHostServices>());
        host = nullptr;
    }

    // Checks the defaults a form shows when the settings file starts out empty.
    void startState()
    {
        makeForm();
        // The title is compared on its first 21 characters only: "QLS-WAV micro" is 13, three
        // blanks bring it to 16, "ver:" to 20 and one blank to 21; the version follows.
        QCOMPARE(form->windowTitle().left(21), u"QLS-WAV micro   ver: "_s);
        QCOMPARE(form->minimumSize(), QSize(467, 366));
        auto* tabs = child<QTabWidget>(u"PageControl1"_s);
        QCOMPARE(tabs->count(), 4);
        const QStringList names = {u"Player"_s, u"Firmware"_s, u"Settings"_s, u"Mini Terminal"_s};
        for (int i = 0; i < 4; ++i)
            QCOMPARE(tabs->tabText(i), names.at(i));
        QCOMPARE(tabs->currentIndex(), 0);
        QCOMPARE(form->PanelText(0), u"disconnected"_s);
        QCOMPARE(form->StatusPanel(1)->toolTip(), u"STOP receiving file"_s);
        QCOMPARE(form->StatusPanel(0)->width(), 85);
        QCOMPARE(form->StatusPanel(1)->width(), 140);
        QVERIFY(form->StatusPanel(2)->width() >= 50);
        QCOMPARE(child<QLabel>(u"Label1"_s)->text(), u"110"_s);
        QCOMPARE(child<QSlider>(u"TrackBar1"_s)->value(), 110);
        QCOMPARE(child<QLineEdit>(u"edAtCMD"_s)->text(), u"ATI"_s);
        QVERIFY(child<QCheckBox>(u"CheckBox3"_s)->isChecked());
        QVERIFY(child<QLabel>(u"lbVer"_s)->text().startsWith(u"version: "_s));
        // The program folder path ends with a slash, which other tests rely on when they append
        // "bin_folder/".
        QVERIFY(form->ProgramFolder().endsWith(u"/QLS-WAV/"_s));
        QVERIFY(QDir(form->SdSession().ReceiveFolder()).exists());
        QVERIFY(!form->Link().Active()); // never opened at start
    }

    void updateNotice_data()
    {
        QTest::addColumn<bool>("newer");
        QTest::addColumn<QString>("panel");
        QTest::newRow("current") << false << u"It's current ver. of QLS-WAV micro"_s;
        QTest::newRow("newer") << true << u"Click && get update: ver.1.4.0"_s;
    }
    void updateNotice()
    {
        QFETCH(bool, newer);
        QFETCH(QString, panel);
        auto checker = std::make_shared<TFakeChecker>();
        // Answer is filled from the row's flag, the version text and a null third member.
        checker->answer = {newer, u"1.4.0"_s, nullptr};
        TForm1::Options o;
        o.updateChecker = checker;
        makeForm(o);
        // The result arrives in panel 2, whose text depends on whether a newer version was
        // reported.
        QTRY_COMPARE(form->PanelText(2), panel);
        // Shown again: still asked only once.
        form->hide();
        form->show();
        QCoreApplication::processEvents();
        QCOMPARE(checker->calls, 1);
        // One click on panel 2 records exactly one host action: an opened target when a newer
        // version was reported, an explored one otherwise.
        form->StatusPanel(2)->click();
        QCOMPARE(host->opened.size() + host->explored.size(), 1);
        QCOMPARE((newer ? host->opened : host->explored).size(), 1);
    }

    // Connects with a padded port name and checks the label text, the connect timer's two
    // intervals and the delay before the configuration query.
    void connectAndQueryConfig()
    {
        makeForm();
        peer = std::make_unique<PtyPeer>();
        QElapsedTimer sinceConnect;
        // Keeps the form's own handler and calls it from the wrapper, so connecting still works
        // while the wrapper records when it happened.
        auto previous = form->Link().OnConnected;
        form->Link().OnConnected = [&](QObject* s) {
            sinceConnect.start();
            previous(s);
        };
        // Blanks around the path prove the form trims it: the label later shows the bare path.
        box()->setEditText(u"  "_s + peer->slavePath() + u" "_s);
        form->StatusPanel(0)->click();
        // The connect timer runs at 100 ms while connecting and is left stopped at 1000 ms once
        // connected.
        QCOMPARE(timer(u"Timer3"_s)->interval(), 100);
        QTRY_COMPARE(form->PanelText(0), u"connected"_s);
        QCOMPARE(child<QLabel>(u"Label14"_s)->text(),
                 u"connected on port "_s + peer->slavePath() + u"  baud: 115200"_s);
        QCOMPARE(timer(u"Timer3"_s)->interval(), 1000);
        QVERIFY(!timer(u"Timer3"_s)->isActive());
        QVERIFY(peer->waitFor("AT+GCFG=?\r"_ba));
        // The query must not go out at once: at least 490 ms has to lie between OnConnected and
        // its arrival, and the elapsed time is printed on failure.
        QVERIFY2(sinceConnect.elapsed() >= 490,
                 qPrintable(QString::number(sinceConnect.elapsed())));
        // Exactly one query was sent in that time.
        QCOMPARE(peer->take(), "AT+GCFG=?\r"_ba);

        // Panel 0 again closes the link; once more reopens it.
        form->StatusPanel(0)->click();
        QCOMPARE(form->PanelText(0), u"disconnected"_s);
        // The panel changes at once; the label only follows later, hence the QTRY.
        QTRY_COMPARE(child<QLabel>(u"Label14"_s)->text(), u"disconnected"_s);
        QVERIFY(!form->Link().Connected());
        form->StatusPanel(0)->click();
        QTRY_COMPARE(form->PanelText(0), u"connected"_s);
    }

    // The save button both connects and stores the trimmed port under "comport"; a new form shows
    // that port but does not open it.
    void saveConnectsAndStores()
    {
        makeForm();
        peer = std::make_unique<PtyPeer>();
        box()->setEditText(peer->slavePath() + u" "_s);
        child<QPushButton>(u"BitBtn4"_s)->click();
        QTRY_COMPARE(form->PanelText(0), u"connected"_s);
        QCOMPARE(TRvRegStore().ReadRegINI(u"comport"_s, QString()), peer->slavePath());
        form.reset();
        makeForm();
        QCOMPARE(box()->currentText(), peer->slavePath());
        QVERIFY(!form->Link().Active());
    }

    // A port name of blanks only stops the connect timer without opening anything.
    void blankPortDoesNothing()
    {
        makeForm();
        box()->setEditText(u"   "_s);
        form->StatusPanel(0)->click();
        QTRY_VERIFY(!timer(u"Timer3"_s)->isActive());
        QVERIFY(!form->Link().Active());
        QCOMPARE(form->PanelText(0), u"disconnected"_s);
    }

    // A path that cannot be opened leaves the panel at "disconnected" and explains why in Label14
    // and the panel's tool tip.
    void failedOpeningExplained()
    {
        makeForm();
        const QString bad = u"/dev/no-such-tty-qlswav"_s;
        box()->setEditText(bad);
        form->StatusPanel(0)->click();
        QTRY_VERIFY(child<QLabel>(u"Label14"_s)->text().startsWith(u"disconnected: "_s));
        QVERIFY(child<QLabel>(u"Label14"_s)->text().contains(bad));
        // The tool tip is the label text without its prefix: "disconnected" is 12 characters, the
        // colon makes 13 and the blank 14, so mid(14) starts at the reason.
        QCOMPARE(form->StatusPanel(0)->toolTip(), child<QLabel>(u"Label14"_s)->text().mid(14));
        QCOMPARE(form->PanelText(0), u"disconnected"_s);
    }

    // Expected results of configuration replies: the first row's first field 120 gives the slider,
    // second field 0 leaves fade off, third field 1 sets mute, fifth field 1 keeps the title and
    // the blank in "MY SONG.WAV" is dropped. A nonzero second field such as 80 turns fade on and
    // moves the slider to 80, a fifth field 0 empties the title, and missing or non-numeric fields
    // give slider 0 with fade on, the title taking everything after the fifth comma.
    void gcfg_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("slider");
        QTest::addColumn<bool>("fade");
        QTest::addColumn<bool>("mute");
        QTest::addColumn<QString>("title");
        QTest::newRow("playing, blanks in title")
            << "+GCFG:120,0,1,0,1,MY SONG.WAV"_ba << 120 << false << true << u"MYSONG.WAV"_s;
        QTest::newRow("fade volume wins")
            << "+GCFG:120,80,0,0,0,X"_ba << 80 << true << false << u""_s;
        QTest::newRow("fields missing") << "+GCFG:"_ba << 0 << true << false << u""_s;
        QTest::newRow("not numbers") << "+GCFG:abc,x,1,0,1,A,B"_ba << 0 << true << true << u"A,B"_s;
    }
    // Applies one configuration reply and checks every control it drives.
    void gcfg()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, slider);
        QFETCH(bool, fade);
        QFETCH(bool, mute);
        QFETCH(QString, title);
        makeForm();
        connectToPeer();
        auto* fadeBox = child<QCheckBox>(u"CheckBox1"_s);
        fadeBox->setChecked(!fade); // the reply must set it either way
        feed(line);
        QCOMPARE(child<QSlider>(u"TrackBar1"_s)->value(), slider);
        QCOMPARE(child<QLabel>(u"Label1"_s)->text(), QString::number(slider));
        QCOMPARE(fadeBox->isChecked(), fade);
        QCOMPARE(child<QCheckBox>(u"CheckBox2"_s)->isChecked(), mute);
        QCOMPARE(child<QLineEdit>(u"edWavName"_s)->text(), title);
        QCOMPARE(form->PanelText(1), title);
        // A reply must leave Timer1 stopped.
        QVERIFY(!timer(u"Timer1"_s)->isActive());
        // Applying the reply sends nothing back to the board.
        QCOMPARE(sentBeforeMarker(), QByteArray());
    }

    // "+PSTOP:" must clear the title with or without a field after the colon.
    void titleLines_data()
    {
        QTest::addColumn<QByteArray>("stop");
        QTest::newRow("bare") << "+PSTOP:"_ba;
        QTest::newRow("with field") << "+PSTOP:1"_ba;
    }
    // A title line sets the title and the violet play caption; a stop line clears both.
    void titleLines()
    {
        QFETCH(QByteArray, stop);
        makeForm();
        connectToPeer();
        auto* title = child<QLineEdit>(u"edWavName"_s);
        auto* lbPlay = child<QLabel>(u"lbPlay"_s);
        // Blanks in the reported name are removed, as in the configuration reply.
        feed("+PNAME:MY TUNE.WAV");
        QCOMPARE(title->text(), u"MYTUNE.WAV"_s);
        QCOMPARE(form->PanelText(1), u"MYTUNE.WAV"_s);
        QCOMPARE(TextColor(lbPlay), kViolet);
        // A configuration reply changes the title, not the colour.
        feed("+GCFG:100,0,0,0,1,OTHER.WAV");
        QCOMPARE(title->text(), u"OTHER.WAV"_s);
        QCOMPARE(TextColor(lbPlay), kViolet);
        feed(stop);
        QCOMPARE(title->text(), QString());
        QCOMPARE(TextColor(lbPlay), kGrey);
    }

    // While a directory listing is read, player lines are not applied, a time-out ends the
    // listing, and a listing error names the missing card.
    void listingHidesPlayerReplies()
    {
        makeForm();
        connectToPeer();
        feed("+LIST:");
        // "+LIST:" switches the SD session into listing mode and starts its time-out timer.
        QVERIFY(form->SdSession().ListReading());
        QCOMPARE(form->PanelText(1), u"reading DIR list, wait..."_s);
        QVERIFY(form->SdSession().ListTimeOut().isActive());
        feed("+PNAME:SONG.WAV");
        QCOMPARE(child<QLineEdit>(u"edWavName"_s)->text(), QString());
        // Waits for the listing time-out to end the listing mode.
        QTRY_VERIFY(!form->SdSession().ListReading()); // the listing time-out
        feed("+LIST_ERR: ");
        QCOMPARE(form->PanelText(1), u"SD card missing"_s);
        // Resets the busy cursor before the form is torn down.
        SetBusyCursor(false);
    }

    // Moves the slider in steps and checks that only the final volume is sent, and only after the
    // slider has stood still for a while.
    void volumeSlider()
    {
        makeForm();
        connectToPeer();
        auto* slider = child<QSlider>(u"TrackBar1"_s);
        QElapsedTimer lastMove;
        // Steps of 5 from 0 to 255, with 250 replaced by 255; events are processed after each step
        // so the form sees every change.
        for (int v = 0; v <= 255; v += 5) {
            slider->setValue(v == 250 ? 255 : v);
            lastMove.start();
            QCoreApplication::processEvents();
        }
        slider->setValue(255);
        QVERIFY(peer->waitFor("AT+VOL=255\r"_ba));
        // lastMove restarts on each step, so the 45 ms bound is counted from the final one: the
        // command waits for the slider to settle.
        QVERIFY2(lastMove.elapsed() >= 45, qPrintable(QString::number(lastMove.elapsed())));
        // Exactly one volume command was sent; none of the intermediate values went out.
        QCOMPARE(peer->take(), "AT+VOL=255\r"_ba);
        QCOMPARE(child<QLabel>(u"Label1"_s)->text(), u"255"_s);
    }

    // Fade and mute boxes send their commands when clicked, and turning fade off brings the slider
    // back to the first field of the last configuration reply.
    void fadeAndMuteBoxes()
    {
        makeForm();
        connectToPeer();
        auto* fade = child<QCheckBox>(u"CheckBox1"_s);
        auto* mute = child<QCheckBox>(u"CheckBox2"_s);
        feed("+GCFG:120,80,0,0,0,X");
        QVERIFY(fade->isChecked());
        QCOMPARE(child<QSlider>(u"TrackBar1"_s)->value(), 80);
        QTest::mouseClick(fade, Qt::LeftButton);
        // The command carries its own CR and sending adds one more, so it arrives with two.
        QVERIFY(peer->waitFor("AT+FADEVOL=0\r\r"_ba));
        // With fade off the slider returns from the fade volume 80 to the first field 120.
        QCOMPARE(child<QSlider>(u"TrackBar1"_s)->value(), 120);
        QVERIFY(!timer(u"Timer1"_s)->isActive());
        QCOMPARE(sentBeforeMarker(), "AT+FADEVOL=0\r\r"_ba);
        // The command's own CR shows as a line end of its own in the log.
        const QStringList lines = terminalLines();
        const qsizetype at = lines.indexOf(u"AT+FADEVOL=0"_s);
        QVERIFY(at >= 0 && at + 1 < lines.size());
        QCOMPARE(lines.at(at + 1), QString());

        // Fade back on, then mute on and off: three commands in click order, checked in one piece
        // below.
        QTest::mouseClick(fade, Qt::LeftButton);
        QTest::mouseClick(mute, Qt::LeftButton);
        QTest::mouseClick(mute, Qt::LeftButton);
        QCOMPARE(sentBeforeMarker(), "AT+FADEVOL=1\r\rAT+MUTE=1\rAT+MUTE=0\r"_ba);
    }

    // Picture buttons show a pressed look while held and send their commands on click; pause sends
    // nothing.
    void playerPictures()
    {
        makeForm();
        connectToPeer();
        auto* imgPlay = child<TPressPicture>(u"imgPlay"_s);
        auto* imgPause = child<TPressPicture>(u"imgPause"_s);
        auto* lbPlay = child<QLabel>(u"lbPlay"_s);
        auto* lbPause = child<QLabel>(u"lbPause"_s);
        const QPoint c(10, 10);

        // A press turns the caption green and moves the picture by one pixel through its contents
        // margins.
        QTest::mousePress(imgPause, Qt::LeftButton, {}, c);
        QCOMPARE(TextColor(lbPause), kGreen);
        QCOMPARE(imgPause->contentsMargins().left(), 1);
        QCOMPARE(imgPause->contentsMargins().top(), 1);
        // Releasing undoes both: grey caption, zero margins.
        QTest::mouseRelease(imgPause, Qt::LeftButton, {}, c);
        QCOMPARE(TextColor(lbPause), kGrey);
        QCOMPARE(imgPause->contentsMargins().left(), 0);

        QTest::mouseClick(child<TPressPicture>(u"imgStop"_s), Qt::LeftButton, {}, c);
        QTest::mouseClick(imgPlay, Qt::LeftButton, {}, c);
        QTest::mouseClick(child<TPressPicture>(u"imgNext"_s), Qt::LeftButton, {}, c);
        QCOMPARE(sentBeforeMarker(), "AT+PLOFF\rAT+PLON\rAT+NEXT\r"_ba); // pause sent nothing

        // While a title plays, "play" keeps its violet through a press.
        feed("+PNAME:A.WAV");
        QTest::mousePress(imgPlay, Qt::LeftButton, {}, c);
        QCOMPARE(TextColor(lbPlay), kViolet);
        QTest::mouseRelease(imgPlay, Qt::LeftButton, {}, c);
        QCOMPARE(TextColor(lbPlay), kViolet);
    }

    // Both panel 1 and the lbRxBin label send the stop-receiving command, even while no file is
    // being received.
    void stopReceivingClicks()
    {
        makeForm();
        connectToPeer();
        form->StatusPanel(1)->click();
        QTest::mouseClick(child<QLabel>(u"lbRxBin"_s), Qt::LeftButton);
        // One command per click, each ending in two CRs.
        QCOMPARE(sentBeforeMarker(), "AT+RXBINSTOP\r\rAT+RXBINSTOP\r\r"_ba);
    }

    // The log keeps at most 1500 lines, while the line counter keeps its own count.
    void terminalCap()
    {
        makeForm();
        connectToPeer();
        child<QPushButton>(u"Button2"_s)->click();
        QByteArray lines;
        // 1600 numbered lines: after trimming to 1500, the 100 oldest are gone.
        for (int i = 1; i <= 1600; ++i)
            lines += "L" + QByteArray::number(i) + "\r\n";
        peer->write(lines);
        QTRY_COMPARE(terminal()->document()->lastBlock().text(), u"L1600"_s);
        QCOMPARE(terminal()->LineCount(), 1500);
        // Lines L1 to L100 were dropped, so L101 is the oldest line kept.
        QCOMPARE(terminal()->document()->firstBlock().text(), u"L101"_s);
        // The counter label reads 1501 while LineCount reports 1500.
        QCOMPARE(child<QLabel>(u"lbLinesCnt"_s)->text(), u"1501"_s);
        // Sent lines are not cut; "clear LOG" keeps the count until the next line.
        form->Link().SendString(u"AT+X"_s);
        QCOMPARE(terminal()->LineCount(), 1501);
        child<QPushButton>(u"Button2"_s)->click();
        // Clearing empties the log at once; the label keeps its old value until the next line
        // arrives and resets it to 1.
        QCOMPARE(terminal()->LineCount(), 0);
        QCOMPARE(child<QLabel>(u"lbLinesCnt"_s)->text(), u"1501"_s);
        feed("NEXT");
        QCOMPARE(child<QLabel>(u"lbLinesCnt"_s)->text(), u"1"_s);
    }

    // The command box upper-cases typed text while CheckBox3 is on, sends on Return, remembers the
    // last command across forms, and sends raw text once that box is off.
    void commandBox()
    {
        makeForm();
        connectToPeer();
        auto* box = child<QLineEdit>(u"edAtCMD"_s);
        auto* upper = child<QCheckBox>(u"CheckBox3"_s);
        box->clear();
        // Typed lower-case letters appear upper-cased because CheckBox3 starts checked.
        QTest::keyClicks(box, u"at+ver"_s);
        QCOMPARE(box->text(), u"AT+VER"_s);
        QTest::keyClick(box, Qt::Key_Return);
        QVERIFY(peer->waitFor("AT+VER\r\r"_ba));
        // The sent command is stored as "last_at_cmd", which the next form shows in the box.
        QCOMPARE(TRvRegStore().ReadRegINI(u"last_at_cmd"_s, QString()), u"AT+VER"_s);
        form.reset();
        makeForm();
        connectToPeer();
        box = child<QLineEdit>(u"edAtCMD"_s);
        upper = child<QCheckBox>(u"CheckBox3"_s);
        QCOMPARE(box->text(), u"AT+VER"_s);

        // Unchecking the box hands focus back to the command box, so typing can go on at once.
        QTest::mouseClick(upper, Qt::LeftButton);
        QVERIFY(!upper->isChecked());
        QCOMPARE(QApplication::focusWidget(), box);
        box->clear();
        QTest::keyClicks(box, u"at+Mix "_s);
        QCOMPARE(box->text(), u"at+Mix "_s);
        child<QPushButton>(u"BitBtn12"_s)->click();
        QVERIFY(peer->waitFor("at+Mix \r\r"_ba)); // as typed, untrimmed
    }

    // The receive folder only changes to a folder that exists; a missing one shows an error box
    // and keeps the previous folder.
    void rxFolderRow()
    {
        makeForm();
        auto* edit = child<QLineEdit>(u"edRxBinFilesFolder"_s);
        const QString good = QDir::homePath() + u"/rx"_s;
        QDir().mkpath(good);
        edit->setText(good);
        child<QPushButton>(u"btnSetRxBinFolder"_s)->click();
        QCOMPARE(form->SdSession().ReceiveFolder(), good);
        QCOMPARE(TRvRegStore().ReadRegINI(u"rxbinfolder"_s, QString()), good);
        edit->setText(good + u"/missing"_s);
        child<QPushButton>(u"btnSetRxBinFolder"_s)->click();
        QCOMPARE(form->SdSession().ReceiveFolder(), good);
        // The rejected path leaves a message box and caption behind in the recording host.
        QCOMPARE(host->boxes.last(), u"Bad folder!"_s);
        QCOMPARE(host->captions.last(), u" BŁĄD !"_s);
        // Button3 asks the host to explore the current receive folder.
        child<QPushButton>(u"Button3"_s)->click();
        QCOMPARE(host->explored.last(), good);
        // Writes a folder under ProgramFolder back into the settings, so later tests and runs do
        // not start from this test's folder.
        TRvRegStore().SaveRegINI(u"rxbinfolder"_s, form->ProgramFolder() + u"bin_folder/"_s);
    }

    // SetFirmwarePage moves the given widget into the second tab's page and shows it.
    void firmwareTabTakesPage()
    {
        makeForm();
        auto* page = new QLabel(u"page"_s, form.get());
        page->hide();
        form->SetFirmwarePage(page);
        auto* tabs = child<QTabWidget>(u"PageControl1"_s);
        // Another tab is made current first, so the page must be placed and shown even when its
        // tab is not visible.
        tabs->setCurrentIndex(3);
        QCOMPARE(page->parentWidget(), tabs->widget(1));
        QVERIFY(!page->isHidden());
    }

    // Window size and position saved on close come back in the next form.
    void placementRestored()
    {
        makeForm();
        form->resize(611, 433);
        form->move(40, 50);
        // A resize may take effect only after the window system answers, hence the QTRY.
        QTRY_COMPARE(form->size(), QSize(611, 433));
        const QRect before = form->geometry();
        form->close();
        form.reset();
        makeForm();
        QTRY_COMPARE(form->size(), before.size());
        QCOMPARE(form->geometry(), before);
    }

    // Closing with an open link must finish within 1500 ms, mark the form as closing and leave the
    // link closed.
    void closesQuicklyWhileConnected()
    {
        makeForm();
        connectToPeer();
        QElapsedTimer t;
        t.start();
        QVERIFY(form->close());
        // The elapsed time is printed on failure.
        QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
        QVERIFY(form->Closing());
        QVERIFY(!form->Link().Active());
        // The connect timer does nothing any more.
        timer(u"Timer3"_s)->start(1);
        QTest::qWait(20);
        QVERIFY(!form->Link().Active());
    }

    // Runs the form against the board simulator named by QLSWAV_BOARD_SIM: it builds a sample
    // card, prints its port as the first output line, then plays titles.
    void againstVirtualBoard()
    {
        // The simulator path comes only from the environment.
        const QString sim = qEnvironmentVariable("QLSWAV_BOARD_SIM");
        const QString card = QDir::homePath() + u"/card"_s;
        QCOMPARE(QProcess::execute(sim, {u"--make-sample-card"_s, card}), 0);
        QProcess board;
        board.start(sim, {u"--card"_s, card, u"--play-ms"_s, u"300"_s});
        QVERIFY(board.waitForReadyRead(5000));
        // The first line the simulator prints is the port path, with its line end trimmed.
        const QString port = QString::fromLocal8Bit(board.readLine()).trimmed();
        TForm1::Options o;
        // A port in the options preselects it in the combo box without connecting.
        o.port = port;
        makeForm(o);
        QCOMPARE(box()->currentText(), port);
        form->StatusPanel(0)->click();
        QTRY_COMPARE(form->PanelText(0), u"connected"_s);
        // The configuration reply comes back and is shown.
        QTRY_VERIFY(terminal()->toPlainText().contains(u"+GCFG:"_s));
        QTest::mouseClick(child<TPressPicture>(u"imgPlay"_s), Qt::LeftButton, {}, QPoint(10, 10));
        QTRY_VERIFY(!child<QLineEdit>(u"edWavName"_s)->text().isEmpty());
        QCOMPARE(TextColor(child<QLabel>(u"lbPlay"_s)), kViolet);
        QTRY_VERIFY_WITH_TIMEOUT(child<QLineEdit>(u"edWavName"_s)->text().isEmpty(), 5000);
        // The form goes first so it closes the port before the simulator is stopped.
        form.reset();
        board.terminate();
        board.waitForFinished(3000);
    }

    // --- terminal switches, history and log file -------------------------------

    void commandHistory()
    {
        // XDG_STATE_HOME points at a temporary folder, so the history file lands there and is
        // removed with it.
        QTemporaryDir state;
        // Set before makeForm, since the form must see it when it locates its state folder.
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        makeForm();
        connectToPeer();
        auto* box = child<QLineEdit>(u"edAtCMD"_s);
        // The second "AT+TWO" is an immediate repeat and is kept only once, leaving ONE, TWO,
        // THREE in the history.
        for (const QString& cmd : {u"AT+ONE"_s, u"AT+TWO"_s, u"AT+TWO"_s, u"AT+THREE"_s}) {
            box->setText(cmd);
            QTest::keyClick(box, Qt::Key_Return);
        }
        QVERIFY(peer->waitFor("AT+THREE\r\r"_ba));
        box->setText(u"AT+DRAFT"_s);
        // Presses each key and records the box text after it; four Ups go THREE, TWO, ONE and stay
        // on ONE at the oldest end.
        const auto keys = [&](const QList<Qt::Key>& list) {
            QStringList seen;
            for (Qt::Key k : list) {
                QTest::keyClick(box, k);
                seen << box->text();
            }
            return seen;
        };
        // An immediate repeat is kept once; Down past the newest gives back the draft.
        QCOMPARE(keys({Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Up, Qt::Key_Down, Qt::Key_Down,
                       Qt::Key_Down}),
                 (QStringList{u"AT+THREE"_s, u"AT+TWO"_s, u"AT+ONE"_s, u"AT+ONE"_s, u"AT+TWO"_s,
                              u"AT+THREE"_s, u"AT+DRAFT"_s}));
        // Kept in the state folder, not beside the settings, and there after a restart.
        const QString file = state.path() + u"/QLS-WAV/command_history"_s;
        QVERIFY(QFile::exists(file));
        QVERIFY(!QFileInfo(file).absolutePath().startsWith(
            QFileInfo(TRvRegStore::StoreFilePath()).absolutePath()));
        // The last command is also stored in the settings file, separately from the history file.
        QCOMPARE(TRvRegStore().ReadRegINI(u"last_at_cmd"_s, QString()), u"AT+THREE"_s);
        form.reset();
        makeForm();
        box = child<QLineEdit>(u"edAtCMD"_s);
        QCOMPARE(box->text(), u"AT+THREE"_s);
        QCOMPARE(keys({Qt::Key_Up, Qt::Key_Up}), (QStringList{u"AT+THREE"_s, u"AT+TWO"_s}));
        form.reset();
        // The variable is cleared only after the form is gone.
        qunsetenv("XDG_STATE_HOME");
    }

    // Sent and received lines get their own colours, and timestamps, off by default, are stored
    // and come back after a restart.
    void timestampsAndColours()
    {
        makeForm();
        connectToPeer();
        auto* stamps = child<QCheckBox>(u"cbTimestamps"_s);
        QVERIFY(!stamps->isChecked()); // off by default: the lines read as before
        form->Link().SendString(u"AT+SENT"_s);
        feed("+PNAME:A.WAV");
        const QTextBlock rx = terminal()->document()->lastBlock();
        QCOMPARE(BlockColor(rx), TTerminalLog::ReceivedColor);
        QCOMPARE(rx.previous().text(), u"AT+SENT"_s);
        QCOMPARE(BlockColor(rx.previous()), TTerminalLog::SentColor);

        // Turning timestamps on stores "terminal_timestamps" at once.
        QTest::mouseClick(stamps, Qt::LeftButton);
        QCOMPARE(TRvRegStore().ReadRegINI(u"terminal_timestamps"_s, false), true);
        peer->write("+PSTOP:\r\n");
        // A stamp is hours, minutes and seconds with milliseconds, then a blank, then the line as
        // received.
        const QRegularExpression stamped(uR"(^\d\d:\d\d:\d\d\.\d\d\d \+PSTOP:$)"_s);
        QTRY_VERIFY(stamped.match(terminal()->document()->lastBlock().text()).hasMatch());
        form.reset();
        makeForm(); // the switch is kept
        QVERIFY(child<QCheckBox>(u"cbTimestamps"_s)->isChecked());
        // Switched off again before connectToPeer, whose feed needs received lines shown without a
        // stamp.
        QTest::mouseClick(child<QCheckBox>(u"cbTimestamps"_s), Qt::LeftButton);
        connectToPeer();
        feed("+PSTOP:"); // plain again
    }

    // Logging to a file writes stamped lines, marked ">" for sent and "<" for received, to a daily
    // file under the state folder, and stops when switched off.
    void logToFile()
    {
        makeForm();
        connectToPeer();
        // Logging starts after connectToPeer has taken the configuration query, so the query is
        // sent before the log is on.
        QTest::mouseClick(child<QCheckBox>(u"cbLogToFile"_s), Qt::LeftButton);
        form->Link().SendString(u"AT+PLON"_s);
        feed("+PNAME:B.WAV");
        // The file is named after the current date as yyyy-MM-dd inside the logs folder of
        // StateFolderPath().
        const QString folder = StateFolderPath() + u"/logs"_s;
        QFile log(folder + u"/terminal-"_s + QDate::currentDate().toString(u"yyyy-MM-dd"_s) +
                  u".log"_s);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n');
        const QRegularExpression sent(uR"(^\d\d:\d\d:\d\d\.\d\d\d > AT\+PLON$)"_s);
        const QRegularExpression rx(uR"(^\d\d:\d\d:\d\d\.\d\d\d < \+PNAME:B\.WAV$)"_s);
        QVERIFY2(lines.indexOf(sent) >= 0 && lines.indexOf(rx) > lines.indexOf(sent),
                 qPrintable(lines.join(u'|')));
        QVERIFY(lines.indexOf(QRegularExpression(u"AT\\+GCFG=\\?"_s)) < 0); // logged only once on
        child<QPushButton>(u"btnLogFolder"_s)->click();
        QCOMPARE(host->explored.last(), folder);
        QTest::mouseClick(child<QCheckBox>(u"cbLogToFile"_s), Qt::LeftButton);
        // Switching off stores "terminal_logfile" as false.
        QCOMPARE(TRvRegStore().ReadRegINI(u"terminal_logfile"_s, true), false);
        feed("+PNAME:AFTER.WAV");
        // Rereads the file from the start: a line received after switching off must not be in it.
        log.seek(0);
        QVERIFY(!log.readAll().contains("AFTER"));
    }

    // Binary data received after a file-read reply is shown either as text or as hex bytes,
    // depending on cbBinHex.
    void binAsHex_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("shown");
        // In text mode only the start "BIN [ AB" is checked, along with the absence of "01".
        QTest::newRow("text") << false << u"BIN [ AB?..  ]"_s;
        QTest::newRow("hex") << true << u"BIN [ 41 42 01 FF 00 20 ]"_s;
    }
    // Starts a binary receive, sends six bytes and checks how the log shows them.
    void binAsHex()
    {
        QFETCH(bool, hex);
        QFETCH(QString, shown);
        makeForm();
        connectToPeer();
        auto* box = child<QCheckBox>(u"cbBinHex"_s);
        // The setting is stored as "terminal_binhex", checked below.
        box->setChecked(hex);
        form->Link().SendString(u"AT+FREAD=/H.BIN,0,1000000000,0"_s);
        QVERIFY(peer->waitFor("AT+FREAD=/H.BIN,0,1000000000,0\r"_ba));
        // The reply announces 6 bytes, putting the link in binary receive mode until they have
        // arrived.
        peer->write("+FREAD:NOR,6\r\n");
        QTRY_VERIFY(form->Link().RxBIN());
        // The length is given explicitly because the data holds a zero byte, which would end a
        // plain C string.
        peer->write(QByteArray("AB\x01\xFF\x00 ", 6));
        QTRY_VERIFY(terminal()->document()->lastBlock().text().startsWith(u"BIN [ "_s));
        const QString last = terminal()->document()->lastBlock().text();
        if (hex)
            QCOMPARE(last, shown);
        else
            QVERIFY2(last.startsWith(u"BIN [ AB"_s) && !last.contains(u"01"_s), qPrintable(last));
        // The setting is stored as "terminal_binhex" in both rows.
        QCOMPARE(TRvRegStore().ReadRegINI(u"terminal_binhex"_s, false), hex);
        box->setChecked(false);
        // The received bytes are saved as H.BIN in the receive folder and removed here.
        QFile::remove(form->SdSession().ReceiveFolder() + u"/H.BIN"_s);
    }

    // --- feedback while the link is down ----------------------------------------

    void disconnectedHint_data()
    {
        // One row per control that needs the link.
        QTest::addColumn<QString>("control");
        for (const char* name :
             {"imgStop", "imgPause", "imgPlay", "imgNext", "Image6", "lbSdFiles", "BitBtn12"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    // Using a link-bound control while disconnected shows the hint in a panel wide enough for it
    // and opens no file list; connecting clears the hint.
    void disconnectedHint()
    {
        QFETCH(QString, control);
        makeForm();
        QVERIFY(form->PanelText(1).isEmpty());
        QWidget* w = child<QWidget>(control);
        // Push buttons are clicked directly; the pictures and the label get a mouse click at (5,
        // 5).
        if (auto* b = qobject_cast<QPushButton*>(w))
            b->click();
        else
            QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(form->PanelText(1), kHint);
        // Wide enough to be read whole.
        QTRY_VERIFY(form->StatusPanel(1)->width() >= form->StatusPanel(1)->sizeHint().width());
        // The click must not have opened the file list.
        QVERIFY(!form->FileList());
        // Connected, the hint goes and the click does its work.
        connectToPeer();
        QVERIFY(form->PanelText(1).isEmpty());
    }

    // When another process holds the port, the failure text names it with its process id and is
    // shown in panel 1 and in two tool tips; once freed, connecting clears them.
    void busyPortNamesHolder()
    {
        makeForm();
        peer = std::make_unique<PtyPeer>();
        // Another program holds the port: the command-line tool waiting for an answer.
        QProcess holder;
        // The command-line tool is told to send "AT" and wait up to 60000 ms for an answer,
        // keeping the port open meanwhile.
        holder.start(QStringLiteral(QLSWAV_CLI_EXE),
                     {u"--port"_s, peer->slavePath(), u"send"_s, u"AT"_s, u"--wait"_s, u"60000"_s});
        // Seeing "AT" arrive proves the tool has opened the port before the form tries it.
        QVERIFY(peer->waitFor("AT\r"_ba));
        box()->setEditText(peer->slavePath());
        form->StatusPanel(0)->click();
        // The expected suffix names the holding program and its process id.
        const QString named =
            u"(held by qls-wav-cli, PID "_s + QString::number(holder.processId()) + u")"_s;
        QTRY_VERIFY2(form->PanelText(1).endsWith(named), qPrintable(form->PanelText(1)));
        QVERIFY(form->PanelText(1).contains(u"ErrAlreadyInUse"_s));
        QCOMPARE(form->StatusPanel(0)->toolTip(), form->PanelText(1));
        QCOMPARE(box()->toolTip(), form->PanelText(1));
        QCOMPARE(form->PanelText(0), u"disconnected"_s);
        // Killing the tool frees the port for the second click.
        holder.kill();
        holder.waitForFinished(5000);
        // Once it is free, the connection clears the reason.
        form->StatusPanel(0)->click();
        QTRY_COMPARE(form->PanelText(0), u"connected"_s);
        QVERIFY(form->PanelText(1).isEmpty());
        QVERIFY(form->StatusPanel(0)->toolTip().isEmpty());
    }

    // A relative port path is resolved against the working directory and stored as an absolute
    // path.
    void relativePortPath()
    {
        makeForm();
        peer = std::make_unique<PtyPeer>();
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(u"dev"_s));
        // A symbolic link inside the temporary folder points to the pseudo-terminal.
        QVERIFY(QFile::link(peer->slavePath(), dir.path() + u"/dev/ttyBoard"_s));
        const QString before = QDir::currentPath();
        // The working directory changes only for the connect, and is restored before the checks,
        // so the stored path must not depend on it.
        QDir::setCurrent(dir.path());
        box()->setEditText(u"dev/ttyBoard"_s);
        form->StatusPanel(0)->click();
        QTRY_COMPARE(form->PanelText(0), u"connected"_s);
        QDir::setCurrent(before);
        // The combo box shows the absolute form of the path after connecting.
        QCOMPARE(box()->currentText(), dir.path() + u"/dev/ttyBoard"_s);
        QCOMPARE(form->PortText(), dir.path() + u"/dev/ttyBoard"_s);
        QVERIFY(peer->waitFor("AT+GCFG=?\r"_ba));
    }

    // Return and keypad Enter both apply the typed receive folder, with the same check for a
    // missing folder.
    void rxFolderTypedWithEnter()
    {
        makeForm();
        auto* edit = child<QLineEdit>(u"edRxBinFilesFolder"_s);
        const QString good = QDir::homePath() + u"/typed"_s;
        QDir().mkpath(good);
        edit->setText(good);
        // Return in the edit applies the folder without clicking the button.
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(form->SdSession().ReceiveFolder(), good);
        QCOMPARE(TRvRegStore().ReadRegINI(u"rxbinfolder"_s, QString()), good);
        edit->setText(good + u"/missing"_s);
        // Key_Enter is the keypad key, a separate key code from Return.
        QTest::keyClick(edit, Qt::Key_Enter);
        QCOMPARE(form->SdSession().ReceiveFolder(), good);
        QCOMPARE(host->boxes.last(), u"Bad folder!"_s);
        QCOMPARE(host->captions.last(), u" BŁĄD !"_s);
        TRvRegStore().SaveRegINI(u"rxbinfolder"_s, form->ProgramFolder() + u"bin_folder/"_s);
    }

    // --- accessibility ----------------------------------------------------------------

    void pictureButtonsAccessible_data()
    {
        // Each row gives the picture's object name, its expected accessible name and the bytes its
        // press must send.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("stop") << u"imgStop"_s << u"stop"_s << "AT+PLOFF\r"_ba;
        // Pause sends nothing, so its row has an empty byte array and the wait is skipped.
        QTest::newRow("pause") << u"imgPause"_s << u"pause"_s << QByteArray();
        QTest::newRow("play") << u"imgPlay"_s << u"play"_s << "AT+PLON\r"_ba;
        QTest::newRow("next") << u"imgNext"_s << u"next"_s << "AT+NEXT\r"_ba;
        QTest::newRow("sd") << u"Image6"_s << u"SD Files"_s << "AT+LIST\r"_ba;
    }
    // Each picture button must be an accessible button with a name and a press action, reachable
    // with Tab and activated from the keyboard.
    void pictureButtonsAccessible()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QByteArray, sent);
        makeForm();
        connectToPeer();
        auto* pic = child<TPressPicture>(name);
        // Asks for the accessibility interface exposed for the picture widget.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(pic);
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::Button);
        QCOMPARE(a->text(QAccessible::Name), caption);
        QVERIFY(a->actionInterface());
        QVERIFY(a->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()));
        // Reached with Tab from the widget before it in the focus chain.
        QWidget* before = pic->previousInFocusChain();
        // Walks back through the focus chain to the nearest visible widget that accepts Tab focus,
        // so one Tab from it lands on the picture.
        while (!(before->focusPolicy() & Qt::TabFocus) || !before->isVisible())
            before = before->previousInFocusChain();
        before->setFocus();
        QTest::keyClick(before, Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), pic);
        // Play is activated with Return, every other picture with Space.
        const Qt::Key key = name == u"imgPlay"_s ? Qt::Key_Return : Qt::Key_Space;
        QTest::keyClick(pic, key);
        if (!sent.isEmpty())
            QVERIFY(peer->waitFor(sent));
    }

    // The decorative picture takes no focus and is announced as decoration.
    void decorationOutOfTabChain()
    {
        makeForm();
        auto* fish = child<TPressPicture>(u"btnFish"_s);
        // NoFocus keeps it out of the Tab chain.
        QCOMPARE(fish->focusPolicy(), Qt::NoFocus);
        QCOMPARE(QAccessible::queryAccessibleInterface(fish)->text(QAccessible::Name),
                 u"decoration"_s);
    }

    // --- a second start --------------------------------------------------------------

    void secondStartRaisesFirst()
    {
        // The test process takes the instance lock itself, so starting the application binary
        // counts as a second start.
        const QString exe = QStringLiteral(QLSWAV_APP_EXE);
        // Holds the lock for the application's path until this object is destroyed.
        TInstanceGuard guard(exe);
        QVERIFY(guard.Acquired());
        makeForm();
        int knocks = 0;
        // Each activation request counts a knock and brings the form to the front.
        guard.OnActivateRequest([&] {
            ++knocks;
            BringToFront(form.get());
        });
        // Starting from a minimized window shows that BringToFront restores it.
        form->showMinimized();
        QTRY_VERIFY(form->isMinimized());
        QProcess second;
        second.start(exe, {});
        // The second copy must exit by itself, with code 0, after asking the first to come
        // forward.
        QVERIFY(second.waitForFinished(5000));
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE(knocks, 1);
        QTRY_VERIFY(!form->isMinimized());
        QVERIFY(form->isVisible());
        // The handler captures locals by reference, so it is removed before they go out of scope.
        guard.OnActivateRequest(nullptr);
    }

    // A real first copy holds the lock; a second copy exits quickly and silently, and a killed
    // first copy leaves the lock free.
    void secondInstanceRefused()
    {
        const QString exe = QStringLiteral(QLSWAV_APP_EXE);
        QProcess first;
        first.start(exe, {});
        QVERIFY(first.waitForStarted(5000));
        // The lock is the first copy's once a guard here can no longer take it.
        QTRY_VERIFY_WITH_TIMEOUT(!TInstanceGuard(exe).Acquired(), 5000);
        QProcess second;
        QElapsedTimer t;
        t.start();
        second.start(exe, {});
        QVERIFY(second.waitForFinished(5000));
        // The elapsed time is printed on failure.
        QVERIFY2(t.elapsed() < 2000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAll(), QByteArray());
        QCOMPARE(first.state(), QProcess::Running);
        // A copy that dies without cleaning up leaves no lock behind.
        first.kill();
        QVERIFY(first.waitForFinished(5000));
        // After a kill the lock can be taken again at once.
        QVERIFY(TInstanceGuard(exe).Acquired());
        // Lock paths differ per executable, so the simulator and the application do not share a
        // lock.
        QVERIFY(TInstanceGuard::LockPathFor(exe) !=
                TInstanceGuard::LockPathFor(qEnvironmentVariable("QLSWAV_BOARD_SIM")));
    }
};

// QTEST_MAIN supplies main with a QApplication and runs every private slot; the moc include is
// needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
