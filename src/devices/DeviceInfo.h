#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// One serial port as the port descriptions read it.
struct TRvComInfo
{
    QString sPort;    // device path, e.g. /dev/ttyUSB0
    int iPort = 0;    // trailing digits of sPort, -1 without any
    QString PortType; // the port's description, or "Bluetooth"
    QString VID;      // "VID_0403"
    QString PID;      // "PID_6001"
    QString Serial;
    QString Manufacturer;
    QString Chip; // "FT232R" or empty
};

// One removable volume.
struct TRvVolInfo
{
    QString DeviceID; // the partition's device name, e.g. sdb1
    qint64 FreeSpace = 0;
    QString FileSystem;
    qint64 Size = 0;
    QString VolName;
    QString VolSerial;
    QString FulName; // caption of the disk drive
    QString PNPDeviceID;
};

// One item of the plain port list, with the port's number beside the text.
struct TRvPortItem
{
    QString text;
    int number = 0;
};

// What the device-change handler is given. Tests build these directly.
struct TRvDeviceEvent
{
    enum class Kind
    {
        Port,
        Volume,
        UsbInterface
    };
    Kind kind = Kind::Port;
    bool arrival = true;
    // Port: the device path. Volume: the partition's device name (sdb1).
    // UsbInterface: "\\?\USB#VID_xxxx&PID_xxxx#<serial or sysfs name>#{class}".
    QString name;
};

// Class of USB device interfaces, the last part of an interface name.
inline constexpr char16_t kUsbInterfaceClass[] = u"{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
