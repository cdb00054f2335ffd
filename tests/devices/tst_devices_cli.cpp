/*
 * Runs the built command-line program (path from QLSWAV_CLI) as a child process against the
 * emulated sysfs, which it sees because it inherits this process's preloaded environment. list
 * checks the tab-separated output, the --json output and the exit code of an unknown option. watch
 * starts a long-running child, raises uevents and reads its output line by line, in the order the
 * events were sent.
 */
#include "devices/DeviceFixtures.h"
#include "devices/UMockTestbed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// The serial given to the second USB fixture; the output shows that device under the maker label.
const QString kMaker = u"qls-wav.example.org"_s;

QStringList runCli(const QStringList& args, int* exitCode = nullptr)
{
    QProcess p;
    p.start(QStringLiteral(QLSWAV_CLI), args);
    // Waits up to 30 s; output and exit code are read even if the wait timed out.
    p.waitForFinished(30000);
    if (exitCode)
        *exitCode = p.exitCode();
    // SkipEmptyParts drops the empty item after the final newline.
    return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// Reads the next line of a running program, waiting for it as long as `ms`.
QString nextLine(QProcess& p, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    // waitForReadyRead gets only the time left, so the whole wait never exceeds ms.
    while (!p.canReadLine() && t.elapsed() < ms)
        p.waitForReadyRead(int(ms - t.elapsed()));
    // An empty string means no line came in time; callers use it to stop draining.
    return p.canReadLine() ? QString::fromUtf8(p.readLine()).trimmed() : QString();
}
} // namespace

class TstDevicesCli : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void list()
    {
        UMockTestbed bed;
        QVERIFY(bed.add(fixture::ft232r(u"1-1"_s, u"A50285BI"_s, u"ttyUSB0"_s).text));
        QVERIFY(bed.add(fixture::usbasp(u"1-2"_s, kMaker).text));
        QVERIFY(bed.add(fixture::usbasp(u"1-3"_s, QString(), 11).text));
        QVERIFY(bed.add(fixture::cdcAcm(u"1-4"_s, u"C1"_s, u"ttyACM0"_s).text));
        QVERIFY(bed.add(fixture::uart(u"ttyS3"_s).text));
        QVERIFY(bed.add(fixture::stick(u"1-5"_s, u"sdb"_s, u"S1"_s, 2, 6).text));
        int code = -1;
        const QStringList lines = runCli({u"devices"_s}, &code);
        QCOMPARE(code, 0);
        // Ports first, then USB devices, then volumes; the unmounted volume reports 0 free.
        QCOMPARE(
            lines,
            (QStringList{
                u"port\t/dev/ttyACM0\tVirtual com port\t\t\tVID_2341&PID_0043\t"_s,
                u"port\t/dev/ttyS3\tSerial com port\t\t\tPNP0501\t"_s,
                u"port\t/dev/ttyUSB0\tVirtual com port\tVID_0403\tPID_6001\tA50285BI\tFT232R"_s,
                u"usb\tA50285BI\tVID_0403\tPID_6001"_s, u"usb\tQLS-USBASP\tVID_16C0\tPID_05DC"_s,
                u"usb\tUSBasp clone\tVID_16C0\tPID_05DC"_s, u"usb\tC1\tVID_2341\tPID_0043"_s,
                u"usb\tS1\tVID_0951\tPID_1666"_s, u"volume\tsdb1\t512000\t0\tvfat\tVOL1"_s}));

        const QJsonObject doc =
            QJsonDocument::fromJson(runCli({u"devices"_s, u"--json"_s}).join(u'\n').toUtf8())
                .object();
        QCOMPARE(doc[u"ports"_s].toArray().size(), 3);
        // Index 2 is ttyUSB0, matching the text order above.
        const QJsonObject ft = doc[u"ports"_s].toArray()[2].toObject();
        QCOMPARE(ft[u"name"_s].toString(), u"/dev/ttyUSB0"_s);
        QCOMPARE(ft[u"chip"_s].toString(), u"FT232R"_s);
        QCOMPARE(doc[u"usb"_s].toArray()[1].toObject()[u"name"_s].toString(), u"QLS-USBASP"_s);
        QCOMPARE(doc[u"volumes"_s].toArray()[0].toObject()[u"size"_s].toInteger(), 512000);

        runCli({u"devices"_s, u"--bogus"_s}, &code);
        // An unknown option exits with code 1.
        QCOMPARE(code, 1);
    }

    void watch()
    {
        UMockTestbed bed;
        const DeviceFixture probe = fixture::uart(u"ttyS9"_s);
        const DeviceFixture ft = fixture::ft232r(u"1-1"_s, u"A50285BI"_s, u"ttyUSB0"_s);
        const DeviceFixture st = fixture::stick(u"1-5"_s, u"sdb"_s, u"S1"_s, 1, 6);
        QVERIFY(bed.add(probe.text));
        QVERIFY(bed.add(ft.text));
        QVERIFY(bed.add(st.text));
        QProcess p;
        p.start(QStringLiteral(QLSWAV_CLI), {u"devices"_s, u"--watch"_s});
        QVERIFY(p.waitForStarted());
        // The first event that comes through shows the monitor is listening.
        QString first;
        // The watcher may not be listening yet, so the probe's "add" is repeated, up to 100 times
        // with 100 ms waits, until a line appears.
        for (int i = 0; i < 100 && first.isEmpty(); ++i) {
            bed.uevent(probe.paths.first(), "add");
            first = nextLine(p, 100);
        }
        QCOMPARE(first, u"+port /dev/ttyS9"_s);
        // Drains lines from repeated probe events so later reads see only new events.
        while (!nextLine(p, 200).isEmpty()) {
        }
        // Parent-first "add" events: the USB line must come before the port line.
        for (auto it = ft.paths.crbegin(); it != ft.paths.crend(); ++it)
            bed.uevent(*it, "add");
        QCOMPARE(nextLine(p), u"+usb A50285BI VID_0403 PID_6001"_s);
        QCOMPARE(nextLine(p), u"+port /dev/ttyUSB0"_s);
        // Child-first "remove" events reverse that: port removal before USB removal.
        for (const QString& path : ft.paths)
            bed.uevent(path, "remove");
        QCOMPARE(nextLine(p), u"-port /dev/ttyUSB0"_s);
        QCOMPARE(nextLine(p), u"-usb A50285BI VID_0403 PID_6001"_s);
        bed.uevent(st.paths.first(), "add");
        QCOMPARE(nextLine(p), u"+volume sdb1"_s);
        bed.uevent(st.paths.first(), "remove");
        QCOMPARE(nextLine(p), u"-volume sdb1"_s);
        // Watch mode runs until stopped, so the child is terminated and must exit within 5 s.
        p.terminate();
        QVERIFY(p.waitForFinished(5000));
    }
};

int main(int argc, char** argv)
{
    RunUnderUMockdev(argc, argv);
    QCoreApplication app(argc, argv);
    TstDevicesCli t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_devices_cli.moc"
