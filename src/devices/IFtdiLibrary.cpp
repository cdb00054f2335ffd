/*
 * Public face of the chip library. Each call takes the recursive lock and forwards to the matching
 * Do hook that a concrete library implements. Because the lock is recursive, a caller already
 * holding Lock() around a sequence of calls can make them without deadlocking.
 */
#include "devices/IFtdiLibrary.h"

#include <QMutexLocker>

QByteArray IFtdiLibrary::SerialBuffer(const QString& serial)
{
    QByteArray bytes;
    // A 60-character serial yields 49 bytes. Characters beyond Latin-1 keep only their low byte,
    // so U+0141 becomes 0x41.
    const qsizetype n = std::min<qsizetype>(serial.size(), 49);
    bytes.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        bytes.append(static_cast<char>(serial.at(i).unicode() & 0xFF));
    return bytes;
}

int IFtdiLibrary::OpenBySerial(const QString& serial, FtAccess access)
{
    const QMutexLocker lock(&FLock);
    return DoOpenBySerial(SerialBuffer(serial), access);
}

int IFtdiLibrary::Close()
{
    const QMutexLocker lock(&FLock);
    return DoClose();
}

int IFtdiLibrary::Write(quint8 byte)
{
    const QMutexLocker lock(&FLock);
    return DoWrite(byte);
}

int IFtdiLibrary::ResetDevice()
{
    const QMutexLocker lock(&FLock);
    return DoResetDevice();
}

int IFtdiLibrary::ResetPort()
{
    const QMutexLocker lock(&FLock);
    return DoResetPort();
}

int IFtdiLibrary::GetQueueStatus(quint32& bytesWaiting)
{
    const QMutexLocker lock(&FLock);
    return DoGetQueueStatus(bytesWaiting);
}

int IFtdiLibrary::CreateDeviceInfoList(quint32& count)
{
    const QMutexLocker lock(&FLock);
    return DoCreateDeviceInfoList(count);
}

int IFtdiLibrary::GetDeviceInfoList(QList<FtDeviceInfo>& list)
{
    const QMutexLocker lock(&FLock);
    return DoGetDeviceInfoList(list);
}

int IFtdiLibrary::ReadEEPROM(FtEeprom& eeprom)
{
    const QMutexLocker lock(&FLock);
    // The struct is reset before the hook runs. Fields the hook leaves untouched, such as Cbus0
    // when the pin function cannot be read, then hold their defaults rather than an earlier read's
    // values.
    eeprom = FtEeprom();
    return DoReadEEPROM(eeprom);
}

int IFtdiLibrary::SetLatencyTimer(quint8 milliseconds)
{
    const QMutexLocker lock(&FLock);
    return DoSetLatencyTimer(milliseconds);
}

int IFtdiLibrary::GetBitMode(quint8& pins)
{
    const QMutexLocker lock(&FLock);
    return DoGetBitMode(pins);
}

int IFtdiLibrary::SetBitMode(quint8 mask, quint8 mode)
{
    const QMutexLocker lock(&FLock);
    return DoSetBitMode(mask, mode);
}

int IFtdiLibrary::GetNumChipIds(quint32& count)
{
    const QMutexLocker lock(&FLock);
    return DoGetNumChipIds(count);
}

int IFtdiLibrary::GetChipIdSerial(quint32 index, QString& serial)
{
    const QMutexLocker lock(&FLock);
    return DoGetChipIdSerial(index, serial);
}

int IFtdiLibrary::GetChipId(quint32 index, quint32& chipId)
{
    const QMutexLocker lock(&FLock);
    return DoGetChipId(index, chipId);
}

QString IFtdiLibrary::ErrorText()
{
    const QMutexLocker lock(&FLock);
    return DoErrorText();
}
