/*
 * Tests TRvUsbDetector against an emulated sysfs from UMockTestbed: fixtures add devices, uevents
 * are raised, and every detector callback is captured as text by Recorder and compared with
 * expected lines. Tests that need no udev feed events through HandleDeviceEvent and serve query
 * results from CannedQueries or ports from ListSource, so parsing and description logic are
 * checked on their own. A RecordingHost is installed for the whole run and its boxes list is
 * emptied before each test. main re-runs the process under umockdev-wrapper before the application
 * exists, because the testbed works only in a preloaded process.
 */
#include "RecordingHost.h"
#include "devices/DeviceFixtures.h"
#include "devices/TRvUsbDetector.h"
#include "devices/TUdevDeviceSource.h"
#include "devices/TWmiProvider.h"
#include "devices/UMockTestbed.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// Everything a detector reports, as text.
struct Recorder
{
    // Each list gets one line per callback in the formats built in attach; the trailing number is
    // the callback's io flag, which the tests expect as 1 on arrival and 0 on removal.
    QStringList usb, com, vol, arrived, removed;
    QList<QList<TRvComInfo>> comInfo;
    QList<QList<TRvVolInfo>> volInfo;
    int nodesChanged = 0;

    void attach(TRvUsbDetector& d)
    {
        // A USB line reads "name vid pid io", for example "A50285BI VID_0403 PID_6001 1" when an
        // FT232R fixture with that serial arrives.
        d.OnUsbDetect = [this](QObject*, const QString& n, const QString& v, const QString& p,
                               int io) { usb << u"%1 %2 %3 %4"_s.arg(n, v, p).arg(io); };
        d.OnComDetect = [this](QObject*, const QString& p, int io) {
            com << u"%1 %2"_s.arg(p).arg(io);
        };
        d.OnVolumeDetect = [this](QObject*, const QString& v, int io) {
            vol << u"%1 %2"_s.arg(v).arg(io);
        };
        d.OnNewComInfo = [this](QObject*, const QList<TRvComInfo>& c, int n) {
            // The count argument must always equal the list size; a mismatch fails the running
            // test from inside the callback.
            QCOMPARE(n, c.size());
            comInfo << c;
        };
        d.OnNewVolInfo = [this](QObject*, const QList<TRvVolInfo>& v, int n) {
            QCOMPARE(n, v.size());
            volInfo << v;
        };
        d.OnPortArrived = [this](const QString& p) { arrived << p; };
        d.OnPortRemoved = [this](const QString& p) { removed << p; };
        d.OnUsbNodesChanged = [this] { ++nodesChanged; };
    }
};

// Answers every query from canned object texts, keyed by a word of the query.
struct CannedQueries
{
    // Every pair whose word occurs in the query adds its text, in list order, so one query can
    // collect several answers.
    QList<std::pair<QString, QString>> answers; // (word in the query, object text)
    QStringList asked;

    TRvUsbDetector::QueryFunction function()
    {
        return [this](const QString& q, QStringList& lines) {
            // Each query is kept so tests can check whether a query was made, when, and with what
            // text.
            asked << q;
            for (const auto& [word, text] : answers)
                if (q.contains(word))
                    lines << text.split(u'\n');
        };
    }
};

// A device source holding a fixed list, for names no udev device carries.
class ListSource : public IDeviceSource
{
public:
    QList<TRvSerialNode> ports;
    // Only serial ports come from this source; USB devices and disks are always empty and no
    // mounted space is ever found.
    QList<TRvSerialNode> serialPorts() override { return ports; }
    QList<TRvUsbNode> usbDevices() override { return {}; }
    QList<TRvDiskNode> disks() override { return {}; }
    std::optional<TRvSpace> mountedSpace(const QString&) override { return std::nullopt; }
};

QString comText(const TRvComInfo& c)
{
    // Fields are joined with '|' in a fixed order so a whole record compares as one string; an
    // empty field still leaves its bar, as in the trailing "|" when Chip is empty.
    return QStringList{c.sPort,  QString::number(c.iPort), c.PortType, c.VID, c.PID,
                       c.Serial, c.Manufacturer,           c.Chip}
        .join(u'|');
}

QString volText(const TRvVolInfo& v)
{
    return QStringList{
        v.DeviceID,   QString::number(v.Size), v.FileSystem, v.VolName, v.VolSerial, v.FulName,
        v.PNPDeviceID}
        .join(u'|');
}

// Plugs a device that is already in sysfs: uevents parent first, as the kernel sends them.
void plug(UMockTestbed& bed, const DeviceFixture& f)
{
    // Fixture paths are listed child first, the order unplug needs, so walking them backwards
    // sends the parent's "add" first.
    for (auto it = f.paths.crbegin(); it != f.paths.crend(); ++it)
        bed.uevent(*it, "add");
}
} // namespace

class TstDetection : public QObject
{
    Q_OBJECT
    RecordingHost* FHost = nullptr;
    // The host that SetHost hands back, restored in cleanupTestCase.
    std::unique_ptr<IHostServices> FOldHost;

private Q_SLOTS:
    void initTestCase()
    {
        auto host = std::make_unique<RecordingHost>();
        FHost = host.get();
        // SetHost takes ownership of the recorder; FHost stays a plain pointer that is valid until
        // the old host is put back.
        FOldHost = SetHost(std::move(host));
    }
    void cleanupTestCase() { SetHost(std::move(FOldHost)); }
    // Emptied before each test so box assertions see only that test's messages.
    void init() { FHost->boxes.clear(); }

    void splitStr_data()
    {
        // Rows expect empty items to be kept, an empty source to give one empty item, and text
        // after an embedded NUL to be dropped.
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("delimiter");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("plain") << u"a:b"_s << u":"_s << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("two in a row")
            << u"a::b"_s << u":"_s << QStringList{u"a"_s, QString(), u"b"_s};
        QTest::newRow("empty text") << QString() << u":"_s << QStringList{QString()};
        QTest::newRow("ends with it") << u"a:"_s << u":"_s << QStringList{u"a"_s, QString()};
        QTest::newRow("no delimiter") << u"abc"_s << u":"_s << QStringList{u"abc"_s};
        QTest::newRow("NUL ends the text") << u"a:b\0:c"_s << u":"_s << QStringList{u"a"_s, u"b"_s};
        // A two-character delimiter: each double backslash splits, giving three items.
        QTest::newRow("two backslashes") << u"USB\\\\VID_1&PID_2\\\\S"_s << u"\\\\"_s
                                         << QStringList{u"USB"_s, u"VID_1&PID_2"_s, u"S"_s};
    }
    void splitStr()
    {
        QFETCH(QString, source);
        QFETCH(QString, delimiter);
        QFETCH(QStringList, items);
        // The list starts non-empty to show SplitStr replaces the list instead of appending to it.
        QStringList out{u"stale"_s};
        TRvUsbDetector::SplitStr(source, delimiter, out);
        QCOMPARE(out, items);
    }

    // Labels on arrival, the same name on removal, the arrival list kept in step.
    void usbLabels_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("name");
        // Only the exact maker id gets the maker label; any other serial, an empty one or the id
        // in upper case gets the clone label.
        QTest::newRow("maker's serial") << TRvUsbDetector::MakerUsbId << u"QLS-USBASP"_s;
        QTest::newRow("no serial") << QString() << u"USBasp clone"_s;
        QTest::newRow("other serial") << u"0001"_s << u"USBasp clone"_s;
        QTest::newRow("maker's in upper case")
            << TRvUsbDetector::MakerUsbId.toUpper() << u"USBasp clone"_s;
    }
    void usbLabels()
    {
        QFETCH(QString, serial);
        QFETCH(QString, name);
        UMockTestbed bed;
        TRvUsbDetector det;
        // Checked first because the rest relies on the detector receiving the testbed's uevents.
        QVERIFY(det.Listening());
        Recorder r;
        r.attach(det);
        const DeviceFixture asp = fixture::usbasp(u"1-3"_s, serial);
        QVERIFY(bed.add(asp.text));
        // QTRY_COMPARE keeps the event loop running until the match or a timeout, since uevents
        // arrive asynchronously.
        QTRY_COMPARE(r.usb, QStringList{name + u" VID_16C0 PID_05DC 1"_s});
        QCOMPARE(det.ArrivalNames(), QStringList{name});
        QCOMPARE(r.nodesChanged, 1);
        // Sends "remove" child first, then the device leaves sysfs; the removal line must reuse
        // the arrival's name.
        bed.unplug(asp.paths);
        QTRY_COMPARE(r.usb.size(), 2);
        QCOMPARE(r.usb[1], name + u" VID_16C0 PID_05DC 0"_s);
        QVERIFY(det.ArrivalNames().isEmpty());
    }

    void ft232rArrival()
    {
        UMockTestbed bed;
        TRvUsbDetector det;
        Recorder r;
        r.attach(det);
        QVERIFY(bed.add(fixture::ft232r(u"1-1"_s, u"A50285BI"_s, u"ttyUSB0"_s).text));
        QTRY_COMPARE(r.usb, QStringList{u"A50285BI VID_0403 PID_6001 1"_s});
        QTRY_COMPARE(r.com, QStringList{u"/dev/ttyUSB0 1"_s});
        QCOMPARE(r.arrived, QStringList{u"/dev/ttyUSB0"_s});
        QCOMPARE(det.ComPort, u"/dev/ttyUSB0"_s);
    }

    void removalNeverSeen()
    {
        // No testbed here; events are handed straight to HandleDeviceEvent.
        TRvUsbDetector det(nullptr, std::make_shared<ListSource>(), false);
        Recorder r;
        r.attach(det);
        // A removal never preceded by an arrival still reports; the name is taken from the third
        // '#' field (XYZ) and VID and PID from the second.
        det.HandleDeviceEvent(
            {TRvDeviceEvent::Kind::UsbInterface, false,
             u"\\\\?\\USB#VID_0403&PID_6001#XYZ#{A5DCBF10-6530-11D2-901F-00C04FB951ED}"_s});
        QCOMPARE(r.usb, QStringList{u"XYZ VID_0403 PID_6001 0"_s});
        // A name without "#": the whole text stands for the identifier.
        det.HandleDeviceEvent({TRvDeviceEvent::Kind::UsbInterface, true, u"VID_16C0&PID_05DC"_s});
        // The name without '#' is expected to raise exactly one host box with this text while
        // still reporting the arrival.
        QCOMPARE(FHost->boxes, QStringList{u"Debug error #1"_s});
        QCOMPARE(r.usb.last(), u"USBasp clone VID_16C0 PID_05DC 1"_s);
    }

    // Without a USB arrival since start nothing is described; with one the
    // description runs later from the event loop, not inside the notification.
    void portDescription()
    {
        UMockTestbed bed;
        const DeviceFixture ft = fixture::ft232r(u"1-1"_s, u"A50285BI"_s, u"ttyUSB0"_s);
        QVERIFY(bed.add(ft.text));
        TRvUsbDetector det;
        Recorder r;
        r.attach(det);
        int queries = 0;
        // Stays -1 until OnComDetect runs, then holds the query count at that moment.
        int queriesInNotification = -1;
        det.SetQueryFunction([&](const QString& q, QStringList& lines) {
            ++queries;
            WmiQueryLines(q, lines);
        });
        // Replaces the Recorder's handler so the port is still recorded while the query count is
        // captured inside the notification.
        det.OnComDetect = [&](QObject*, const QString& p, int io) {
            r.com << u"%1 %2"_s.arg(p).arg(io);
            queriesInNotification = queries;
        };

        // Only the tty node's "add" is raised; with no USB arrival since start no description
        // query may follow.
        bed.uevent(ft.paths.first(), "add"); // the tty alone
        QTRY_COMPARE(r.com, QStringList{u"/dev/ttyUSB0 1"_s});
        // Runs any posted work now, so zero queries proves nothing was scheduled rather than not
        // yet run.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(queries, 0);

        // Raises "add" for the whole chain parent first, including the USB device, so this time a
        // description is expected.
        plug(bed, ft);
        QTRY_COMPARE(r.comInfo.size(), 1);
        // Zero queries at notification time shows the description ran afterwards from the event
        // loop.
        QCOMPARE(queriesInNotification, 0);
        QCOMPARE(r.comInfo[0].size(), 1);
        // Fields in comText order: port, number, caption, VID, PID, serial, maker, chip.
        QCOMPARE(comText(r.comInfo[0][0]),
                 u"/dev/ttyUSB0|0|FT232R USB UART|VID_0403|PID_6001|A50285BI|FTDI|FT232R"_s);
    }

    void portDescriptionCdcAcm()
    {
        UMockTestbed bed;
        const DeviceFixture acm = fixture::cdcAcm(u"1-4"_s, u"8573531303335"_s, u"ttyACM0"_s);
        QVERIFY(bed.add(acm.text));
        TRvUsbDetector det;
        Recorder r;
        r.attach(det);
        plug(bed, acm);
        QTRY_COMPARE(r.comInfo.size(), 1);
        // A CDC ACM port has no chip, so the record ends in an empty field.
        QCOMPARE(comText(r.comInfo[0].last()),
                 u"/dev/ttyACM0|0|CDC Serial|VID_2341|PID_0043|8573531303335|Board Maker|"_s);
    }

    // A result whose first port is another one describes nothing for that name.
    void portDescriptionOtherPortFirst()
    {
        TRvUsbDetector det(nullptr, std::make_shared<ListSource>(), false);
        Recorder r;
        r.attach(det);
        CannedQueries canned;
        // Both objects carry the same DeviceID; only the second caption names the port in the
        // event.
        canned.answers = {
            {u"Win32_PnPEntity"_s,
             u"instance of Win32_PnPEntity\n{\n\tCaption = \"Other (/dev/ttyUSB1)\";\n"
             "\tDeviceID = \"FTDIBUS\\\\VID_0403+PID_6001+A1A\\\\0000\";\n};\n"
             "instance of Win32_PnPEntity\n{\n\tCaption = \"Mine (/dev/ttyUSB0)\";\n"
             "\tDeviceID = \"FTDIBUS\\\\VID_0403+PID_6001+A1A\\\\0000\";\n};"_s}};
        det.SetQueryFunction(canned.function());
        det.HandleDeviceEvent(
            {TRvDeviceEvent::Kind::UsbInterface, true, u"\\\\?\\USB#VID_0403&PID_6001#A1#{x}"_s});
        det.HandleDeviceEvent({TRvDeviceEvent::Kind::Port, true, u"/dev/ttyUSB0"_s});
        // No query yet: the description is posted to the event loop, not run inside
        // HandleDeviceEvent.
        QVERIFY(canned.asked.isEmpty());
        QCoreApplication::sendPostedEvents();
        QCOMPARE(canned.asked.size(), 1);
        // The query selects objects whose caption contains "(/dev/ttyUSB0".
        QVERIFY(canned.asked[0].contains(u"Caption Like \"%(/dev/ttyUSB0%\""_s));
        // The first object names another port, so nothing is reported for ttyUSB0.
        QVERIFY(r.comInfo.isEmpty());
    }

    void portList()
    {
        UMockTestbed bed;
        // Added out of order; ttyMFD has no trailing number and is expected not to appear.
        for (const DeviceFixture& f : {fixture::uart(u"ttyS3"_s), fixture::uart(u"ttyMFD"_s),
                                       fixture::ft232r(u"1-1"_s, u"A1"_s, u"ttyUSB0"_s, 21),
                                       fixture::ft232r(u"1-2"_s, u"A2"_s, u"ttyUSB10"_s, 22),
                                       fixture::ft232r(u"1-3"_s, u"A3"_s, u"ttyUSB2"_s, 23),
                                       fixture::cdcAcm(u"1-4"_s, u"C1"_s, u"ttyACM0"_s)})
            QVERIFY(bed.add(f.text));
        TRvUsbDetector det(nullptr, {}, false);
        // A stale entry shows the list is replaced, not appended to.
        QList<TRvPortItem> ports{{u"stale"_s, 9}};
        det.GetAvailableComPorts(ports, true);
        QStringList texts;
        QList<int> numbers;
        for (const TRvPortItem& p : ports) {
            texts << p.text;
            numbers << p.number;
        }
        // Sorted as plain text, so ttyUSB10 comes before ttyUSB2.
        QCOMPARE(texts, (QStringList{
                            u"/dev/ttyACM0 Virtual com port"_s, u"/dev/ttyS3 Serial com port"_s,
                            u"/dev/ttyUSB0 Virtual com port"_s, u"/dev/ttyUSB10 Virtual com port"_s,
                            u"/dev/ttyUSB2 Virtual com port"_s}));
        // Each number is the port name's trailing digits: ttyS3 gives 3, ttyUSB10 gives 10.
        QCOMPARE(numbers, (QList<int>{0, 3, 0, 10, 2}));
        // With false only bare port names are listed, no description text.
        det.GetAvailableComPorts(ports, false);
        QCOMPARE(ports.size(), 5);
        QCOMPARE(ports[0].text, u"/dev/ttyACM0"_s);
    }

    void portListPadding_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<QString>("text");
        // The name is padded to six characters plus one space, so "COM3" gets three spaces and
        // "COM100" one; longer names get one space. serial8250 and serial map to Serial, ftdi_sio
        // to Virtual, rfcomm to Bluetooth, and any other driver is shown trimmed.
        QTest::newRow("four") << u"COM3"_s << u"serial8250"_s << u"COM3   Serial com port"_s;
        QTest::newRow("five") << u"COM10"_s << u"ftdi_sio"_s << u"COM10  Virtual com port"_s;
        QTest::newRow("six") << u"COM100"_s << u"rfcomm"_s << u"COM100 Bluetooth com port"_s;
        QTest::newRow("other driver") << u"ttyX1"_s << u" mxser "_s << u"ttyX1  mxser"_s;
        QTest::newRow("long") << u"/dev/ttyS0"_s << u"serial"_s << u"/dev/ttyS0 Serial com port"_s;
        QTest::newRow("no number") << u"COM"_s << u"serial8250"_s << QString();
    }
    void portListPadding()
    {
        QFETCH(QString, port);
        QFETCH(QString, driver);
        QFETCH(QString, text);
        auto src = std::make_shared<ListSource>();
        TRvSerialNode n;
        n.port = port;
        n.driver = driver;
        src->ports << n;
        TRvUsbDetector det(nullptr, src, false);
        QList<TRvPortItem> ports;
        det.GetAvailableComPorts(ports, true);
        // An empty list is read as a null text, matching the row where a name without a number is
        // left out.
        QCOMPARE(ports.isEmpty() ? QString() : ports[0].text, text);
    }

    void comPortsEx()
    {
        UMockTestbed bed;
        const DeviceFixture ft = fixture::ft232r(u"1-1"_s, u"A50285BI"_s, u"ttyUSB0"_s);
        QVERIFY(bed.add(ft.text));
        QVERIFY(bed.add(fixture::uart(u"ttyS3"_s).text));
        QVERIFY(bed.add(fixture::cdcAcm(u"1-4"_s, u"C1"_s, u"ttyACM0"_s).text));
        // A virtual rfcomm tty in recording format, with no USB parent and only an address
        // attribute.
        QVERIFY(bed.add(u"P: /devices/virtual/tty/rfcomm0\nN: rfcomm0\nE: DEVNAME=/dev/rfcomm0\n"
                        "E: SUBSYSTEM=tty\nA: address=00:1A:7D:DA:71:13\n\n"_s));
        TRvUsbDetector det(nullptr, {}, false);
        // Returns the number of ports described; all four added ports count.
        QCOMPARE(det.GetAvailableComPortsEx(), 4);
        QStringList got;
        for (const TRvComInfo& c : std::as_const(det.RvComInfo))
            got << comText(c);
        // Sorted by port; for ports without VID and PID those fields stay empty and Serial holds
        // another id, e.g. the rfcomm address with colons removed, "00:1A:7D:DA:71:13" becoming
        // "001A7DDA7113".
        QCOMPARE(got,
                 (QStringList{
                     u"/dev/rfcomm0|0|Bluetooth|||001A7DDA7113|(Standard port types)|"_s,
                     u"/dev/ttyACM0|0|CDC Serial|||VID_2341&PID_0043|Board Maker|"_s,
                     u"/dev/ttyS3|3|Communications Port|||PNP0501|(Standard port types)|"_s,
                     u"/dev/ttyUSB0|0|FT232R USB UART|VID_0403|PID_6001|A50285BI|FTDI|FT232R"_s}));
        bed.unplug(ft.paths);
        // After unplugging the FT232R chain the list is rebuilt with three entries, not appended
        // to.
        QCOMPARE(det.GetAvailableComPortsEx(), 3);
        QCOMPARE(det.RvComInfo.size(), 3);
        for (const TRvComInfo& c : std::as_const(det.RvComInfo))
            QVERIFY(c.sPort != u"/dev/ttyUSB0"_s && c.Chip.isEmpty());
    }

    // Strings a device reports cannot end a value or start a line of their own.
    void deviceStringsStayValues()
    {
        UMockTestbed bed;
        DeviceFixture ft = fixture::ft232r(u"1-1"_s, u"A1"_s, u"ttyUSB0"_s);
        // The product attribute now holds a quote, an escaped newline and tab, and a fake Caption
        // line naming other ports.
        ft.text.replace(u"A: product=FT232R USB UART"_s,
                        u"A: product=Evil\" (/dev/ttyUSB9)\\n\\tCaption = \"X (/dev/ttyUSB8)\";"_s);
        QVERIFY(bed.add(ft.text));
        TRvUsbDetector det(nullptr, {}, false);
        // Still exactly one port with its real name and chip: the injected text is kept inside one
        // value.
        QCOMPARE(det.GetAvailableComPortsEx(), 1);
        QCOMPARE(det.RvComInfo[0].sPort, u"/dev/ttyUSB0"_s);
        QCOMPARE(det.RvComInfo[0].Chip, u"FT232R"_s);
    }

    void checkUsbasp_data()
    {
        QTest::addColumn<QStringList>("serials");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("none") << QStringList{} << QStringList{};
        QTest::newRow("maker's") << QStringList{TRvUsbDetector::MakerUsbId}
                                 << QStringList{u"QLS-USBASP VID_16C0 PID_05DC 1"_s};
        QTest::newRow("clone") << QStringList{QString()}
                               << QStringList{u"USBasp clone VID_16C0 PID_05DC 1"_s};
        // Two devices of the USBasp kind are present, yet only one event is expected.
        QTest::newRow("two, one event") << QStringList{u"x"_s, TRvUsbDetector::MakerUsbId}
                                        << QStringList{u"QLS-USBASP VID_16C0 PID_05DC 1"_s};
    }
    void checkUsbasp()
    {
        QFETCH(QStringList, serials);
        QFETCH(QStringList, events);
        UMockTestbed bed;
        // Each fixture gets its own number, used both in its port path and as the device number,
        // starting at 50 so they cannot clash.
        int devnum = 50;
        for (const QString& s : serials) {
            QVERIFY(bed.add(fixture::usbasp(u"1-%1"_s.arg(devnum), s, devnum).text));
            ++devnum;
        }
        // An unrelated FT232R is present to show CheckUSBasp reports nothing for it.
        QVERIFY(bed.add(fixture::ft232r(u"1-1"_s, u"A1"_s, u"ttyUSB0"_s).text));
        TRvUsbDetector det(nullptr, {}, false);
        Recorder r;
        r.attach(det);
        det.CheckUSBasp();
        QCOMPARE(r.usb, events);
        // CheckUSBasp reports devices without adding them to the arrival list.
        QVERIFY(det.ArrivalNames().isEmpty());
    }

    // One volume per drive (its first partition), with the drive's caption and serial.
    void volumes()
    {
        UMockTestbed bed;
        QVERIFY(bed.add(fixture::stick(u"1-5"_s, u"sdb"_s, u"S1"_s, 1, 6).text));
        QVERIFY(bed.add(fixture::stick(u"1-6"_s, u"sdc"_s, u"S2"_s, 2, 7, 41).text));
        // A temporary mounts table lists only sdb1, mounted on the temporary directory, and is
        // handed to TUdevDeviceSource; sdc1 stays unmounted.
        QTemporaryDir mnt;
        QVERIFY(mnt.isValid());
        const QString table = mnt.filePath(u"mounts"_s);
        QFile f(table);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("/dev/sdb1 " + mnt.path().toUtf8() + " vfat rw 0 0\n");
        f.close();
        TRvUsbDetector det(nullptr, std::make_shared<TUdevDeviceSource>(table), false);
        QCOMPARE(det.GetAvailableVolumens(), 2);
        QCOMPARE(det.RvAllVolInfo.size(), 2);
        const TRvVolInfo& a = det.RvAllVolInfo[0];
        QCOMPARE(a.DeviceID, u"sdb1"_s);
        // Free space comes from the real filesystem behind the temporary directory, so only its
        // bounds are checked.
        QVERIFY(a.FreeSpace > 0 && a.Size >= a.FreeSpace);
        QCOMPARE(QStringList({a.FileSystem, a.VolName, a.VolSerial, a.FulName, a.PNPDeviceID}),
                 (QStringList{u"vfat"_s, u"VOL1"_s, u"1A2B3C41"_s, u"Stick6 Flash USB Device"_s,
                              u"S1"_s}));
        QCOMPARE(volText(det.RvAllVolInfo[1]),
                 u"sdc1|512000|vfat|VOL1|1A2B3C41|Stick7 Flash USB Device|S2"_s);
        // An unmounted volume reports zero free space.
        QCOMPARE(det.RvAllVolInfo[1].FreeSpace, 0); // not mounted
    }

    // A reader without a card lists no partition; the drive after it keeps its volume.
    void driveWithoutPartition()
    {
        UMockTestbed bed;
        // A disk with size 0 and no partition child, like a reader without a card.
        QVERIFY(bed.add(u"P: /devices/pci0000:00/0000:00:14.0/usb1/1-7/1-7:1.0/host5/target5:0:0/"
                        "5:0:0:0/block/sdb\nN: sdb\nE: DEVNAME=/dev/sdb\nE: SUBSYSTEM=block\n"
                        "E: DEVTYPE=disk\nA: removable=1\nA: size=0\n\n"_s));
        QVERIFY(bed.add(fixture::stick(u"1-6"_s, u"sdc"_s, u"S2"_s, 2, 7, 41).text));
        TRvUsbDetector det(nullptr, {}, false);
        QCOMPARE(det.GetAvailableVolumens(), 1);
        QCOMPARE(volText(det.RvAllVolInfo[0]),
                 u"sdc1|512000|vfat|VOL1|1A2B3C41|Stick7 Flash USB Device|S2"_s);
        // Each call rebuilds RvAllVolInfo, so the count stays 1.
        QCOMPARE(det.GetAvailableVolumens(), 1); // and again, nothing piles up
        // Removes every emulated device; the next call must return 0 and empty the list.
        bed.clear();
        QCOMPARE(det.GetAvailableVolumens(), 0);
        QVERIFY(det.RvAllVolInfo.isEmpty());
    }

    // Volume events post the description with the first arrival name, on
    // removal as on arrival.
    void volumeEvents()
    {
        UMockTestbed bed;
        const DeviceFixture st = fixture::stick(u"1-5"_s, u"sdb"_s, u"S1"_s, 2, 6);
        QVERIFY(bed.add(st.text));
        TRvUsbDetector det;
        Recorder r;
        r.attach(det);
        plug(bed, st);
        // One volume event per partition, in partition order.
        QTRY_COMPARE(r.vol, (QStringList{u"sdb1 1"_s, u"sdb2 1"_s}));
        // The drive's USB device also arrives once, named by its serial.
        QCOMPARE(r.usb, QStringList{u"S1 VID_0951 PID_1666 1"_s});
        QTRY_COMPARE(r.volInfo.size(), 2);
        // The drive's query asks for no PNPDeviceID, so both partitions show.
        QCOMPARE(r.volInfo[0].size(), 2);
        QCOMPARE(volText(r.volInfo[0][0]),
                 u"sdb1|512000|vfat|VOL1|1A2B3C41|Stick6 Flash USB Device|S1"_s);
        QCOMPARE(r.volInfo[0][1].PNPDeviceID, u"S1"_s);
        // A single "remove" uevent is raised; the expected last volume line is sdb2's removal,
        // followed by a third description post.
        bed.uevent(st.paths[0], "remove");
        QTRY_COMPARE(r.vol.last(), u"sdb2 0"_s);
        QTRY_COMPARE(r.volInfo.size(), 3);
    }

    void freeSpaceNotANumber()
    {
        TRvUsbDetector det(nullptr, std::make_shared<ListSource>(), false);
        CannedQueries canned;
        // Keys are matched as substrings of each query; the partition answer gives a non-numeric
        // FreeSpace.
        canned.answers = {
            {u"Win32_diskdrive"_s, u"instance of Win32_DiskDrive\n{\n\tCaption = \"Card\";\n"
                                   "\tDeviceID = \"\\\\\\\\.\\\\sdb\";\n"
                                   "\tPNPDeviceID = \"USBSTOR\\\\DISK&VEN_X\\\\SER9&0\";\n};"_s},
            {u"Win32_DiskDriveToDiskPartition"_s, u"\tDeviceID = \"Disk sdb, Partition #0\";"_s},
            {u"Win32_LogicalDiskToPartition"_s,
             u"\tDeviceID = \"sdb1\";\n\tFreeSpace = \"unknown\";\n\tSize = \"4096\";"_s}};
        det.SetQueryFunction(canned.function());
        QCOMPARE(det.GetAvailableVolumens(), 1);
        // A FreeSpace that is not a number gives -1, while Size still parses to 4096.
        QCOMPARE(det.RvAllVolInfo[0].FreeSpace, -1);
        QCOMPARE(det.RvAllVolInfo[0].Size, 4096);
        // PNPDeviceID keeps the text between the last backslash and the next '&':
        // "USBSTOR\DISK&VEN_X\SER9&0" gives "SER9".
        QCOMPARE(det.RvAllVolInfo[0].PNPDeviceID, u"SER9"_s);
        // The association query embeds the drive's DeviceID as returned, backslashes escaped
        // again.
        QVERIFY(canned.asked.contains(
            u"ASSOCIATORS OF {Win32_DiskDrive.DeviceID=\"\\\\\\\\.\\\\sdb\"} WHERE AssocClass = "
            "Win32_DiskDriveToDiskPartition "_s));
    }

    void queryLayer_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("objects");
        QTest::newRow("ports")
            << u"SELECT Caption,DeviceID FROM Win32_PnPEntity WHERE Caption Like \"%(/dev/%\""_s
            << 1;
        QTest::newRow("usb or port")
            << u"SELECT * FROM Win32_PnPEntity WHERE (Caption Like \"%usb uart\" OR DeviceID = 'x') AND NOT Manufacturer Like \"ACME\""_s
            << 1;
        // With one FT232R in the bed, an unfiltered query finds two objects, the USB device and
        // its port.
        QTest::newRow("all usb and ports") << u"SELECT * FROM Win32_PnPEntity"_s << 2;
        QTest::newRow("nothing matches")
            << u"SELECT * FROM Win32_PnPEntity WHERE Caption Like \"%USBASP%\""_s << 0;
        QTest::newRow("unknown class") << u"SELECT * FROM Win32_Processor"_s << 0;
        // Malformed text, unknown classes, extra words and bad associations all give no objects.
        QTest::newRow("malformed")
            << u"SELECT Caption FROM Win32_PnPEntity WHERE Caption Like \"%(/dev/"_s << 0;
        QTest::newRow("not a query") << u"DROP TABLE x"_s << 0;
        QTest::newRow("trailing words") << u"SELECT * FROM Win32_PnPEntity extra"_s << 0;
        QTest::newRow("bad association")
            << u"ASSOCIATORS OF {Win32_DiskDrive.DeviceID=\"x\"} WHERE AssocClass = Win32_Bogus "_s
            << 0;
    }
    void queryLayer()
    {
        QFETCH(QString, query);
        QFETCH(int, objects);
        UMockTestbed bed;
        QVERIFY(bed.add(fixture::ft232r(u"1-1"_s, u"A1"_s, u"ttyUSB0"_s).text));
        // The first line shows results are appended after existing lines.
        QStringList lines{u"kept"_s};
        WmiQueryLines(query, lines);
        QCOMPARE(lines.first(), u"kept"_s);
        // Every object ends with a "};" line, so counting those counts objects.
        QCOMPARE(lines.count(u"};"_s), objects);
        // Every other line must be blank, a header, a brace, or a tab-indented "Name = value;"
        // with a quoted string or integer, so no device text breaks out of a value.
        for (const QString& l : lines.mid(1))
            QVERIFY2(l.isEmpty() || l.startsWith(u"instance of "_s) || l == u"{"_s ||
                         l == u"};"_s ||
                         QRegularExpression(u"^\t\\w+ = (\"[^\"]*\"|\\d+);$"_s).match(l).hasMatch(),
                     qPrintable(l));
    }
};

int main(int argc, char** argv)
{
    // Must run before QCoreApplication exists: it either returns in the preloaded process or
    // replaces this one.
    RunUnderUMockdev(argc, argv);
    QCoreApplication app(argc, argv);
    TstDetection t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_detection.moc"
