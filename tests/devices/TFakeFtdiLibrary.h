#pragma once

#include "devices/IFtdiLibrary.h"

#include <QElapsedTimer>
#include <condition_variable>
#include <mutex>

// A chip the fake library pretends is attached.
struct FakeChip
{
    QString Serial;
    QString Description = QStringLiteral("FT232R USB UART");
    QString Port; // empty: the chip has no tty
    quint32 DeviceType = FtDeviceType::R232;
    quint32 LocID = 0;
    int Cbus0 = 0x0A;
    quint32 ChipId = 0;
    bool HasChipId = true;
    bool OpenFails = false;
};

// One call the fake saw, with the time since the fake was made.
struct FakeCall
{
    qint64 Ns = 0;
    QString Op; // open detach close reattach write resetdevice resetport queue list
                // eeprom latency getbitmode setbitmode chipids chipidserial chipid
    QString Serial;
    int A = 0; // open: 1 for pin access; write: the byte; setbitmode: mask; latency: ms
    int B = 0; // setbitmode: mode; write: bytes written
};

// The chip library for tests: chips in memory, every call recorded. A pin open
// is recorded as "detach" and its close as "reattach", as the real library
// takes the kernel driver off and gives it back. Safe to call from any thread.
class TFakeFtdiLibrary final : public IFtdiLibrary
{
public:
    TFakeFtdiLibrary();

    void SetChips(const QList<FakeChip>& chips);
    void SetListFails(bool fails);

    QList<FakeCall> Calls() const;
    QList<FakeCall> Calls(const QString& op) const;
    QStringList Ops() const;
    void ClearCalls();

    // The next call of `op` waits inside the fake until ReleaseGate().
    void GateOn(const QString& op);
    bool GateEntered() const;
    void ReleaseGate();

    bool IsOpen() const;

protected:
    int DoOpenBySerial(const QByteArray& serial, FtAccess access) override;
    int DoClose() override;
    int DoWrite(quint8 byte) override;
    int DoResetDevice() override;
    int DoResetPort() override;
    int DoGetQueueStatus(quint32& bytesWaiting) override;
    int DoCreateDeviceInfoList(quint32& count) override;
    int DoGetDeviceInfoList(QList<FtDeviceInfo>& list) override;
    int DoReadEEPROM(FtEeprom& eeprom) override;
    int DoSetLatencyTimer(quint8 milliseconds) override;
    int DoGetBitMode(quint8& pins) override;
    int DoSetBitMode(quint8 mask, quint8 mode) override;
    int DoGetNumChipIds(quint32& count) override;
    int DoGetChipIdSerial(quint32 index, QString& serial) override;
    int DoGetChipId(quint32 index, quint32& chipId) override;
    QString DoErrorText() override;

private:
    void record(const QString& op, const QString& serial = {}, int a = 0, int b = 0);
    void gate(std::unique_lock<std::mutex>& lock, const QString& op);
    int fail(int status, const QString& text);
    int pinsStatus(const char* what);
    int closeLocked();

    // std types, which the thread checker sees through.
    mutable std::mutex FMutex;
    std::condition_variable FGateChanged;
    QElapsedTimer FClock;
    QList<FakeChip> FChips;
    QList<FakeChip> FListed;
    bool FListFails = false;
    QList<FakeCall> FCalls;
    QString FGateOp;
    bool FGateEntered = false;
    bool FGateReleased = false;

    int FOpen = -1; // index into FChips
    FtAccess FAccess = FtAccess::Query;
    quint8 FMode = 0;
    quint8 FMask = 0;
    quint8 FData = 0;
    QString FError;
};
