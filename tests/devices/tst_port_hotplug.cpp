#include "PtyPeer.h"
#include "RecordingHost.h"
#include "app/TForm1.h"
#include "devices/DeviceFixtures.h"
#include "devices/TRvUsbDetector.h"
#include "devices/UMockTestbed.h"
#include "gui/TPortComboBox.h"
#include "serial/TRvComPort.h"

#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {
const QString kById = u"/dev/serial/by-id/usb-FT232R_USB_UART_A1-if00-port0"_s;

TPortComboBox* box(TForm1& f)
{
    return f.findChild<TPortComboBox*>(u"ComboBox1"_s);
}

TRvUsbDetector* detector(TForm1& f)
{
    return f.findChild<TRvUsbDetector*>(u"RvUsbDetector1"_s);
}

QStringList itemTexts(QComboBox* b)
{
    QStringList t;
    for (int i = 0; i < b->count(); ++i)
        t << b->itemText(i);
    return t;
}
} // namespace

class TstPortHotplug : public QObject
{
    Q_OBJECT
    std::unique_ptr<IHostServices> FOldHost;

private Q_SLOTS:
    void initTestCase() { FOldHost = SetHost(std::make_unique<RecordingHost>()); }
    void cleanupTestCase() { SetHost(std::move(FOldHost)); }

    // The list follows ports coming and going; the typed text stays.
    void portBoxFollowsHotplug()
    {
        UMockTestbed bed;
        QVERIFY(bed.add(fixture::uart(u"ttyS3"_s).text));
        TForm1 form;
        QVERIFY(detector(form)->Listening());
        QVERIFY(box(form)->PortNames().contains(u"/dev/ttyS3"_s));
        box(form)->setEditText(u"typed"_s);

        const DeviceFixture ft = fixture::ft232r(u"1-1"_s, u"A1"_s, u"ttyUSB0"_s);
        QVERIFY(bed.add(ft.text));
        QTRY_VERIFY(box(form)->PortNames().contains(kById));
        QVERIFY(itemTexts(box(form)).contains(kById + u"   (/dev/ttyUSB0)"_s));
        QVERIFY(!box(form)->PortNames().contains(u"/dev/ttyUSB0"_s));
        QCOMPARE(box(form)->currentText(), u"typed"_s);

        // Choosing the entry puts the port's name in the box, not the hint.
        const int i = int(box(form)->PortNames().indexOf(kById));
        box(form)->setCurrentIndex(i);
        Q_EMIT box(form)->activated(i);
        QCOMPARE(box(form)->currentText(), kById);

        box(form)->setEditText(u"typed"_s);
        bed.unplug(ft.paths);
        QTRY_VERIFY(!box(form)->PortNames().contains(kById));
        QCOMPARE(box(form)->currentText(), u"typed"_s);
    }

    // A link lost by an unplug comes back by itself when the port returns; one
    // the user closed stays closed. The port is a pseudo-terminal behind a link
    // (as a by-id name is), its comings and goings fed to the detector.
    void reconnectAfterUnplug()
    {
        UMockTestbed bed;
        QTemporaryDir dir;
        const QString byId = dir.filePath(u"usb-board-if00-port0"_s);
        auto peer = std::make_unique<PtyPeer>();
        QVERIFY(peer->isValid());
        QVERIFY(QFile::link(peer->slavePath(), byId));
        TForm1 form;
        TRvUsbDetector& det = *detector(form);
        auto plug = [&](bool arrival) {
            det.HandleDeviceEvent({TRvDeviceEvent::Kind::Port, arrival, peer->slavePath()});
        };
        auto replug = [&] {
            peer = std::make_unique<PtyPeer>();
            QFile::remove(byId);
            QVERIFY(QFile::link(peer->slavePath(), byId));
            plug(true);
        };
        QToolButton* panel = form.StatusPanel(0);
        box(form)->setEditText(byId);
        form.ConnectDisconnect();
        QTRY_COMPARE(panel->text(), u"connected"_s);

        peer->hangUp();
        plug(false);
        QTRY_COMPARE(panel->text(), u"disconnected"_s);
        replug();
        QTRY_COMPARE(panel->text(), u"connected"_s);
        QCOMPARE(form.Link().ComPort(), byId);

        form.ConnectDisconnect(); // the user closes the link
        QTRY_COMPARE(panel->text(), u"disconnected"_s);
        peer->hangUp();
        plug(false);
        replug();
        QVERIFY(!form.findChild<QTimer*>(u"Timer3"_s)->isActive());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(panel->text(), u"disconnected"_s);
    }

    // A programmer whose node this user cannot open: one hint in the status bar.
    // (Tests may run as root, whom permissions do not stop: the node is missing.)
    void accessHint()
    {
        UMockTestbed bed;
        TForm1 form;
        QVERIFY(!form.statusBar()->findChild<QLabel*>(u"DeviceAccessHint"_s));
        DeviceFixture asp = fixture::usbasp(u"1-3"_s, QString());
        asp.text.remove(u"N: bus/usb/001/010\n"_s);
        QVERIFY(bed.add(asp.text));
        QTRY_VERIFY(form.statusBar()->findChild<QLabel*>(u"DeviceAccessHint"_s));
        const QLabel* hint = form.statusBar()->findChild<QLabel*>(u"DeviceAccessHint"_s);
        QVERIFY2(
            hint->text().startsWith(u"USBasp found, but /dev/bus/usb/001/010 cannot be opened"_s),
            qPrintable(hint->text()));
        QVERIFY(hint->text().contains(u"60-qls-wav.rules"_s));
        bed.unplug(asp.paths);
        QVERIFY(bed.add(asp.text));
        QTRY_COMPARE(detector(form)->ArrivalNames().size(), 1);
        QCOMPARE(form.statusBar()->findChildren<QLabel*>(u"DeviceAccessHint"_s).size(), 1);
    }
};

int main(int argc, char** argv)
{
    RunUnderUMockdev(argc, argv);
    QApplication app(argc, argv);
    TstPortHotplug t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_port_hotplug.moc"
