#pragma once

#include "devices/IFtdiLibrary.h"
#include "devices/TRFTVorinDefListFlags.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class TRvFT232aCheckThread;

// Keeps the list of attached FTDI chips, picks the active one and drives its
// pins. Scans run on a worker thread a second after a device change (or at
// once through DetectFT232) and are repeated every second until every chip has
// a serial number and a port. All chip work goes through one IFtdiLibrary,
// whose lock keeps a scan and the pin operations apart.
class TRvFT232a : public QObject
{
    Q_OBJECT
public:
    using TOnUsbDetect =
        std::function<void(TRvFT232a* Sender, bool InOut, TFTVorinDefListFlags& VorinFTList,
                           int& DevCount, QString& ActiveSerial, const QString& NewPort)>;
    using TOnChangeChip =
        std::function<void(TRvFT232a* Sender, int ActiveIdx, const QString& ActiveSerial)>;

    // The process's chip library.
    explicit TRvFT232a(QObject* owner = nullptr);
    // Another chip library (a fake in tests).
    TRvFT232a(std::shared_ptr<IFtdiLibrary> library, QObject* owner = nullptr);
    ~TRvFT232a() override;

    // Whether scans may run.
    void SetActive(bool active);
    // Whether a scan thread exists right now.
    bool Active() const { return FRvFT232aCheckThread != nullptr; }

    // After every successful scan.
    TOnUsbDetect OnDetectUSB;
    // Only through DoOnChangeChip.
    TOnChangeChip OnChangeChip;
    // After every scan, successful or not.
    std::function<void(bool success)> OnScanEnd;

    // Display settings, kept for the owner.
    bool InfoShort = true;
    bool DetailedInfo = false;
    bool DetailedInfoEnabled = false;

    // Device-change input. A serial port arrived (its device path): the next
    // scan looks for it.
    void PortArrived(const QString& name);
    // Anything on USB changed.
    void NodesChanged();

    // Starts a scan now.
    void DetectFT232();
    bool SetActiveSerial(const QString& aSerial);
    QString GetActiveComPort() const;
    QString GetActiveDescription() const;
    QString GetActiveChipType() const;
    QString GetActiveChipID() const;
    quint32 GetActiveLocation() const;
    int GetActiveIDX() const;
    void DoOnChangeChip(int ActIDX, const QString& ActSerial);

    // The last scan's outcome, read on the main thread.
    QString FActiveSerial;
    int FListCount = 0;
    TFTVorinDefListFlags FTVorinDefListFlags;
    bool bDiscoverError = false;
    // Chips the library reported in the last scan, before the list bound.
    quint32 FChipsReported = 0;

    // Seek state.
    QString SeekPort() const { return FSeekPort; }
    bool SeekPortIn() const { return FSeekPortIn; }
    bool Waiting() const { return FConnectTimer.isActive(); }

    // Pin control: they act on the active chip unless a serial is given.
    bool OpenPortBySerial(const QString& aSerial);
    bool Init_ControllerBySerial(const QString& aSerial);
    void CloseUsbPort();
    void BitBangON(quint8 ft232_dir, quint8 ft232_val);
    void BitBangWrite(quint8 val);
    quint8 BitBangRead();
    void BitBangOFF();
    // False when the chip could not be driven.
    bool SetCbusPinVal(quint8 pin, quint8 val);
    quint8 GetCbusVal();
    // False when nothing was pulsed (no chip, or the library failed).
    bool ResetPulse(const QString& aSerial, bool onepulse, quint8 ChosenResetLine);
    // The library's text for the latest failed pin operation.
    QString LastErrorText() const { return FLastError; }

    IFtdiLibrary& Library() { return *FLibrary; }

private:
    class LayerLock;

    void onTimer();
    void scanEnded(TRvFT232aCheckThread* thread);
    bool check(int status);
    // The chip stays open after the operation: keep the scan away until closed.
    void holdOpen(bool open);
    int cbusDrive(const QString& serial, quint8 pin, quint8 level);
    int activeEntry() const;

    std::shared_ptr<IFtdiLibrary> FLibrary;
    TRvFT232aCheckThread* FRvFT232aCheckThread = nullptr;
    bool FActive = false;
    QString FNewPort;
    QTimer FConnectTimer;

    QString FSeekPort;
    bool FSeekPortOK = false;
    bool FSeekPortIn = false;
    bool FSeekPortBusy = false;
    bool FArrivalDuringScan = false;
    bool FWarnedTooMany = false;

    bool FBitBangMode = false;
    quint8 FCBusBitIO = 0;
    bool FHeldOpen = false;
    int FOpDepth = 0;
    QString FLastError;
};
