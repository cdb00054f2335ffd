/*
 * Drives the chip scan of TRvFT232a against the fake chip library. The OnDetectUSB and OnScanEnd
 * callbacks append records to detects and scans. A scan runs on its own thread and reports back
 * through the event loop. Tests either wait on those lists or use the fake's gate to hold a scan
 * inside its EEPROM read, so they can change chips, ports or the component mid-scan. The checks
 * cover the list entries, the active chip, the port being sought, how failures repeat, the
 * 21-entry bound, ordering against pin operations, and destruction during a scan.
 */
#include "TFakeFtdiLibrary.h"
#include "devices/TRvFT232a.h"

#include <QRegularExpression>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {
// Upper bound in milliseconds for every wait on a scan; each wait ends as soon as its condition
// holds.
constexpr int kWaitMs = 5000;

// chipId defaults to 0, which the list shows as "00000000".
FakeChip chip(const QString& serial, const QString& port, quint32 chipId = 0)
{
    FakeChip c;
    c.Serial = serial;
    c.Port = port;
    c.ChipId = chipId;
    return c;
}
} // namespace

// The chip scan of the FT232R component, on the fake chip library.
class TestFt232rScan : public QObject
{
    Q_OBJECT
private:
    struct Detect
    {
        bool InOut = false;
        int Count = -1;
        QString ActiveSerial;
        QString NewPort;
    };
    std::shared_ptr<TFakeFtdiLibrary> fake;
    std::unique_ptr<TRvFT232a> ft;
    QList<Detect> detects;
    QList<bool> scans;

    // Callbacks are set before SetActive(true). The first scan, started by a timer from
    // construction, only runs once the event loop turns, by which time both callbacks are in
    // place.
    void make()
    {
        ft = std::make_unique<TRvFT232a>(fake);
        ft->OnDetectUSB = [this](TRvFT232a*, bool inOut, TFTVorinDefListFlags&, int& count,
                                 QString& serial, const QString& newPort) {
            detects.append(Detect{inOut, count, serial, newPort});
        };
        ft->OnScanEnd = [this](bool success) { scans.append(success); };
        ft->SetActive(true);
    }
    // Scans one now and waits for its end.
    bool scanNow()
    {
        // Counts scan ends before starting, so only a later end returns true. False means no end
        // came within kWaitMs.
        const qsizetype before = scans.size();
        ft->DetectFT232();
        return QTest::qWaitFor([&] { return scans.size() > before; }, kWaitMs);
    }
    const TRFTVorinDefListFlags& entry(int i) const
    {
        return ft->FTVorinDefListFlags.at(static_cast<size_t>(i));
    }
    // No scan ever takes the serial driver off a chip.
    void verifyNoDetach() const
    {
        // Opens with A 0 are the query opens, so a detach or any other open fails this check.
        QVERIFY(fake->Calls(u"detach"_s).isEmpty());
        for (const FakeCall& c : fake->Calls(u"open"_s))
            QCOMPARE(c.A, 0);
    }

private Q_SLOTS:
    void init()
    {
        // A fresh fake for each test. make() is left to each test so it can set chips or failures
        // first.
        fake = std::make_shared<TFakeFtdiLibrary>();
        detects.clear();
        scans.clear();
    }
    void cleanup() { ft.reset(); }

    void noChipFirstScanBySecondTimer();
    void listFailureIsNoSuccess();
    void twoChipsEntryZeroActive();
    void activeQueries();
    void portArrivalFound();
    void nonFtdiPortArrival();
    void portArrivalDuringScan();
    void chipWithoutSerialRepeats();
    void chipWithoutPortEndsTheList();
    void boundAt21Chips();
    void inactiveDoesNotScan();
    void pinOperationWaitsForScan();
    void destroyedDuringScan();
};

void TestFt232rScan::noChipFirstScanBySecondTimer()
{
    make();
    // Waiting holds from construction until the first scan has run.
    QVERIFY(ft->Waiting());
    // The timer of construction starts the first scan.
    QTRY_COMPARE_WITH_TIMEOUT(detects.size(), 1, kWaitMs);
    QCOMPARE(detects.first().Count, 0);
    QVERIFY(detects.first().ActiveSerial.isEmpty());
    QVERIFY(!detects.first().InOut);
    QCOMPARE(ft->FListCount, 0);
    QVERIFY(!ft->Waiting());
    QVERIFY(ft->SeekPort().isEmpty());
    // After a scan that finds no chips, the component reports itself inactive and seeks no port.
    QVERIFY(!ft->Active());
}

void TestFt232rScan::listFailureIsNoSuccess()
{
    fake->SetListFails(true);
    make();
    QVERIFY(scanNow());
    // A failed listing ends the scan with false and never calls OnDetectUSB. The component keeps
    // waiting and seeks any port, "*".
    QCOMPARE(scans, QList<bool>{false});
    QVERIFY(detects.isEmpty());
    QVERIFY(ft->Waiting());
    QCOMPARE(ft->SeekPort(), u"*"_s);
}

void TestFt232rScan::twoChipsEntryZeroActive()
{
    fake->SetChips(
        {chip(u"A1"_s, u"/dev/ttyUSB0"_s, 0x12AB34CD), chip(u"B2"_s, u"/dev/ttyUSB1"_s)});
    make();
    QVERIFY(scanNow());
    QCOMPARE(detects.size(), 1);
    QCOMPARE(detects.first().Count, 2);
    QCOMPARE(ft->FActiveSerial, u"A1"_s);
    // Active is 0 for the active entry and 1 for the others; the first chip listed is made active.
    QCOMPARE(entry(0).Active, 0);
    QCOMPARE(entry(1).Active, 1);
    QCOMPARE(entry(0).ComPort, u"/dev/ttyUSB0"_s);
    QCOMPARE(entry(0).chip, u"FT232R"_s);
    QCOMPARE(entry(0).clkout, 0x0A);
    // The chip ID is printed as eight uppercase hex digits: 0x12AB34CD gives "12AB34CD", and the
    // default 0 gives "00000000".
    QCOMPARE(entry(0).FTChipID, u"12AB34CD"_s);
    QCOMPARE(entry(1).FTChipID, u"00000000"_s);

    // Choosing another chip swaps the two flags. A serial not in the list is refused and leaves
    // the choice unchanged.
    QVERIFY(ft->SetActiveSerial(u"B2"_s));
    QCOMPARE(entry(0).Active, 1);
    QCOMPARE(entry(1).Active, 0);
    QCOMPARE(ft->GetActiveComPort(), u"/dev/ttyUSB1"_s);
    QCOMPARE(ft->GetActiveIDX(), 1);
    QVERIFY(!ft->SetActiveSerial(u"C3"_s));
    QCOMPARE(ft->FActiveSerial, u"B2"_s);

    // A device change: the next scan makes entry 0 active again.
    ft->NodesChanged();
    QTRY_COMPARE_WITH_TIMEOUT(detects.size(), 2, kWaitMs);
    // A rescan does not keep the chosen chip; entry 0 is made active again.
    QCOMPARE(ft->FActiveSerial, u"A1"_s);
    QCOMPARE(ft->GetActiveIDX(), 0);
    verifyNoDetach();
}

void TestFt232rScan::activeQueries()
{
    fake->SetChips({chip(u"A1"_s, u"/dev/ttyUSB0"_s, 0x01020304)});
    make();
    QVERIFY(scanNow());
    QCOMPARE(ft->GetActiveComPort(), u"/dev/ttyUSB0"_s);
    QCOMPARE(ft->GetActiveChipType(), u"FT232R"_s);
    QCOMPARE(ft->GetActiveChipID(), u"01020304"_s);
    QCOMPARE(ft->GetActiveDescription(), u"FT232R USB UART"_s);
    // A serial that names no listed chip.
    ft->FActiveSerial = u"ghost"_s;
    // A serial that matches no entry gives the "COM?" placeholder and index -1. An empty serial
    // gives an empty port and location 0.
    QCOMPARE(ft->GetActiveComPort(), u"COM?"_s);
    QCOMPARE(ft->GetActiveIDX(), -1);
    QVERIFY(ft->GetActiveDescription().isEmpty());
    // No active chip at all.
    ft->FActiveSerial.clear();
    QVERIFY(ft->GetActiveComPort().isEmpty());
    QCOMPARE(ft->GetActiveLocation(), 0U);
}

void TestFt232rScan::portArrivalFound()
{
    make();
    QVERIFY(scanNow());
    QCOMPARE(detects.size(), 1);

    // The new chip list only counts once the scan caused by PortArrived reads it.
    fake->SetChips({chip(u"A1"_s, u"/dev/ttyUSB0"_s), chip(u"B2"_s, u"/dev/ttyUSB3"_s)});
    ft->PortArrived(u"/dev/ttyUSB3"_s);
    // The sought port is kept in upper case.
    QCOMPARE(ft->SeekPort(), u"/DEV/TTYUSB3"_s);
    QVERIFY(ft->Waiting());
    QTRY_COMPARE_WITH_TIMEOUT(detects.size(), 2, kWaitMs);
    // The scan that finds the sought port reports InOut true with the port as it was given. It
    // marks only the new chip's entry as just discovered and stops seeking.
    QVERIFY(detects.last().InOut);
    QCOMPARE(detects.last().NewPort, u"/dev/ttyUSB3"_s);
    QCOMPARE(detects.last().Count, 2);
    QCOMPARE(entry(0).JustDiscovered, 0);
    QCOMPARE(entry(1).JustDiscovered, 1);
    QVERIFY(!ft->SeekPortIn());
    verifyNoDetach();
}

void TestFt232rScan::nonFtdiPortArrival()
{
    fake->SetChips({chip(u"A1"_s, u"/dev/ttyUSB0"_s)});
    make();
    QVERIFY(scanNow());
    // Cleared so that scans holds only the scans that follow the arrival.
    scans.clear();
    ft->PortArrived(u"/dev/ttyACM0"_s);
    // The first scan misses the port and fails; the next one takes any port.
    QTRY_COMPARE_WITH_TIMEOUT(detects.size(), 2, kWaitMs);
    QCOMPARE(scans, (QList<bool>{false, true}));
    QVERIFY(detects.last().InOut);
    QCOMPARE(entry(0).JustDiscovered, 0);
    // After the second scan the component no longer waits, yet SeekPortIn reads true.
    QVERIFY(ft->SeekPortIn());
    QVERIFY(!ft->Waiting());
}

void TestFt232rScan::portArrivalDuringScan()
{
    fake->SetChips({chip(u"A1"_s, u"/dev/ttyUSB0"_s)});
    make();
    // The gate stops the fake inside its EEPROM read, holding the scan after it has listed the
    // chips. GateEntered turns true once the scan is there.
    fake->GateOn(u"eeprom"_s);
    ft->DetectFT232();
    QTRY_VERIFY_WITH_TIMEOUT(fake->GateEntered(), kWaitMs);
    // Changed while the scan is held, so that scan still sees only one chip.
    fake->SetChips({chip(u"A1"_s, u"/dev/ttyUSB0"_s), chip(u"B2"_s, u"/dev/ttyUSB1"_s)});
    ft->PortArrived(u"/dev/ttyUSB1"_s);
    fake->ReleaseGate();
    QTRY_COMPARE_WITH_TIMEOUT(detects.size(), 1, kWaitMs);
    // That scan began before the port came: the port is still sought.
    QCOMPARE(detects.first().Count, 1);
    QCOMPARE(ft->SeekPort(), u"/DEV/TTYUSB1"_s);
    QVERIFY(ft->Waiting());
    // The port still sought starts another scan, which sees both chips and ends the search.
    QTRY_COMPARE_WITH_TIMEOUT(detects.size(), 2, kWaitMs);
    QCOMPARE(detects.last().Count, 2);
    QCOMPARE(entry(1).JustDiscovered, 1);
    QVERIFY(!ft->SeekPortIn());
}

void TestFt232rScan::chipWithoutSerialRepeats()
{
    fake->SetChips({chip(QString(), u"/dev/ttyUSB0"_s)});
    make();
    QVERIFY(scanNow());
    // A chip with an empty serial sets the discovery error, selects no active chip and keeps the
    // component waiting.
    QVERIFY(ft->bDiscoverError);
    QVERIFY(ft->FActiveSerial.isEmpty());
    QVERIFY(ft->Waiting());
    // Repeated by the timer without any device change.
    QTRY_COMPARE_WITH_TIMEOUT(scans.size(), 2, kWaitMs);
    // Both scans fail, and neither reports a detection.
    QCOMPARE(scans, (QList<bool>{false, false}));
    QVERIFY(detects.isEmpty());
    // The chip answers with its serial at last.
    fake->SetChips({chip(u"A1"_s, u"/dev/ttyUSB0"_s)});
    // The next timer scan sees the serial, reports the chip and clears the error.
    QTRY_COMPARE_WITH_TIMEOUT(detects.size(), 1, kWaitMs);
    QVERIFY(!ft->bDiscoverError);
    QCOMPARE(ft->FActiveSerial, u"A1"_s);
}

void TestFt232rScan::chipWithoutPortEndsTheList()
{
    fake->SetChips({chip(u"A1"_s, QString()), chip(u"B2"_s, u"/dev/ttyUSB1"_s)});
    make();
    QVERIFY(scanNow());
    // A chip with no port fails the scan. FListCount still counts both chips, but entry 0 gets
    // Active 2 and port "COM?", and no chip becomes active.
    QCOMPARE(scans, QList<bool>{false});
    QCOMPARE(ft->FListCount, 2);
    QCOMPARE(entry(0).Active, 2);
    QCOMPARE(entry(0).ComPort, u"COM?"_s);
    // The second chip is not looked at in this scan.
    QVERIFY(entry(1).SerialNumber.isEmpty());
    QVERIFY(ft->FActiveSerial.isEmpty());
    // A1 is listed but cannot be selected after the failed scan.
    QVERIFY(!ft->SetActiveSerial(u"A1"_s));
    QVERIFY(ft->Waiting());
}

void TestFt232rScan::boundAt21Chips()
{
    QList<FakeChip> chips;
    // 25 chips, four more than the list holds.
    for (int i = 0; i < 25; ++i)
        chips.append(chip(u"S%1"_s.arg(i), u"/dev/ttyUSB%1"_s.arg(i)));
    fake->SetChips(chips);
    make();
    // Expected before the first scan, which emits it. failOnWarning afterwards makes any repeat
    // during the second scan, with the same 25 chips, fail the test.
    QTest::ignoreMessage(QtWarningMsg, "25 FTDI chips are attached; only the first 21 are listed");
    QVERIFY(scanNow());
    QTest::failOnWarning(QRegularExpression(u"FTDI chips are attached"_s));
    QVERIFY(scanNow());
    QCOMPARE(ft->FListCount, 21);
    // FChipsReported keeps the library's count, while FListCount and the detection count stop at
    // 21. The entries kept are the first 21 in order, S0 to S20.
    QCOMPARE(ft->FChipsReported, 25U);
    QCOMPARE(detects.last().Count, 21);
    QCOMPARE(entry(20).SerialNumber, u"S20"_s);
    QCOMPARE(ft->FActiveSerial, u"S0"_s);
}

void TestFt232rScan::inactiveDoesNotScan()
{
    make();
    ft->SetActive(false);
    // The checks follow at once without running the event loop, so only DetectFT232 itself is
    // tested for library calls.
    ft->DetectFT232();
    QVERIFY(!ft->Active());
    QVERIFY(fake->Calls().isEmpty());
}

void TestFt232rScan::pinOperationWaitsForScan()
{
    fake->SetChips({chip(u"A1"_s, u"/dev/ttyUSB0"_s), chip(u"B2"_s, u"/dev/ttyUSB1"_s)});
    make();
    fake->GateOn(u"eeprom"_s);
    ft->DetectFT232();
    QTRY_VERIFY_WITH_TIMEOUT(fake->GateEntered(), kWaitMs);
    // Runs from the event loop the waiting pin operation keeps going.
    bool pinsWaited = false;
    QTimer::singleShot(0, this, [&] {
        // Records whether a detach, the second call of a pin open, has happened yet, then releases
        // the gate so both sides can go on.
        pinsWaited = fake->Calls(u"detach"_s).isEmpty();
        fake->ReleaseGate();
    });
    ft->FActiveSerial = u"A1"_s;
    QVERIFY(ft->SetCbusPinVal(1, 1));
    fake->ReleaseGate();
    // pinsWaited can only be true if the queued call ran before any pin open, so this also shows
    // that SetCbusPinVal ran the event loop while it waited.
    QVERIFY(pinsWaited);
    // Every call of the scan came before the pin operation's open.
    const QStringList ops = fake->Ops();
    // The pin open is the call just before its detach; a positive index means the scan's calls
    // came first.
    const qsizetype pinOpen = ops.indexOf(u"detach"_s) - 1;
    QVERIFY(pinOpen > 0);
    QVERIFY(ops.lastIndexOf(u"chipid"_s) < pinOpen);
    QVERIFY(ops.lastIndexOf(u"eeprom"_s) < pinOpen);
    // The held scan still finishes and reports its chips.
    QTRY_COMPARE_WITH_TIMEOUT(detects.size(), 1, kWaitMs);
}

void TestFt232rScan::destroyedDuringScan()
{
    fake->SetChips({chip(u"A1"_s, u"/dev/ttyUSB0"_s)});
    make();
    fake->GateOn(u"eeprom"_s);
    ft->DetectFT232();
    QTRY_VERIFY_WITH_TIMEOUT(fake->GateEntered(), kWaitMs);
    // The scan is stuck in the chip: the component goes, the scan outlives it.
    QTest::ignoreMessage(QtWarningMsg, "a chip scan is still running; it is left to end by itself");
    // Destroying the component while its scan is held must not block; the warning is expected
    // before it.
    ft.reset();
    fake->ReleaseGate();
    // The thread lets go of the library once it has ended and been deleted.
    QTRY_COMPARE_WITH_TIMEOUT(fake.use_count(), 1L, kWaitMs);
    // No callback reached the destroyed component, and the fake has nothing open.
    QVERIFY(detects.isEmpty());
    QVERIFY(!fake->IsOpen());
}

QTEST_GUILESS_MAIN(TestFt232rScan)
#include "tst_ft232r_scan.moc"
