/*
 * Drives the main window's Firmware tab end to end against a board simulator named by
 * QLSWAV_BOARD_SIM. The simulator prints its pseudo-terminal path first and writes the pages it
 * receives to a file. In init, TAnsweringHost replaces the host services so message boxes are
 * recorded and answered without a user, and cleanup restores the console host. TUsbaspMachine and
 * TFakeFtdiLibrary provide attached hardware, and a shell script given through QLSWAV_AVRDUDE
 * takes avrdude's place. Each test builds the window with makeForm, usually clicks Upload and
 * waits on the status label, then checks the log, the boxes shown and the bytes the board stored.
 */
#include "RecordingHost.h"
#include "TFakeFtdiLibrary.h"
#include "app/TForm1.h"
#include "base/TRvRegStore.h"
#include "devices/DeviceInfo.h"
#include "devices/IDeviceSource.h"
#include "devices/TRvUsbDetector.h"
#include "firmware/TmxStorage.h"
#include "gui/TfrmFirmwareUpload.h"
#include "serial/TRvComPort.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>

using namespace Qt::StringLiterals;

namespace {
// Answers the boxes in turn; the last answer stands for all later ones.
class TAnsweringHost : public RecordingHost
{
public:
    // Answers queued by a test before the boxes it expects.
    QList<int> answers;
    int showMessageBox(const QString& text, const QString& caption, int flags) override
    {
        RecordingHost::showMessageBox(text, caption, flags);
        // Example: answers {IdYes, IdNo} give IdYes to the first box and IdNo to the second and
        // every later one; with none queued, every box gets IdOk.
        if (answers.size() > 1)
            return answers.takeFirst();
        return answers.isEmpty() ? MB::IdOk : answers.first();
    }
};

// The virtual board on its pseudo-terminal, for one test.
class TBoard
{
public:
    explicit TBoard(const QStringList& options)
    {
        // The pages file sits in this board's own temporary folder, so each board starts with no
        // stored pages.
        FProcess.start(qEnvironmentVariable("QLSWAV_BOARD_SIM"),
                       options + QStringList{u"--bls-out"_s, pagesFile()});
        // The first line the simulator prints is taken as the port path; if nothing arrives within
        // 5 s the path stays empty.
        if (FProcess.waitForReadyRead(5000))
            FPath = QString::fromLocal8Bit(FProcess.readLine()).trimmed();
    }
    ~TBoard()
    {
        FProcess.terminate();
        FProcess.waitForFinished(3000);
    }
    QString path() const { return FPath; }
    QString pagesFile() const { return FDir.filePath(u"pages.bin"_s); }
    QByteArray pages() const
    {
        // A board that received nothing has no file, and pages() is then empty, as wrongTarget
        // expects.
        QFile f(pagesFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir FDir;
    QProcess FProcess;
    QString FPath;
};

QByteArray carriedFirmware()
{
    TmxStorage store;
    // The image the program carries, read through the same storage the page uses.
    return store.ItemByName(u"QLS-WAV.bin"_s)->GetAsStream()->readAll();
}

QByteArray padded(const QByteArray& image)
{
    // Rounds up to whole 128-byte pages filled with 0xFF; for example, 26 bytes become 128, with
    // 102 bytes of 0xFF.
    const qsizetype size = (image.size() + 127) / 128 * 128;
    return image + QByteArray(size - image.size(), '\xFF');
}

// Logs its arguments and succeeds, as avrdude does with a programmer attached.
const char kStandIn[] = "#!/bin/sh\n"
                        "echo \"$*\" >> \"$QLSWAV_STANDIN_LOG\"\n"
                        "echo 'Writing | ################################################## | "
                        "100% 0.10s'\n"
                        "echo 'avrdude done.  Thank you.'\n";
} // namespace

// A machine with one USBasp (and nothing else) attached.
class TUsbaspMachine : public IDeviceSource
{
public:
    // Only a USB device is reported; there are no serial ports, disks or mounted space.
    QList<TRvSerialNode> serialPorts() override { return {}; }
    QList<TRvUsbNode> usbDevices() override
    {
        TRvUsbNode n;
        // The removal event in usbaspDetected names this sysName, which is how it matches this
        // device.
        n.sysName = u"1-1.4"_s;
        n.devNode = u"/dev/bus/usb/001/007"_s;
        n.vid = u"16c0"_s;
        n.pid = u"05dc"_s;
        n.manufacturer = u"www.fischl.de"_s;
        n.product = u"USBasp"_s;
        return {n};
    }
    QList<TRvDiskNode> disks() override { return {}; }
    std::optional<TRvSpace> mountedSpace(const QString&) override { return std::nullopt; }
};

class TestFirmwarePage : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TForm1> form;
    TAnsweringHost* host = nullptr;

    TfrmFirmwareUpload* page() const { return form->FirmwareUpload(); }
    // The page's log split into lines, so whole sequences can be compared.
    QStringList log() const { return page()->Memo3->toPlainText().split(u'\n'); }

    // The real window on the board's port, the Firmware tab shown.
    void makeForm(const QString& port, std::shared_ptr<IDeviceSource> devices = {},
                  std::shared_ptr<IFtdiLibrary> ftdi = {})
    {
        TForm1::Options o;
        o.port = port;
        o.firmwareDevices = std::move(devices);
        // No chip of the machine's own reaches a test.
        o.ftdiLibrary = ftdi ? std::move(ftdi) : std::make_shared<TFakeFtdiLibrary>();
        form = std::make_unique<TForm1>(o);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Index 1 is the Firmware tab, as startState confirms.
        form->findChild<QTabWidget*>(u"PageControl1"_s)->setCurrentIndex(1);
        QVERIFY(page()->isVisible());
    }

    void connectLink()
    {
        // Clicking the first status panel connects the link; its text must read "connected" within
        // 5 s.
        form->StatusPanel(0)->click();
        QTRY_COMPARE_WITH_TIMEOUT(form->PanelText(0), u"connected"_s, 5000);
    }

private Q_SLOTS:
    // The settings store file is removed once, so choices stored by an earlier run do not reach
    // the tests.
    void initTestCase() { QFile::remove(TRvRegStore::StoreFilePath()); }

    void init()
    {
        // The raw pointer is kept for checks after ownership moves into SetHost; cleanup clears it
        // once the host is replaced.
        auto h = std::make_unique<TAnsweringHost>();
        host = h.get();
        SetHost(std::move(h));
    }

    void cleanup()
    {
        // The form goes first, while the answering host it may still call is in place.
        form.reset();
        SetHost(std::make_unique<TConsoleHostServices>());
        host = nullptr;
        // Unsetting it keeps a tool path set by one test from reaching the next.
        qunsetenv("QLSWAV_AVRDUDE");
    }

    void startState()
    {
        TBoard board({});
        makeForm(board.path());
        QCOMPARE(page()->parentWidget(), form->findChild<QTabWidget*>()->widget(1));
        QCOMPARE(page()->lbver->text(), u"1.0"_s);
        QCOMPARE(page()->lbUploadStat1->text(), u"status"_s);
        QCOMPARE(page()->lbProgCNT->text(), u"0"_s);
        QCOMPARE(page()->btnUpload->text(), u"UPLOAD"_s);
        // The idle bar colour; a good upload sets a different one, checked in uploadThroughTheBls.
        QCOMPARE(page()->BarColor(), QColor(0xB0, 0xD8, 0xFF));
        // avrdude_path is a folder prefix: the file name is appended to it directly.
        QVERIFY(QFile::exists(page()->avrdude_path + u"avrdude"_s));
    }

    // The page's own detector: a USBasp found at start goes on top, its
    // removal takes it away again.
    void usbaspDetected()
    {
        // No port is given, so only the page's detector and the machine's USB list supply state.
        makeForm(QString(), std::make_shared<TUsbaspMachine>());
        QCOMPARE(page()->ComboBox3->currentText(), u"USBasp clone"_s);
        QCOMPARE(page()->lbProgCNT->text(), u"1"_s);
        QCOMPARE(log(), QStringList{u"USBasp clone - connected"_s});
        // The removal event names the device by vendor, product and the node's sysName 1-1.4, so
        // it matches the USBasp that TUsbaspMachine reported.
        page()->RvUsbDetector1->HandleDeviceEvent(
            {TRvDeviceEvent::Kind::UsbInterface, false,
             u"\\\\?\\USB#VID_16C0&PID_05DC#1-1.4#"_s + QString::fromUtf16(kUsbInterfaceClass)});
        QCOMPARE(page()->ComboBox3->count(), 0);
        QCOMPARE(page()->lbProgCNT->text(), u"0"_s);
        QCOMPARE(log().last(), u"USBasp clone - disconnected"_s);
    }

    void uploadThroughTheBls()
    {
        TBoard board({});
        makeForm(board.path());
        connectLink();
        // The checks right after the click run before any event is processed, so they see the
        // state the click set at once.
        page()->btnUpload->click();
        // The link gave the port up before the bootloader worker took it.
        QCOMPARE(form->PanelText(0), u"disconnected"_s);
        QVERIFY(!form->Link().Active());
        QVERIFY(!page()->btnUpload->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(page()->lbUploadStat1->text(), u"Upload OK"_s, 20000);
        // The whole log in order: the link hands the port over, then the bootloader steps.
        QCOMPARE(log(), (QStringList{u"disconnecting serial port"_s, u"Serial port disconnected"_s,
                                     u"prepare upload "_s + board.path(), u"uploading..."_s,
                                     u"Upload OK"_s}));
        QCOMPARE(page()->pbarUpload->value(), 100);
        QCOMPARE(page()->BarColor(), QColor(0xC1, 0xFF, 0x84));
        QVERIFY(page()->btnUpload->isEnabled());
        // The board stores the carried image padded to whole pages, so padded(carriedFirmware())
        // is what it must hold.
        QTRY_COMPARE(board.pages(), padded(carriedFirmware()));
        // The connect timer gives the port back.
        QTRY_COMPARE_WITH_TIMEOUT(form->PanelText(0), u"connected"_s, 5000);
    }

    void wrongTarget()
    {
        // The simulator reports a different target chip, so the upload must stop before writing
        // anything.
        TBoard board({u"--bls-target"_s, u"atmega8"_s});
        makeForm(board.path());
        page()->btnUpload->click();
        QTRY_COMPARE_WITH_TIMEOUT(page()->lbUploadStat1->text(), u"Upload ERROR"_s, 20000);
        QVERIFY(log().contains(u"uploading - stopped !"_s));
        // Exactly one box, naming the chip the board reported.
        QCOMPARE(host->boxes, QStringList{u"Bad target microcontroller: ATmega8"_s});
        QCOMPARE(host->captions, QStringList{u" BŁĄD !"_s});
        QVERIFY(page()->btnUpload->isEnabled());
        QVERIFY(board.pages().isEmpty());
    }

    void silentBlsDeclined()
    {
        TBoard board({u"--bls-silent"_s});
        makeForm(board.path());
        // A USBasp is announced by hand, so the hardware path has a programmer to offer.
        page()->RvUsbDetector1UsbDetect(u"USBasp"_s, u"VID_16C0"_s, u"PID_05DC"_s, 1);
        // Answering No to the programmer question ends the upload as a user abort.
        host->answers = {MB::IdNo};
        page()->btnUpload->click();
        QTRY_COMPARE_WITH_TIMEOUT(page()->lbUploadStat1->text(), u"Upload HW - user abort"_s,
                                  20000);
        QCOMPARE(host->boxes,
                 QStringList{
                     u"Would you like upload BLS with hardware programmer, and set Fusebits ?"_s});
        QCOMPARE(host->captions, QStringList{u"Question"_s});
        QVERIFY(log().contains(u"BLS error"_s));
        QVERIFY(log().contains(u"Prepare BLS HW USBasp"_s));
        QVERIFY(page()->btnUpload->isEnabled());
        // A maximum back at 100 shows the busy display ended.
        QCOMPARE(page()->pbarUpload->maximum(), 100); // the busy display is over
        QTRY_COMPARE_WITH_TIMEOUT(form->PanelText(0), u"connected"_s, 5000);
    }

    void noProgrammer()
    {
        TBoard board({u"--bls-silent"_s});
        makeForm(board.path());
        // No programmer is known, so the silent BLS leads to the no-programmer box.
        page()->btnUpload->click();
        QTRY_COMPARE_WITH_TIMEOUT(host->boxes, QStringList{u"No available VORIN programmer"_s},
                                  20000);
        QCOMPARE(host->captions, QStringList{u" BŁĄD !"_s});
        QTRY_VERIFY(page()->btnUpload->isEnabled());
    }

    // A BLS that sends no information: the hardware path first, then the error.
    void badPageSize()
    {
        // An empty --bls-info value makes the board send no page size information.
        TBoard board({u"--bls-info"_s, QString()});
        makeForm(board.path());
        page()->btnUpload->click();
        QTRY_COMPARE_WITH_TIMEOUT(page()->lbUploadStat1->text(), u"Upload ERROR"_s, 20000);
        QCOMPARE(host->boxes, QStringList{u"No available VORIN programmer"_s});
        const QStringList l = log();
        // Only the last two lines are compared: the error with the empty page-size text, then the
        // status.
        QCOMPARE(l.mid(l.size() - 2),
                 (QStringList{u"err#-101 ERROR - Bad PageSize from BLS []"_s, u"Upload ERROR"_s}));
        QVERIFY(page()->btnUpload->isEnabled());
    }

    // The FT232R entry with a tool that succeeds: three jobs with the chip's
    // reset around each, the link closed all along, then the serial upload
    // starts again by itself (and meets the silent BLS a second time).
    void hardwareRunThenSerialUpload()
    {
        QTemporaryDir dir;
        const QString tool = dir.filePath(u"avrdude-standin"_s);
        const QString toolLog = dir.filePath(u"calls.log"_s);
        {
            QFile f(tool);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(kStandIn);
        }
        // Only the owner may read and run the script.
        QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // The page runs this script in place of avrdude, and the script appends each call's
        // arguments to the file named in QLSWAV_STANDIN_LOG.
        qputenv("QLSWAV_AVRDUDE", QFile::encodeName(tool));
        qputenv("QLSWAV_STANDIN_LOG", QFile::encodeName(toolLog));

        auto chips = std::make_shared<TFakeFtdiLibrary>();
        // One FT232R chip, serial A1, on /dev/ttyUSB7.
        chips->SetChips({FakeChip{.Serial = u"A1"_s, .Port = u"/dev/ttyUSB7"_s}});
        TBoard board({u"--bls-silent"_s});
        makeForm(board.path(), {}, chips);
        connectLink();
        // The chip found at start is offered.
        QTRY_COMPARE(page()->ComboBox3->currentText(), u"QLS-FT232R"_s);
        // Calls made during start-up are dropped, so only the hardware run's calls are counted.
        chips->ClearCalls();
        // While avrdude runs, neither the link nor its connect timer may hold the chip.
        int samples = 0;
        int linkSeen = 0;
        QTimer watch;
        // Every 5 ms while the tool runs, the watcher counts a sample and notes whether the link
        // or Timer3 is active.
        connect(&watch, &QTimer::timeout, this, [&] {
            if (!page()->RvAvrDude1->Running())
                return;
            ++samples;
            if (form->Link().Active() || form->findChild<QTimer*>(u"Timer3"_s)->isActive())
                ++linkSeen;
        });
        watch.start(5);
        // Yes starts the hardware run; No then declines the second offer, made when the serial
        // upload meets the silent BLS again, which ends in a user abort.
        host->answers = {MB::IdYes, MB::IdNo};
        page()->btnUpload->click();
        QTRY_COMPARE_WITH_TIMEOUT(page()->lbUploadStat1->text(), u"Upload HW - user abort"_s,
                                  30000);
        watch.stop();
        // More than ten samples show the watcher really ran during the tool's run, so a linkSeen
        // of 0 carries weight.
        QVERIFY(samples > 10);
        QCOMPARE(linkSeen, 0);
        // Fuse, flash and lock, each between two resets of the target: CBUS1
        // low, a pulse on RI (bit 7), CBUS1 back.
        QStringList modes;
        for (const FakeCall& c : chips->Calls(u"setbitmode"_s))
            modes << u"%1/%2"_s.arg(c.A, 2, 16, QChar(u'0')).arg(c.B, 2, 16, QChar(u'0'));
        const QStringList sequence{u"f0/20"_s, u"80/01"_s, u"20/20"_s, u"ff/00"_s, u"f2/20"_s};
        // Four reset sequences: one before the first job and one after each of the three jobs.
        QCOMPARE(modes, sequence + sequence + sequence + sequence);
        QFile calls(toolLog);
        QVERIFY(calls.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(calls.readAll()).trimmed().split(u'\n');
        // Three tool calls, in order: fuses, flash and lock.
        QCOMPARE(lines.size(), 3);
        const QString hex = page()->avrdude_path + u"Bootloader.hex"_s;
        // endsWith leaves whatever the page puts before -p unchecked.
        QVERIFY(lines.at(0).endsWith(u"-p atmega328p -c QLS-FT232R -P ft0 -B 2400 -V -U "
                                     u"lfuse:w:0xF7:m -U hfuse:w:0xDE:m -U efuse:w:0x05:m"_s));
        QVERIFY(lines.at(1).endsWith(u"-p atmega328p -c QLS-FT232R -P ft0 -V -U flash:w:"_s + hex +
                                     u":i"_s));
        QVERIFY(lines.at(2).endsWith(u"-p atmega328p -c QLS-FT232R -P ft0 -V -U lock:w:0x3C:m"_s));
        // The log was replaced by the run's result, then the serial upload went on.
        const QStringList l = log();
        QCOMPARE(l.first(), u"QLS-FT232R upload ok"_s);
        QCOMPARE(l.at(1), u"disconnecting serial port"_s);
        // Two boxes: the Yes that started the hardware run and the No that ended the second offer.
        QCOMPARE(host->boxes.size(), 2);
        QVERIFY(page()->memoDetails->toPlainText().contains(u"avrdude done."_s));
        QVERIFY(!page()->HoldsLink());
        QTRY_COMPARE_WITH_TIMEOUT(form->PanelText(0), u"connected"_s, 5000);
    }

    void realAvrDudeWithoutHardware()
    {
        TBoard board({u"--bls-silent"_s});
        makeForm(board.path());
        page()->RvUsbDetector1UsbDetect(u"USBasp"_s, u"VID_16C0"_s, u"PID_05DC"_s, 1);
        // Yes sends the run to the real avrdude, which finds no USBasp and must fail within 60 s.
        host->answers = {MB::IdYes};
        page()->btnUpload->click();
        QTRY_COMPARE_WITH_TIMEOUT(page()->lbUploadStat1->text(), u"USBasp upload error"_s, 60000);
        QCOMPARE(log().last(), u"USBasp upload error"_s);
        QVERIFY(page()->btnUpload->isEnabled());
        // What the tool said stays readable on the page.
        QVERIFY(page()->btnDetails->isChecked());
        QVERIFY(page()->memoDetails->toPlainText().contains(u"avrdude"_s, Qt::CaseInsensitive));
    }

    void ownImage()
    {
        QTemporaryDir dir;
        // Two records: 4 bytes of code, and the version marker at 0x10.
        const QString file = dir.filePath(u"mine.hex"_s);
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(":0400000001020304F2\r\n"
                    ":0A001000307835354141353532377F\r\n"
                    ":00000001FF\r\n");
        }
        TBoard board({});
        makeForm(board.path());
        QVERIFY(page()->SetImageFile(file));
        QCOMPARE(page()->lbImage->text(), u"image: mine.hex  ver: 2.7"_s);
        QCOMPARE(page()->lbver->text(), u"1.0"_s); // the carried one's
        page()->btnUpload->click();
        QTRY_COMPARE_WITH_TIMEOUT(page()->lbUploadStat1->text(), u"Upload OK"_s, 20000);
        // Expected stored bytes: the 4 code bytes, 0xFF from 0x04 up to 0x10, then the marker's 10
        // bytes.
        QByteArray expected("\x01\x02\x03\x04", 4);
        expected += QByteArray(12, '\xFF') + "0x55AA5527";
        QTRY_COMPARE(board.pages(), padded(expected));
    }

    void refusedImages_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("why");
        // The last checksum digit differs from the valid first record in ownImage.
        QTest::newRow("bad checksum") << u"a.hex"_s << ":0400000001020304F3\r\n:00000001FF\r\n"_ba
                                      << u"a.hex: Intel HEX rejected - line 1"_s;
        QTest::newRow("empty bin") << u"e.bin"_s << QByteArray() << u"e.bin: The image is empty"_s;
        QTest::newRow("empty hex")
            << u"e.hex"_s << ":00000001FF\r\n"_ba << u"e.hex: The image is empty"_s;
        // 0x7C00 + 1 bytes is one byte over the space the page allows below the BLS.
        QTest::newRow("over the BLS") << u"big.bin"_s << QByteArray(0x7C00 + 1, '\0')
                                      << u"big.bin: The image is too big for the BLS"_s;
        QTest::newRow("other kind")
            << u"fw.txt"_s << "x"_ba << u"fw.txt: Only .hex and .bin files"_s;
    }
    void refusedImages()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString file = dir.filePath(name);
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        // No board is needed, because the image is refused before any upload.
        makeForm(QString());
        QVERIFY(!page()->SetImageFile(file));
        QCOMPARE(host->boxes.size(), 1);
        QVERIFY2(host->boxes.first().startsWith(why), qPrintable(host->boxes.first()));
        // After a refusal no image of the user's is set, and the label goes back to the carried
        // one.
        QCOMPARE(page()->ImageFile(), QString());
        QCOMPARE(page()->lbImage->text(), u"image: QLS-WAV.bin (carried)"_s);
    }
};

QTEST_MAIN(TestFirmwarePage)
#include "tst_firmware_page.moc"
