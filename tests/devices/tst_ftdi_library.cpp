/*
 * Tests TFtdiLibrary, which lists chips from udev. It is tried first with no devices, then over a
 * umockdev bed holding FTDI and other USB devices, and finally with TRvFT232a running on top of
 * it. The listing is checked field by field. The handle operations tried on a machine with no
 * reachable chip fail with InvalidHandle, while the component's scan still succeeds on what udev
 * lists.
 */
#include "devices/TFtdiLibrary.h"
#include "devices/TRvFT232a.h"

#include <QTest>
#include <umockdev.h>

using namespace Qt::StringLiterals;

// The real chip library: its udev listing over devices emulated by umockdev,
// and its failures on a machine without chips.
class TestFtdiLibrary : public QObject
{
    Q_OBJECT
private:
    UMockdevTestbed* bed = nullptr;

    // An FTDI chip as the kernel shows it: the USB device, its interface and,
    // with a port, the tty under it.
    QByteArray addChip(const char* name, const char* serial, const char* tty,
                       const char* bcd = "0600")
    {
        // The two calls differ only in the serial property. The property list ends at the first
        // null, so a null serial cannot be passed inside it. The chip without a serial also gets
        // devnum 8 instead of 7.
        gchar* usb =
            serial ? umockdev_testbed_add_device(bed, "usb", name, nullptr, "idVendor", "0403",
                                                 "idProduct", "6001", "bcdDevice", bcd, "serial",
                                                 serial, "product", "FT232R USB UART", "busnum",
                                                 "1", "devnum", "7", "speed", "12", nullptr,
                                                 "DEVTYPE", "usb_device", nullptr)
                   : umockdev_testbed_add_device(
                         bed, "usb", name, nullptr, "idVendor", "0403", "idProduct", "6001",
                         "bcdDevice", bcd, "product", "FT232R USB UART", "busnum", "1", "devnum",
                         "8", "speed", "12", nullptr, "DEVTYPE", "usb_device", nullptr);
        const QByteArray iface = QByteArray(name) + ":1.0";
        gchar* intf = umockdev_testbed_add_device(bed, "usb", iface.constData(), usb, nullptr,
                                                  "DEVTYPE", "usb_interface", nullptr);
        // Without a tty name the chip has no port.
        if (tty) {
            const QByteArray node = QByteArray("/dev/") + tty;
            g_free(umockdev_testbed_add_device(bed, "tty", tty, intf, nullptr, "DEVNAME",
                                               node.constData(), nullptr));
        }
        // Copied before the sysfs path string is freed.
        const QByteArray path(usb);
        g_free(intf);
        g_free(usb);
        return path;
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

    void noChips();
    void listFromUdev();
    void scanWithTheRealLibrary();
};

void TestFtdiLibrary::noChips()
{
    TFtdiLibrary lib;
    // Preset to 99 so the check proves the call writes 0 rather than leaving the count unchanged.
    quint32 count = 99;
    QCOMPARE(lib.CreateDeviceInfoList(count), FtStatus::Ok);
    QCOMPARE(count, 0U);
    QCOMPARE(lib.OpenBySerial(u"A1"_s, FtAccess::Pins), FtStatus::DeviceNotFound);
    QVERIFY(lib.ErrorText().contains(u"A1"_s));
    // Nothing open: every handle operation fails and says so.
    QCOMPARE(lib.Write(0x80), 0);
    QCOMPARE(lib.SetBitMode(0xFF, 0), FtStatus::InvalidHandle);
    QCOMPARE(lib.Close(), FtStatus::InvalidHandle);
    FtEeprom eeprom;
    QCOMPARE(lib.ReadEEPROM(eeprom), FtStatus::InvalidHandle);
    QCOMPARE(lib.GetNumChipIds(count), FtStatus::Ok);
    QCOMPARE(count, 0U);

    // The component on it: an empty list is a successful scan.
    TRvFT232a ft(std::make_shared<TFtdiLibrary>());
    ft.SetActive(true);
    int detected = -1;
    ft.OnDetectUSB = [&](TRvFT232a*, bool, TFTVorinDefListFlags&, int& n, QString&,
                         const QString&) { detected = n; };
    ft.DetectFT232();
    QTRY_COMPARE(detected, 0);
    // With no active chip the reset pulse fails.
    QVERIFY(!ft.ResetPulse(QString(), false, 0x80));
}

void TestFtdiLibrary::listFromUdev()
{
    addChip("1-2", "A900ABCD", "ttyUSB0");
    addChip("1-4.3", nullptr, nullptr);
    addChip("1-5", "FT2232", "ttyUSB1", "0700");
    // A device with another vendor ID is left out of the listing, which leaves three chips.
    g_free(umockdev_testbed_add_device(bed, "usb", "1-3", nullptr, "idVendor", "16c0", "idProduct",
                                       "05dc", "serial", "X", nullptr, "DEVTYPE", "usb_device",
                                       nullptr));

    const QList<TFtdiLibrary::UdevChip> chips = TFtdiLibrary::ListChips();
    // Chips keep the order they were added in: 1-2, 1-4.3, 1-5.
    QCOMPARE(chips.size(), 3);
    const FtDeviceInfo& a = chips.at(0).Info;
    QCOMPARE(a.SerialNumber, u"A900ABCD"_s);
    QCOMPARE(a.Description, u"FT232R USB UART"_s);
    QCOMPARE(a.Port, u"/dev/ttyUSB0"_s);
    QCOMPARE(a.DeviceType, FtDeviceType::R232);
    QCOMPARE(a.LocID, 0x12U);
    // ID joins idVendor 0403 and idProduct 6001 into 0x04036001.
    QCOMPARE(a.ID, 0x04036001U);
    QCOMPARE(chips.at(0).BusNumber, 1);
    QCOMPARE(chips.at(0).Address, 7);
    // A chip without a serial and without a tty.
    const FtDeviceInfo& b = chips.at(1).Info;
    QVERIFY(b.SerialNumber.isEmpty());
    QVERIFY(b.Port.isEmpty());
    QCOMPARE(b.LocID, 0x143U);
    // bcdDevice 0700 gives H2232 even though the product string reads FT232R USB UART.
    QCOMPARE(chips.at(2).Info.DeviceType, FtDeviceType::H2232);

    TFtdiLibrary lib;
    quint32 count = 0;
    // A library instance reports the same three chips through the device-list calls.
    QCOMPARE(lib.CreateDeviceInfoList(count), FtStatus::Ok);
    QCOMPARE(count, 3U);
    QList<FtDeviceInfo> list;
    QCOMPARE(lib.GetDeviceInfoList(list), FtStatus::Ok);
    QCOMPARE(list.at(2).Port, u"/dev/ttyUSB1"_s);
    // Only the FT232R family has a chip ID.
    QCOMPARE(lib.GetNumChipIds(count), FtStatus::Ok);
    // Two of the three chips count, the two with bcdDevice 0600.
    QCOMPARE(count, 2U);
}

void TestFtdiLibrary::scanWithTheRealLibrary()
{
    addChip("1-2", "A900ABCD", "ttyUSB0");
    TRvFT232a ft(std::make_shared<TFtdiLibrary>());
    ft.SetActive(true);
    QList<bool> scans;
    ft.OnScanEnd = [&](bool success) { scans.append(success); };
    ft.DetectFT232();
    QTRY_COMPARE(scans.size(), 1);
    // The scan succeeds on the udev listing alone.
    QCOMPARE(scans.first(), true);
    QCOMPARE(ft.FListCount, 1);
    QCOMPARE(ft.FActiveSerial, u"A900ABCD"_s);
    QCOMPARE(ft.GetActiveComPort(), u"/dev/ttyUSB0"_s);
    QCOMPARE(ft.GetActiveChipType(), u"FT232R"_s);
    // The chip itself cannot be reached here: no EEPROM, no chip ID.
    QCOMPARE(ft.FTVorinDefListFlags.at(0).clkout, -1);
    QVERIFY(ft.GetActiveChipID().isEmpty());
}

QTEST_GUILESS_MAIN(TestFtdiLibrary)
#include "tst_ftdi_library.moc"
