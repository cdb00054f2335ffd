#pragma once

#include <QByteArray>
#include <QList>
#include <QRecursiveMutex>
#include <QString>
#include <QtGlobal>

// Status of a chip-library operation: 0 is success, anything else a failure.
namespace FtStatus {
constexpr int Ok = 0;
constexpr int InvalidHandle = 1;
constexpr int DeviceNotFound = 2;
constexpr int DeviceNotOpened = 3;
constexpr int IoError = 4;
constexpr int InsufficientResources = 5;
constexpr int InvalidParameter = 6;
constexpr int EepromReadFailed = 11;
constexpr int NotSupported = 17;
constexpr int OtherError = 18;
} // namespace FtStatus

// The chip family codes of the device list (9 and up have no name).
namespace FtDeviceType {
constexpr quint32 BM = 0;
constexpr quint32 AM = 1;
constexpr quint32 Ax100 = 2;
constexpr quint32 Unknown = 3;
constexpr quint32 C2232 = 4;
constexpr quint32 R232 = 5;
constexpr quint32 H2232 = 6;
constexpr quint32 H4232 = 7;
constexpr quint32 H232 = 8;
constexpr quint32 XSeries = 9;
} // namespace FtDeviceType

// One chip of the device list.
struct FtDeviceInfo
{
    quint32 Flags = 0; // bit 1: high-speed
    quint32 DeviceType = FtDeviceType::Unknown;
    quint32 ID = 0; // vendor << 16 | product
    quint32 LocID = 0;
    QString SerialNumber;
    QString Description;
    QString Port; // the chip's tty device path; empty when it has none
};

// What a chip's EEPROM says.
struct FtEeprom
{
    int Cbus0 = -1; // function code of the CBUS0 pin
    QString Manufacturer;
    QString Description;
    QString SerialNumber;
};

// How a chip is opened. A query never detaches the kernel's serial driver, so
// the user's serial link survives it; it only allows the EEPROM and the chip ID
// to be read. Pin work detaches the driver and reattaches it on close.
enum class FtAccess
{
    Query,
    Pins
};

// The chip library: one current handle for every handle-based operation, the
// device list, and the chip IDs by index. Each public call is serialised on
// Lock(); a caller that needs several calls in a row holds Lock() around them.
class IFtdiLibrary
{
public:
    virtual ~IFtdiLibrary() = default;
    IFtdiLibrary(const IFtdiLibrary&) = delete;
    IFtdiLibrary& operator=(const IFtdiLibrary&) = delete;

    QRecursiveMutex& Lock() { return FLock; }

    // Opens by serial number (its first 49 characters, each as its low 8 bits);
    // on success the chip is current until the next open.
    int OpenBySerial(const QString& serial, FtAccess access);
    int Close();
    // The number of bytes written (not a status).
    int Write(quint8 byte);
    int ResetDevice();
    int ResetPort();
    int GetQueueStatus(quint32& bytesWaiting);
    int CreateDeviceInfoList(quint32& count);
    // The list made by the latest CreateDeviceInfoList.
    int GetDeviceInfoList(QList<FtDeviceInfo>& list);
    int ReadEEPROM(FtEeprom& eeprom);
    int SetLatencyTimer(quint8 milliseconds);
    int GetBitMode(quint8& pins);
    int SetBitMode(quint8 mask, quint8 mode);

    // Chip IDs; they need no open handle.
    int GetNumChipIds(quint32& count);
    int GetChipIdSerial(quint32 index, QString& serial);
    int GetChipId(quint32 index, quint32& chipId);

    // Text of the latest failure, for a person.
    QString ErrorText();

    // The serial-number bytes an open passes on.
    static QByteArray SerialBuffer(const QString& serial);

    static constexpr quint8 ModeReset = 0x00;
    static constexpr quint8 ModeBitBang = 0x01;
    static constexpr quint8 ModeCbus = 0x20;

protected:
    IFtdiLibrary() = default;

    virtual int DoOpenBySerial(const QByteArray& serial, FtAccess access) = 0;
    virtual int DoClose() = 0;
    virtual int DoWrite(quint8 byte) = 0;
    virtual int DoResetDevice() = 0;
    virtual int DoResetPort() = 0;
    virtual int DoGetQueueStatus(quint32& bytesWaiting) = 0;
    virtual int DoCreateDeviceInfoList(quint32& count) = 0;
    virtual int DoGetDeviceInfoList(QList<FtDeviceInfo>& list) = 0;
    virtual int DoReadEEPROM(FtEeprom& eeprom) = 0;
    virtual int DoSetLatencyTimer(quint8 milliseconds) = 0;
    virtual int DoGetBitMode(quint8& pins) = 0;
    virtual int DoSetBitMode(quint8 mask, quint8 mode) = 0;
    virtual int DoGetNumChipIds(quint32& count) = 0;
    virtual int DoGetChipIdSerial(quint32 index, QString& serial) = 0;
    virtual int DoGetChipId(quint32 index, quint32& chipId) = 0;
    virtual QString DoErrorText() = 0;

private:
    QRecursiveMutex FLock;
};
