/*
 * Runs the tool's ft232r subcommand as a child process over devices emulated by umockdev, and
 * checks its exit code, stdout and stderr. Each test gets a fresh test bed in init and fills it
 * through addChip. run starts the tool with the given arguments and collects its output once it
 * exits. The tests compare the tab-separated listing, the JSON form given by --json, and which
 * usage errors and failures give which exit code.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <umockdev.h>

using namespace Qt::StringLiterals;

// "qls-wav-cli ft232r" as a user runs it, over the devices of a umockdev test
// bed (the tool inherits the test's preload library and bed).
class TestFt232rCli : public QObject
{
    Q_OBJECT
private:
    // Created by init and released by cleanup, so chips added in one test never show up in
    // another.
    UMockdevTestbed* bed = nullptr;

    struct Result
    {
        int code = -1;
        QByteArray out;
        QByteArray err;
    };
    // Puts "ft232r" before the arguments and blocks for up to 20 seconds. If the tool does not
    // finish in time, the result keeps code -1 and empty output, which fails any exit-code
    // comparison.
    static Result run(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral(QLSWAV_CLI), QStringList{u"ft232r"_s} + args);
        Result r;
        if (!p.waitForFinished(20000))
            return r;
        r.code = p.exitCode();
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }
    // Builds the sysfs tree the tool walks: a USB device, its ":1.0" interface under it, and a tty
    // node under the interface. Each add call returns a newly allocated sysfs path, which is
    // passed as the parent of the next level and freed at the end.
    void addChip(const char* name, const char* serial, const char* tty, const char* dev)
    {
        gchar* usb = umockdev_testbed_add_device(
            bed, "usb", name, nullptr, "idVendor", "0403", "idProduct", "6001", "bcdDevice", "0600",
            "serial", serial, "product", "FT232R USB UART", "busnum", "1", "devnum", "9", nullptr,
            "DEVTYPE", "usb_device", nullptr);
        // For example, "1-2" gives the interface "1-2:1.0".
        const QByteArray iface = QByteArray(name) + ":1.0";
        gchar* intf = umockdev_testbed_add_device(bed, "usb", iface.constData(), usb, nullptr,
                                                  "DEVTYPE", "usb_interface", nullptr);
        const QByteArray node = QByteArray("/dev/") + tty;
        g_free(umockdev_testbed_add_device(bed, "tty", tty, intf, "dev", dev, nullptr, "DEVNAME",
                                           node.constData(), nullptr));
        g_free(intf);
        g_free(usb);
    }

private Q_SLOTS:
    void init()
    {
        if (!qEnvironmentVariable("LD_PRELOAD").contains(u"umockdev-preload"_s))
            QSKIP("needs the umockdev preload library (run through ctest)");
        bed = umockdev_testbed_new();
    }
    void cleanup()
    {
        if (bed)
            g_object_unref(bed);
        bed = nullptr;
    }

    void withoutChips_data();
    void withoutChips();
    void listsChips();
    void resetFailureExplained();
};

// Each row is an argument list and the exit code expected with no chips present. Listing succeeds,
// reset fails with 2 however the serial is written, and a missing value or an unknown word fails
// with 1.
void TestFt232rCli::withoutChips_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::newRow("list") << QStringList{} << 0;
    QTest::newRow("reset") << QStringList{u"reset"_s} << 2;
    QTest::newRow("reset a named chip") << QStringList{u"reset"_s, u"--serial"_s, u"A1"_s} << 2;
    // "--serial=A1" must parse like "--serial A1" and reach the same failure.
    QTest::newRow("reset, serial with =") << QStringList{u"reset"_s, u"--serial=A1"_s} << 2;
    QTest::newRow("serial missing") << QStringList{u"reset"_s, u"--serial"_s} << 1;
    QTest::newRow("unknown word") << QStringList{u"chips"_s} << 1;
}

void TestFt232rCli::withoutChips()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    const Result r = run(args);
    QCOMPARE(r.code, code);
    // No row writes to stdout, not even the listing, since there are no chips to print.
    QVERIFY(r.out.isEmpty());
    if (code != 0)
        QVERIFY(!r.err.isEmpty());

    // The JSON listing with no chips must still be an object holding an empty "chips" array, not
    // empty output.
    const Result json = run({u"--json"_s});
    QCOMPARE(json.code, 0);
    const QJsonObject doc = QJsonDocument::fromJson(json.out).object();
    QVERIFY(doc.value(u"chips"_s).isArray());
    QVERIFY(doc.value(u"chips"_s).toArray().isEmpty());
}

void TestFt232rCli::listsChips()
{
    addChip("1-2", "A900ABCD", "ttyUSB0", "188:0");
    addChip("1-3", "B7", "ttyUSB1", "188:1");
    const Result r = run({});
    QCOMPARE(r.code, 0);
    // The fields, separated by tabs, are serial, product, port, chip type, two empty fields and
    // the state. The first chip added is the active one; the other is only present.
    QCOMPARE(QString::fromUtf8(r.out),
             u"A900ABCD\tFT232R USB UART\t/dev/ttyUSB0\tFT232R\t\t\tactive\n"
             u"B7\tFT232R USB UART\t/dev/ttyUSB1\tFT232R\t\t\tpresent\n"_s);

    const Result json = run({u"--json"_s});
    QCOMPARE(json.code, 0);
    const QJsonObject doc = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(doc.value(u"active"_s).toString(), u"A900ABCD"_s);
    const QJsonArray chips = doc.value(u"chips"_s).toArray();
    QCOMPARE(chips.size(), 2);
    const QJsonObject b = chips.at(1).toObject();
    QCOMPARE(b.value(u"serial"_s).toString(), u"B7"_s);
    QCOMPARE(b.value(u"port"_s).toString(), u"/dev/ttyUSB1"_s);
    QCOMPARE(b.value(u"state"_s).toString(), u"present"_s);
    // value() gives an undefined value for a missing key, which isNull() rejects, so "cbus0" must
    // be present and set to null.
    QVERIFY(b.value(u"cbus0"_s).isNull());
}

void TestFt232rCli::resetFailureExplained()
{
    addChip("1-2", "A900ABCD", "ttyUSB0", "188:0");
    // The chip is listed from udev but cannot be opened here.
    const Result r = run({u"reset"_s, u"--serial"_s, u"A900ABCD"_s});
    // Exit code 3 sets this failure apart from the no-chip reset failure (2) and the usage errors
    // (1).
    QCOMPARE(r.code, 3);
    // stderr is printed as the failure message, so a mismatch shows what the tool said.
    QVERIFY2(r.err.contains("A900ABCD"), r.err.constData());
}

QTEST_GUILESS_MAIN(TestFt232rCli)
#include "tst_ft232r_cli.moc"
