/*
 * Stands in for the FTDI library in tests. Each Do call checks and changes a small model of the
 * chips given to SetChips(), and logs itself as a FakeCall with a nanosecond timestamp so tests
 * can check which calls came in what order. All state sits behind FMutex, since a worker thread
 * may call in while the test inspects. At most one chip is open at a time, FOpen being its index
 * or -1, and pin operations need it opened with FtAccess::Pins. A gate lets a test stop a worker
 * inside one named call: GateOn(), wait for GateEntered(), then ReleaseGate().
 */
#include "TFakeFtdiLibrary.h"

#include <QStringList>

using namespace Qt::StringLiterals;

TFakeFtdiLibrary::TFakeFtdiLibrary()
{
    // Timestamps in record() count from here.
    FClock.start();
}

void TFakeFtdiLibrary::SetChips(const QList<FakeChip>& chips)
{
    std::unique_lock lock(FMutex);
    FChips = chips;
}

void TFakeFtdiLibrary::SetListFails(bool fails)
{
    std::unique_lock lock(FMutex);
    FListFails = fails;
}

QList<FakeCall> TFakeFtdiLibrary::Calls() const
{
    std::unique_lock lock(FMutex);
    // Returned as a copy, so the test can read it while calls go on.
    return FCalls;
}

QList<FakeCall> TFakeFtdiLibrary::Calls(const QString& op) const
{
    QList<FakeCall> out;
    // Filters a copy taken under the lock, so no lock is held while filtering.
    for (const FakeCall& c : Calls()) {
        if (c.Op == op)
            out.append(c);
    }
    return out;
}

QStringList TFakeFtdiLibrary::Ops() const
{
    QStringList ops;
    for (const FakeCall& c : Calls())
        ops.append(c.Op);
    return ops;
}

void TFakeFtdiLibrary::ClearCalls()
{
    std::unique_lock lock(FMutex);
    FCalls.clear();
}

void TFakeFtdiLibrary::GateOn(const QString& op)
{
    std::unique_lock lock(FMutex);
    // Resetting both flags makes each GateOn() stop one more call.
    FGateOp = op;
    FGateEntered = false;
    FGateReleased = false;
}

bool TFakeFtdiLibrary::GateEntered() const
{
    std::unique_lock lock(FMutex);
    return FGateEntered;
}

void TFakeFtdiLibrary::ReleaseGate()
{
    std::unique_lock lock(FMutex);
    FGateReleased = true;
    // Wakes a call waiting in gate(). If this comes before the call arrives, that call passes
    // without stopping.
    FGateChanged.notify_all();
}

bool TFakeFtdiLibrary::IsOpen() const
{
    std::unique_lock lock(FMutex);
    return FOpen >= 0;
}

// Called with FMutex held.
void TFakeFtdiLibrary::record(const QString& op, const QString& serial, int a, int b)
{
    FCalls.append(FakeCall{FClock.nsecsElapsed(), op, serial, a, b});
}

// Waits inside the call, with the fake's own mutex let go, when `op` is gated.
void TFakeFtdiLibrary::gate(std::unique_lock<std::mutex>& lock, const QString& op)
{
    // Only the first matching call after GateOn() waits; later ones pass because FGateEntered
    // stays true.
    if (FGateOp != op || FGateEntered)
        return;
    FGateEntered = true;
    // The wait releases FMutex, so the test can poll GateEntered() and call ReleaseGate()
    // meanwhile.
    FGateChanged.wait(lock, [this] { return FGateReleased; });
}

int TFakeFtdiLibrary::fail(int status, const QString& text)
{
    // Kept for DoErrorText(); callers hold FMutex.
    FError = text;
    return status;
}

int TFakeFtdiLibrary::pinsStatus(const char* what)
{
    if (FOpen >= 0 && FAccess == FtAccess::Pins)
        return FtStatus::Ok;
    // A chip open in another access mode gives NotSupported; no open chip gives InvalidHandle.
    return fail(FOpen >= 0 ? FtStatus::NotSupported : FtStatus::InvalidHandle,
                QString::fromLatin1(what) + u": no chip open for pin work"_s);
}

int TFakeFtdiLibrary::closeLocked()
{
    // With no chip open, value(-1) gives a default chip, so the serial is empty.
    const QString serial = FChips.value(FOpen).Serial;
    // Logged before the check, so even a failing close appears in the calls.
    record(u"close"_s, serial);
    if (FOpen < 0)
        return fail(FtStatus::InvalidHandle, u"close: no chip is open"_s);
    // Opening for pin access logged a detach, so closing logs the matching reattach.
    if (FAccess == FtAccess::Pins)
        record(u"reattach"_s, serial);
    // The chip keeps its pin modes, as hardware does.
    FOpen = -1;
    return FtStatus::Ok;
}

int TFakeFtdiLibrary::DoOpenBySerial(const QByteArray& serial, FtAccess access)
{
    std::unique_lock lock(FMutex);
    // As the real library: a handle left open is closed first.
    if (FOpen >= 0)
        closeLocked();
    const QString text = QString::fromLatin1(serial);
    record(u"open"_s, text, access == FtAccess::Pins ? 1 : 0);
    // The gate comes after the log entry, so a test sees the open before the call stops.
    gate(lock, u"open"_s);
    for (qsizetype i = 0; i < FChips.size(); ++i) {
        // Chips without a serial never match; the first match wins.
        if (FChips.at(i).Serial.isEmpty() || FChips.at(i).Serial.toLatin1() != serial)
            continue;
        // The earlier handle is already closed, so a failed open leaves nothing open.
        if (FChips.at(i).OpenFails)
            return fail(FtStatus::DeviceNotOpened, u"cannot open the chip "_s + text);
        FOpen = static_cast<int>(i);
        FAccess = access;
        if (access == FtAccess::Pins)
            record(u"detach"_s, text);
        return FtStatus::Ok;
    }
    return fail(FtStatus::DeviceNotFound, u"no FTDI chip with serial "_s + text);
}

int TFakeFtdiLibrary::DoClose()
{
    std::unique_lock lock(FMutex);
    return closeLocked();
}

int TFakeFtdiLibrary::DoWrite(quint8 byte)
{
    std::unique_lock lock(FMutex);
    // Returns the byte count, 1 or 0, not a status; the log keeps the byte and that count.
    const int written = pinsStatus("write") == FtStatus::Ok ? 1 : 0;
    record(u"write"_s, {}, byte, written);
    if (written)
        FData = byte;
    return written;
}

int TFakeFtdiLibrary::DoResetDevice()
{
    std::unique_lock lock(FMutex);
    record(u"resetdevice"_s);
    return pinsStatus("reset device");
}

int TFakeFtdiLibrary::DoResetPort()
{
    std::unique_lock lock(FMutex);
    record(u"resetport"_s);
    return pinsStatus("reset port");
}

int TFakeFtdiLibrary::DoGetQueueStatus(quint32& bytesWaiting)
{
    std::unique_lock lock(FMutex);
    record(u"queue"_s);
    // Zero whether or not the call succeeds.
    bytesWaiting = 0;
    return pinsStatus("queue status");
}

int TFakeFtdiLibrary::DoCreateDeviceInfoList(quint32& count)
{
    std::unique_lock lock(FMutex);
    record(u"list"_s);
    gate(lock, u"list"_s);
    count = 0;
    if (FListFails)
        return fail(FtStatus::IoError, u"the device list cannot be read"_s);
    // Snapshot read by DoGetDeviceInfoList(), so chips set later show only after the next list
    // call. A failed list keeps the older snapshot.
    FListed = FChips;
    count = static_cast<quint32>(FListed.size());
    return FtStatus::Ok;
}

int TFakeFtdiLibrary::DoGetDeviceInfoList(QList<FtDeviceInfo>& list)
{
    std::unique_lock lock(FMutex);
    list.clear();
    for (const FakeChip& c : std::as_const(FListed)) {
        FtDeviceInfo info;
        info.DeviceType = c.DeviceType;
        info.LocID = c.LocID;
        info.ID = 0x04036001;
        info.SerialNumber = c.Serial;
        info.Description = c.Description;
        info.Port = c.Port;
        list.append(info);
    }
    return FtStatus::Ok;
}

int TFakeFtdiLibrary::DoReadEEPROM(FtEeprom& eeprom)
{
    std::unique_lock lock(FMutex);
    // Logged before the check, with an empty serial when nothing is open.
    record(u"eeprom"_s, FChips.value(FOpen).Serial);
    gate(lock, u"eeprom"_s);
    if (FOpen < 0)
        return fail(FtStatus::InvalidHandle, u"read EEPROM: no chip is open"_s);
    const FakeChip& c = FChips.at(FOpen);
    eeprom.Cbus0 = c.Cbus0;
    eeprom.Description = c.Description;
    eeprom.SerialNumber = c.Serial;
    return FtStatus::Ok;
}

int TFakeFtdiLibrary::DoSetLatencyTimer(quint8 milliseconds)
{
    std::unique_lock lock(FMutex);
    record(u"latency"_s, {}, milliseconds);
    return pinsStatus("set latency");
}

int TFakeFtdiLibrary::DoGetBitMode(quint8& pins)
{
    std::unique_lock lock(FMutex);
    record(u"getbitmode"_s);
    pins = 0;
    if (const int status = pinsStatus("get bit mode"); status != FtStatus::Ok)
        return status;
    if (FMode == IFtdiLibrary::ModeCbus) {
        // Outputs read back their level; inputs are pulled up.
        const quint8 outputs = FMask >> 4;
        pins = static_cast<quint8>(((FMask & outputs) | (~outputs & 0x0F)) & 0x0F);
    } else {
        // In other modes, the last byte written reads back.
        pins = FData;
    }
    return FtStatus::Ok;
}

int TFakeFtdiLibrary::DoSetBitMode(quint8 mask, quint8 mode)
{
    std::unique_lock lock(FMutex);
    record(u"setbitmode"_s, FChips.value(FOpen).Serial, mask, mode);
    gate(lock, u"setbitmode"_s);
    if (const int status = pinsStatus("set bit mode"); status != FtStatus::Ok)
        return status;
    // Stored only after the status check passes, so a failed call keeps the previous mode and
    // mask.
    FMode = mode;
    FMask = mask;
    return FtStatus::Ok;
}

int TFakeFtdiLibrary::DoGetNumChipIds(quint32& count)
{
    std::unique_lock lock(FMutex);
    record(u"chipids"_s);
    // Counts every chip that was set, open or not.
    count = static_cast<quint32>(FChips.size());
    return FtStatus::Ok;
}

int TFakeFtdiLibrary::DoGetChipIdSerial(quint32 index, QString& serial)
{
    std::unique_lock lock(FMutex);
    record(u"chipidserial"_s, {}, static_cast<int>(index));
    if (index >= static_cast<quint32>(FChips.size()))
        return fail(FtStatus::InvalidParameter, u"no chip at this index"_s);
    serial = FChips.at(index).Serial;
    return FtStatus::Ok;
}

int TFakeFtdiLibrary::DoGetChipId(quint32 index, quint32& chipId)
{
    std::unique_lock lock(FMutex);
    record(u"chipid"_s, {}, static_cast<int>(index));
    // An index out of range and a chip without a chip ID both fail with IoError.
    if (index >= static_cast<quint32>(FChips.size()) || !FChips.at(index).HasChipId)
        return fail(FtStatus::IoError, u"no chip ID"_s);
    chipId = FChips.at(index).ChipId;
    return FtStatus::Ok;
}

QString TFakeFtdiLibrary::DoErrorText()
{
    std::unique_lock lock(FMutex);
    return FError;
}
