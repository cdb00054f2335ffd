/*
 * Builds text records of emulated devices in the umockdev format, together with the sysfs paths
 * they occupy. usbDevice() writes the USB device record that each USB fixture ends with.
 * usbSerial() and stick() add the records below it, leaf first, and return paths in the same
 * child-first order. uart() builds a platform chain instead. usbasp(), ft232r() and cdcAcm() only
 * fix the IDs, names and drivers they pass on.
 */
#pragma once

// Emulated devices in the umockdev recording format. Each fixture lists its
// sysfs paths child first, the USB device last, as unplugging needs them.

#include <QString>
#include <QStringList>

struct DeviceFixture
{
    // Records are separated by blank lines, and each starts with its "P:" path.
    QString text;
    QStringList paths; // sysfs paths, child first

    // The last path is the top of the chain, the USB or platform device.
    QString top() const { return paths.last(); }
};

namespace fixture {

inline QString usbRoot(const QString& port)
{
    return QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb1/") + port;
}

inline QString usbDevice(const QString& port, const QString& vid, const QString& pid,
                         const QString& serial, const QString& product, const QString& manufacturer,
                         int devnum)
{
    // Example: vid "0403" with devnum 10 gives PRODUCT=403/..., the ID without leading zeros, and
    // node bus/usb/001/010, the number padded to three digits. The ID_ and id attributes keep the
    // text as passed.
    QString t =
        QStringLiteral("P: %1\nN: bus/usb/001/%2\nE: DEVNAME=/dev/bus/usb/001/%2\n"
                       "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: PRODUCT=%3/%4/100\n"
                       "E: ID_VENDOR_ID=%5\nE: ID_MODEL_ID=%6\n"
                       "A: idVendor=%5\nA: idProduct=%6\nA: product=%7\nA: manufacturer=%8\n"
                       "A: busnum=1\nA: devnum=%9\n")
            .arg(usbRoot(port), QString::number(devnum).rightJustified(3, u'0'),
                 QString::number(vid.toInt(nullptr, 16), 16),
                 QString::number(pid.toInt(nullptr, 16), 16), vid, pid, product, manufacturer,
                 QString::number(devnum));
    // Without a serial, both the serial attribute and ID_SERIAL_SHORT are left out.
    if (!serial.isEmpty())
        t += QStringLiteral("A: serial=%1\nE: ID_SERIAL_SHORT=%1\n").arg(serial);
    // The extra newline ends the record with a blank line.
    return t + u'\n';
}

inline DeviceFixture usbasp(const QString& port, const QString& serial, int devnum = 10)
{
    // A single record with a single path.
    return {usbDevice(port, QStringLiteral("16c0"), QStringLiteral("05dc"), serial,
                      QStringLiteral("USBasp"), QStringLiteral("Programmer Maker"), devnum),
            {QStringLiteral("/sys") + usbRoot(port)}};
}

// A USB serial adapter: device, interface, (usb-serial port,) tty.
inline DeviceFixture usbSerial(const QString& port, const QString& vid, const QString& pid,
                               const QString& serial, const QString& product, const QString& driver,
                               const QString& tty, int devnum, const QString& manufacturer)
{
    const QString dev = usbRoot(port);
    const QString intf = dev + u'/' + port + QStringLiteral(":1.0");
    // cdc_acm ttys hang straight off the interface; any other driver gets a usb-serial port node
    // in between.
    const bool usbSerialBus = driver != QStringLiteral("cdc_acm");
    const QString ttyParent = usbSerialBus ? intf + u'/' + tty : intf;
    // Example: port "1-2", tty "ttyUSB0" and ftdi_sio give .../1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0.
    const QString ttyPath = ttyParent + QStringLiteral("/tty/") + tty;
    QString t = QStringLiteral("P: %1\nN: %2\nE: DEVNAME=/dev/%2\nE: SUBSYSTEM=tty\n"
                               "E: DEVLINKS=/dev/serial/by-id/usb-%3_%4-if00-port0\n"
                               "E: ID_USB_DRIVER=%5\nA: dev=188:0\n\n")
                    .arg(ttyPath, tty, QString(product).replace(u' ', u'_'), serial, driver);
    if (usbSerialBus)
        t += QStringLiteral(
                 "P: %1\nE: SUBSYSTEM=usb-serial\nL: "
                 "driver=../../../../../../../bus/usb-serial/drivers/%2\nA: port_number=0\n\n")
                 .arg(ttyParent, driver);
    t +=
        QStringLiteral("P: %1\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\n"
                       "L: driver=../../../../../../bus/usb/drivers/%2\n\n")
            .arg(intf, driver);
    t += usbDevice(port, vid, pid, serial, product, manufacturer, devnum);
    // Paths run tty, usb-serial port (when present), interface, device: four for ftdi_sio, three
    // for cdc_acm.
    QStringList paths{QStringLiteral("/sys") + ttyPath};
    if (usbSerialBus)
        paths << QStringLiteral("/sys") + ttyParent;
    paths << QStringLiteral("/sys") + intf << QStringLiteral("/sys") + dev;
    return {t, paths};
}

inline DeviceFixture ft232r(const QString& port, const QString& serial, const QString& tty,
                            int devnum = 20)
{
    return usbSerial(port, QStringLiteral("0403"), QStringLiteral("6001"), serial,
                     QStringLiteral("FT232R USB UART"), QStringLiteral("ftdi_sio"), tty, devnum,
                     QStringLiteral("FTDI"));
}

inline DeviceFixture cdcAcm(const QString& port, const QString& serial, const QString& tty,
                            int devnum = 30)
{
    return usbSerial(port, QStringLiteral("2341"), QStringLiteral("0043"), serial,
                     QStringLiteral("CDC Serial"), QStringLiteral("cdc_acm"), tty, devnum,
                     QStringLiteral("Board Maker"));
}

// A UART on the main board: platform device with the 8250 driver.
inline DeviceFixture uart(const QString& tty)
{
    // No USB parts here: the tty sits under a platform device.
    const QString dev = QStringLiteral("/devices/platform/serial8250/") + tty;
    const QString ttyPath = dev + QStringLiteral("/tty/") + tty;
    return {QStringLiteral("P: %1\nN: %2\nE: DEVNAME=/dev/%2\nE: SUBSYSTEM=tty\nA: type=4\n\n"
                           "P: %3\nE: SUBSYSTEM=platform\nL: "
                           "driver=../../../../bus/platform/drivers/serial8250\n\n")
                .arg(ttyPath, tty, dev),
            {QStringLiteral("/sys") + ttyPath, QStringLiteral("/sys") + dev}};
}

// A USB stick: device, interface, SCSI device, disk and its partitions.
inline DeviceFixture stick(const QString& port, const QString& disk, const QString& serial,
                           int partitions, int host, int devnum = 40)
{
    const QString dev = usbRoot(port);
    const QString intf = dev + u'/' + port + QStringLiteral(":1.0");
    // host sets the SCSI host, target and device numbers alike; host 2 gives
    // host2/target2:0:0/2:0:0:0.
    const QString scsi = intf + QStringLiteral("/host%1/target%1:0:0/%1:0:0:0").arg(host);
    const QString blk = scsi + QStringLiteral("/block/") + disk;
    QString t;
    QStringList paths;
    // With zero partitions there are no partition records, and paths begin with the disk.
    for (int i = 1; i <= partitions; ++i) {
        const QString part = disk + QString::number(i);
        // Partition i gets label VOL<i>, partition number i and size 1000 times i.
        t += QStringLiteral("P: %1/%2\nN: %2\nE: DEVNAME=/dev/%2\nE: SUBSYSTEM=block\n"
                            "E: DEVTYPE=partition\nE: ID_BUS=usb\nE: ID_FS_TYPE=vfat\n"
                            "E: ID_FS_LABEL=VOL%3\nE: ID_FS_UUID=1A2B-3C4%3\nA: partition=%3\n"
                            "A: size=%4\n\n")
                 .arg(blk, part, QString::number(i), QString::number(1000 * i));
        // Prepending puts the highest partition first; 2 partitions of sdb give sdb2, then sdb1.
        paths.prepend(QStringLiteral("/sys") + blk + u'/' + part); // plugged in number order
    }
    t += QStringLiteral("P: %1\nN: %2\nE: DEVNAME=/dev/%2\nE: SUBSYSTEM=block\nE: DEVTYPE=disk\n"
                        "E: ID_BUS=usb\nA: removable=1\nA: size=8000\n\n")
             .arg(blk, disk);
    t += QStringLiteral("P: %1\nE: SUBSYSTEM=scsi\nE: DEVTYPE=scsi_device\nA: vendor=Stick%2\n"
                        "A: model=Flash\nA: rev=1.00\n\n")
             .arg(scsi, QString::number(host));
    t += QStringLiteral(
             "P: %1\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\n\n")
             .arg(intf);
    t += usbDevice(port, QStringLiteral("0951"), QStringLiteral("1666"), serial,
                   QStringLiteral("Flash Stick"), QStringLiteral("Stick Maker"), devnum);
    // After the partitions come the disk, SCSI device, interface and USB device.
    paths << QStringLiteral("/sys") + blk << QStringLiteral("/sys") + scsi
          << QStringLiteral("/sys") + intf << QStringLiteral("/sys") + dev;
    return {t, paths};
}

} // namespace fixture
