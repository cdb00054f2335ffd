#pragma once

#include "devices/IFtdiLibrary.h"

#include <memory>

struct ftdi_context;
struct libusb_device_handle;

// The chip library on libftdi1 and libusb-1.0. The device list, with each
// chip's serial, description, location and tty, comes from udev and costs no
// USB traffic; only the EEPROM, the chip ID and the pin work talk to a chip.
// A query open reads through vendor control requests, which need no claimed
// interface, so the kernel's serial driver keeps the chip; a pin open detaches
// it and the close gives it back.
class TFtdiLibrary final : public IFtdiLibrary
{
public:
    TFtdiLibrary();
    ~TFtdiLibrary() override;

    // One chip as udev describes it.
    struct UdevChip
    {
        FtDeviceInfo Info;
        int BusNumber = -1;
        int Address = -1;
    };
    // The FTDI chips udev knows right now, in udev's order.
    static QList<UdevChip> ListChips();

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
    int fail(int status, const QString& text);
    int ftdiFail(int status, const QString& what);
    // The pin session must be open for an operation that changes the chip.
    int pinsStatus(const char* what);
    ftdi_context* context(std::unique_ptr<ftdi_context, void (*)(ftdi_context*)>& slot);
    // Opens the chip for control requests only; the kernel driver stays bound.
    int openQuery(ftdi_context* ctx, const UdevChip& chip);

    std::unique_ptr<ftdi_context, void (*)(ftdi_context*)> FCtx;
    std::unique_ptr<ftdi_context, void (*)(ftdi_context*)> FIdCtx;
    bool FOpen = false;
    FtAccess FAccess = FtAccess::Query;
    QList<UdevChip> FList;
    QList<UdevChip> FIdList;
    QString FError;
};

// The process's chip library: one current handle and one lock for every user
// in the process. Made on first use, freed when nobody holds it.
std::shared_ptr<IFtdiLibrary> ProcessFtdiLibrary();
