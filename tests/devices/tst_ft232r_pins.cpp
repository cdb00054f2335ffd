/*
 * Drives the FT232R component TRvFT232a against the fake chip library and checks the exact order
 * and timing of the library calls its pin operations make. init builds a fake holding one chip,
 * A1, and sets that serial as active directly. trace turns the fake's call record into short
 * strings that are compared with expected lists. The tests cover CBUS pin levels, the reset pulse,
 * bit-bang mode, serial encoding, and the open/close lifecycle with its lock.
 */
#include "TFakeFtdiLibrary.h"
#include "devices/TRvFT232a.h"

#include <QTest>
#include <thread>

using namespace Qt::StringLiterals;

// The pin operations of the FT232R component, on the fake chip library.
class TestFt232rPins : public QObject
{
    Q_OBJECT
private:
    // Shared with the component, so the test can read the calls the component made through it.
    std::shared_ptr<TFakeFtdiLibrary> fake;
    std::unique_ptr<TRvFT232a> ft;

    // Whole milliseconds between two recorded calls. The integer division truncates, so 40.9 ms
    // counts as 40.
    static qint64 ms(const FakeCall& from, const FakeCall& to)
    {
        return (to.Ns - from.Ns) / 1000000;
    }
    // The recorded calls as "op" or "op:A" for those whose argument matters.
    QStringList trace() const
    {
        QStringList out;
        for (const FakeCall& c : fake->Calls()) {
            // Numbers become two-digit lowercase hex with a leading zero. For example, setbitmode
            // with A 0xF2 and B 0x20 becomes "setbitmode:f2/20". An open becomes open-pins for a
            // nonzero A and open-query for zero.
            if (c.Op == u"setbitmode"_s)
                out.append(u"setbitmode:%1/%2"_s.arg(c.A, 2, 16, QChar(u'0'))
                               .arg(c.B, 2, 16, QChar(u'0')));
            else if (c.Op == u"write"_s)
                out.append(u"write:%1"_s.arg(c.A, 2, 16, QChar(u'0')));
            else if (c.Op == u"open"_s)
                out.append(c.A ? u"open-pins"_s : u"open-query"_s);
            else if (c.Op == u"latency"_s)
                out.append(u"latency:"_s + QString::number(c.A));
            else
                out.append(c.Op);
        }
        return out;
    }

private Q_SLOTS:
    void init()
    {
        fake = std::make_shared<TFakeFtdiLibrary>();
        fake->SetChips({FakeChip{.Serial = u"A1"_s, .Port = u"/dev/ttyUSB0"_s}});
        ft = std::make_unique<TRvFT232a>(fake);
        // Set directly so the pin operations have a target without running a scan.
        ft->FActiveSerial = u"A1"_s;
    }
    void cleanup() { ft.reset(); }

    void cbusLevelsKept_data();
    void cbusLevelsKept();
    void cbusWithoutActiveChip();
    void cbusReadBack();
    void resetSequenceOfTheFirmwarePage();
    void resetPulseElevenCycles();
    void resetPulseWithoutChip();
    void resetPulseOpenFails();
    void bitBang();
    void serialBuffer_data();
    void serialBuffer();
    void heldOpenUntilClosed();
};

// Traced for the first row: pins 0, 3, 1 and 2 are set high (low nibble 0xF), then pins 1 and 2
// are driven low, leaving 0x9. With the high nibble F this gives 0xF9. In the third row, pins 0
// and 2 give 0x5 and pin 4 is ignored, so the result is 0xF5.
void TestFt232rPins::cbusLevelsKept_data()
{
    // Pairs of (pin, val); val 1 drives the pin low, 0 high. Levels start low.
    QTest::addColumn<QList<int>>("calls");
    QTest::addColumn<int>("mask");
    QTest::newRow("1 and 2 low, 0 and 3 kept high")
        << QList<int>{0, 0, 3, 0, 1, 0, 2, 0, 1, 1, 2, 1} << 0xF9;
    QTest::newRow("1 and 2 low, 0 and 3 kept low") << QList<int>{1, 1, 2, 1} << 0xF0;
    QTest::newRow("pin 4 changes no level") << QList<int>{0, 0, 2, 0, 4, 1} << 0xF5;
    QTest::newRow("pin 7 changes no level") << QList<int>{1, 0, 7, 0} << 0xF2;
    QTest::newRow("any val but 0 drives low") << QList<int>{3, 0, 3, 5} << 0xF0;
}

void TestFt232rPins::cbusLevelsKept()
{
    QFETCH(QList<int>, calls);
    QFETCH(int, mask);
    // Steps through the list two entries at a time; the i + 1 bound drops a trailing unpaired
    // entry. Calls are cleared first, so the five-entry trace belongs to this pair alone.
    for (qsizetype i = 0; i + 1 < calls.size(); i += 2) {
        fake->ClearCalls();
        QVERIFY(ft->SetCbusPinVal(static_cast<quint8>(calls.at(i)),
                                  static_cast<quint8>(calls.at(i + 1))));
        // Every call opens for pin work, drives all four pins and gives the tty back.
        const QStringList ops = trace();
        QCOMPARE(ops.size(), 5);
        QCOMPARE(ops.first(), u"open-pins"_s);
        // The high nibble f and mode 20 are the same on every call; only the low nibble of levels
        // varies.
        QVERIFY(ops.at(2).startsWith(u"setbitmode:f"_s));
        QVERIFY(ops.at(2).endsWith(u"/20"_s));
        QCOMPARE(ops.mid(3), (QStringList{u"close"_s, u"reattach"_s}));
    }
    // Levels build up over the calls, so only the last bit-mode value is compared with mask.
    QCOMPARE(fake->Calls(u"setbitmode"_s).last().A, mask);
}

void TestFt232rPins::cbusWithoutActiveChip()
{
    ft->FActiveSerial.clear();
    QVERIFY(!ft->SetCbusPinVal(1, 1));
    // The bit-mode call still goes out and fails; nothing was opened.
    QCOMPARE(trace(), (QStringList{u"open-pins"_s, u"setbitmode:f0/20"_s, u"close"_s}));
    QVERIFY(!ft->LastErrorText().isEmpty());
    // The stored level is returned without a getbitmode query, and it stays 0 after the failed
    // call.
    QCOMPARE(ft->GetCbusVal(), quint8(0));
    QVERIFY(fake->Calls(u"getbitmode"_s).isEmpty());
}

void TestFt232rPins::cbusReadBack()
{
    QVERIFY(ft->SetCbusPinVal(0, 0));
    QVERIFY(ft->SetCbusPinVal(2, 0));
    // Pins 0 and 2 driven with val 0 are high, so bits 0 and 2 read back: 0x05.
    QCOMPARE(ft->GetCbusVal(), quint8(0x05));
    QVERIFY(!fake->IsOpen());
}

void TestFt232rPins::resetSequenceOfTheFirmwarePage()
{
    // Drives CBUS1 low, pulses the active chip with an empty serial, then releases CBUS1. The
    // release shows as the level nibble 2, which is pin 1 high.
    QVERIFY(ft->SetCbusPinVal(1, 1));
    QVERIFY(ft->ResetPulse(QString(), false, 0x80));
    QVERIFY(ft->SetCbusPinVal(1, 0));
    const QStringList expected = {
        u"open-pins"_s, u"detach"_s, u"setbitmode:f0/20"_s, u"close"_s, u"reattach"_s,
        // reset device and port act on the closed handle and fail quietly
        u"resetdevice"_s, u"resetport"_s, u"close"_s, u"open-pins"_s, u"detach"_s,
        u"setbitmode:80/01"_s, u"write:00"_s, u"setbitmode:20/20"_s, u"write:80"_s,
        u"setbitmode:ff/00"_s, u"close"_s, u"reattach"_s,
        //
        u"open-pins"_s, u"detach"_s, u"setbitmode:f2/20"_s, u"close"_s, u"reattach"_s};
    QCOMPARE(trace(), expected);
    // CBUS1 is held low for at least the 40 ms phase.
    const QList<FakeCall> calls = fake->Calls();
    // The trace has one entry per recorded call, so indices 12 and 13 select setbitmode:20/20 and
    // write:80 from Calls().
    QVERIFY(ms(calls.at(12), calls.at(13)) >= 40);
    QVERIFY(!fake->IsOpen());
}

void TestFt232rPins::resetPulseElevenCycles()
{
    // With the second argument true the pulse repeats: 11 low/high cycles make 22 CBUS bit-mode
    // calls and 22 writes.
    QVERIFY(ft->ResetPulse(u"A1"_s, true, 0x80));
    QList<FakeCall> cbus;
    for (const FakeCall& c : fake->Calls(u"setbitmode"_s)) {
        if (c.B == IFtdiLibrary::ModeCbus)
            cbus.append(c);
    }
    QCOMPARE(cbus.size(), 22);
    for (qsizetype i = 0; i < cbus.size(); ++i) {
        // Only CBUS1 is an output: low (0x20), then high (0x22).
        QCOMPARE(cbus.at(i).A, i % 2 == 0 ? 0x20 : 0x22);
        if (i + 1 < cbus.size())
            QVERIFY2(ms(cbus.at(i), cbus.at(i + 1)) >= 40, qPrintable(QString::number(i)));
    }
    // After the last cycle the bit mode is set back with value 0xFF, again at least 40 ms later.
    QCOMPARE(fake->Calls(u"setbitmode"_s).last().A, 0xFF);
    QVERIFY(ms(cbus.last(), fake->Calls(u"setbitmode"_s).last()) >= 40);
    QStringList writes;
    for (const FakeCall& c : fake->Calls(u"write"_s))
        writes.append(QString::number(c.A, 16));
    QCOMPARE(writes.size(), 22);
    // The writes alternate between 0 and 0x80, which matches the 0x80 passed to ResetPulse, one of
    // each per cycle.
    QCOMPARE(writes.count(u"0"_s), 11);
    QCOMPARE(writes.count(u"80"_s), 11);
    // The tty driver is given back at the very end.
    QCOMPARE(fake->Calls().last().Op, u"reattach"_s);
}

void TestFt232rPins::resetPulseWithoutChip()
{
    ft->FActiveSerial.clear();
    // With no serial given and none active, the pulse fails before any library call.
    QVERIFY(!ft->ResetPulse(QString(), true, 0x80));
    QVERIFY(fake->Calls().isEmpty());
}

void TestFt232rPins::resetPulseOpenFails()
{
    QVERIFY(!ft->ResetPulse(u"ZZ"_s, false, 0x80));
    // For an unknown serial, the resets and the close are still tried. The pin open then fails and
    // the sequence stops there.
    QCOMPARE(trace(), (QStringList{u"resetdevice"_s, u"resetport"_s, u"close"_s, u"open-pins"_s}));
    QVERIFY(ft->LastErrorText().contains(u"ZZ"_s));
}

void TestFt232rPins::bitBang()
{
    // Before BitBangON: nothing happens, and a read gives 0.
    ft->BitBangWrite(0x55);
    QCOMPARE(ft->BitBangRead(), quint8(0));
    ft->BitBangOFF();
    QVERIFY(fake->Calls().isEmpty());

    // 0xF0 becomes the bit-mode mask and 0x0F the first value written, after the latency is set to
    // 16.
    ft->BitBangON(0xF0, 0x0F);
    QCOMPARE(trace(), (QStringList{u"open-pins"_s, u"detach"_s, u"latency:16"_s,
                                   u"setbitmode:f0/01"_s, u"write:0f"_s}));
    QVERIFY(fake->IsOpen());
    ft->BitBangWrite(0x33);
    // The fake returns the last written value on a read.
    QCOMPARE(ft->BitBangRead(), quint8(0x33));

    fake->ClearCalls();
    ft->BitBangOFF();
    // Switching off passes through mode 20 and mode 00, closes and reattaches. It then opens once
    // more only to set latency 16 before closing again.
    QCOMPARE(trace(), (QStringList{u"setbitmode:20/20"_s, u"setbitmode:ff/00"_s, u"close"_s,
                                   u"reattach"_s, u"open-pins"_s, u"detach"_s, u"latency:16"_s,
                                   u"close"_s, u"reattach"_s}));
    QVERIFY(!fake->IsOpen());
    // Off again: reads give 0 without asking the chip.
    fake->ClearCalls();
    QCOMPARE(ft->BitBangRead(), quint8(0));
    QVERIFY(fake->Calls().isEmpty());
}

void TestFt232rPins::serialBuffer_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("short") << u"A1"_s << QByteArray("A1");
    // Longer serials are cut to 49 bytes.
    QTest::newRow("60 characters") << QString(60, u'x') << QByteArray(49, 'x');
    // Each character keeps only its low 8 bits: U+0141 becomes 0x41 and U+00E9 becomes 0xE9.
    QTest::newRow("low 8 bits") << u"\u0141\u00E9"_s << QByteArray("\x41\xE9");
}

void TestFt232rPins::serialBuffer()
{
    QFETCH(QString, serial);
    QFETCH(QByteArray, bytes);
    // The static encoder and the fake's OpenBySerial must agree: the serial the fake records is
    // the Latin-1 reading of the same bytes.
    QCOMPARE(IFtdiLibrary::SerialBuffer(serial), bytes);
    fake->OpenBySerial(serial, FtAccess::Query);
    QCOMPARE(fake->Calls(u"open"_s).last().Serial, QString::fromLatin1(bytes));
}

void TestFt232rPins::heldOpenUntilClosed()
{
    // An unknown serial fails to open and leaves nothing held.
    QVERIFY(!ft->OpenPortBySerial(u"nope"_s));
    // An empty serial succeeds here, with A1 active, and leaves the chip open.
    QVERIFY(ft->Init_ControllerBySerial(QString()));
    QVERIFY(fake->IsOpen());
    QVERIFY(ft->OpenPortBySerial(u"A1"_s));
    QVERIFY(fake->IsOpen());
    // Opening the port by serial ends with the fake's queue call.
    QVERIFY(trace().endsWith(u"queue"_s));
    ft->CloseUsbPort();
    QVERIFY(!fake->IsOpen());
    QCOMPARE(fake->Calls().last().Op, u"reattach"_s);
    // The lock is free again: another thread can take it at once.
    bool taken = false;
    std::thread other([&] {
        // tryLock does not wait, so a lock left held makes taken false rather than hanging the
        // test.
        taken = fake->Lock().tryLock();
        if (taken)
            fake->Lock().unlock();
    });
    other.join();
    QVERIFY(taken);
}

QTEST_GUILESS_MAIN(TestFt232rPins)
#include "tst_ft232r_pins.moc"
