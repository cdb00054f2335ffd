/*
 * Runs the chip scans and pin operations of one component on a shared chip library. A one-second
 * timer, restarted by device-change input, starts a scan on a worker thread that works on copies
 * of the seek state and the list. The thread's finished signal brings the result back through
 * scanEnded, which copies it into the public fields, reports it, and then either stops the timer
 * or rearms it to retry. Each pin operation takes the library's recursive lock through LayerLock.
 * holdOpen takes that lock once more while a chip is left open, so a scan waits until the chip is
 * closed.
 */
#include "devices/TRvFT232a.h"

#include "base/Utils.h"
#include "devices/TFtdiLibrary.h"
#include "devices/TRvFT232aCheckThread.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {
Q_LOGGING_CATEGORY(lcFt232, "qlswav.ft232r")

constexpr int kScanIntervalMs = 1000;
// PortArrived keeps at most this many characters of a port name.
constexpr int kPortNameLimit = 101;
// Set by Init_ControllerBySerial, and only after a successful pins open.
constexpr quint8 kLatencyMs = 16;
constexpr int kPulsePhaseMs = 40;
// ResetPulse with onepulse set runs this many low/high cycles of kPulsePhaseMs each: 11 × 2 × 40 =
// 880 ms of waiting.
constexpr int kPulseCycles = 11;
// How long the destructor waits for a running scan before leaving the thread to end on its own.
constexpr int kDestroyWaitMs = 3000;

bool blank(const QString& text)
{
    // True for empty text and for text of white space only.
    return text.trimmed().isEmpty();
}
} // namespace

// Holds the library's lock for one pin operation. The main thread keeps its
// events running while a scan finishes, as every wait of it does. The
// operation's failure text is the first of its steps that failed.
class TRvFT232a::LayerLock
{
public:
    // The mutex reference is bound in the initializer list, so the wait below always locks the
    // same library lock that the destructor unlocks.
    explicit LayerLock(TRvFT232a& owner) : FOwner(owner), FMutex(owner.FLibrary->Lock())
    {
        // Only the outermost operation clears the failure text. A nested one, such as
        // Init_ControllerBySerial inside BitBangON, keeps the first failure.
        if (FOwner.FOpDepth++ == 0)
            FOwner.FLastError.clear();
        QCoreApplication* app = QCoreApplication::instance();
        // On the main thread the lock is polled every 5 ms with events served in between, so the
        // event loop keeps running while a scan holds it. Other threads simply block.
        if (app && QThread::currentThread() == app->thread()) {
            while (!FMutex.tryLock(5))
                QCoreApplication::processEvents();
        } else {
            FMutex.lock();
        }
    }
    ~LayerLock()
    {
        // The mutex is recursive, so nested LayerLocks and holdOpen's extra lock each need their
        // own unlock.
        --FOwner.FOpDepth;
        FMutex.unlock();
    }
    LayerLock(const LayerLock&) = delete;
    LayerLock& operator=(const LayerLock&) = delete;

private:
    TRvFT232a& FOwner;
    QRecursiveMutex& FMutex;
};

// The process-wide library means every component built this way shares one lock and one current
// chip.
TRvFT232a::TRvFT232a(QObject* owner) : TRvFT232a(ProcessFtdiLibrary(), owner) {}

TRvFT232a::TRvFT232a(std::shared_ptr<IFtdiLibrary> library, QObject* owner)
    : QObject(owner), FLibrary(std::move(library))
{
    // The timer runs from construction. Its first tick stops it, and while scanning is inactive
    // nothing rearms it until PortArrived or NodesChanged.
    FConnectTimer.setInterval(kScanIntervalMs);
    connect(&FConnectTimer, &QTimer::timeout, this, &TRvFT232a::onTimer);
    FConnectTimer.start();
    FSeekPortOK = false;
    // "*" asks the scan to accept any port.
    FSeekPort = u"*"_s;
}

TRvFT232a::~TRvFT232a()
{
    FConnectTimer.stop();
    // A chip left open and held is closed, and the extra lock is released, so a scan thread
    // waiting on the lock can go on.
    if (FHeldOpen) {
        FLibrary->Close();
        holdOpen(false);
    }
    if (TRvFT232aCheckThread* thread = std::exchange(FRvFT232aCheckThread, nullptr)) {
        // The end handler dies with this object; the thread deletes itself on the
        // main thread when it ends, even if that is after a slow chip lets go.
        thread->requestInterruption();
        if (!thread->wait(kDestroyWaitMs))
            qCWarning(lcFt232) << "a chip scan is still running; it is left to end by itself";
    }
}

void TRvFT232a::SetActive(bool active)
{
    FActive = active;
}

void TRvFT232a::PortArrived(const QString& name)
{
    // A 150-character name keeps its first 101 characters, and anything after an embedded NUL is
    // dropped as well.
    QString port = name.left(kPortNameLimit);
    if (const qsizetype nul = port.indexOf(QChar(u'\0')); nul >= 0)
        port.truncate(nul);
    // Upper-cased because the scan compares it with each chip's upper-cased port.
    FSeekPort = port.toUpper();
    FNewPort = port;
    FSeekPortIn = true;
    FSeekPortOK = false;
    // A scan already running looked for the earlier target, so scanEnded uses this flag to throw
    // away its found result.
    if (FSeekPortBusy)
        FArrivalDuringScan = true;
    // start() also restarts a running timer, so the scan comes a full second after the latest
    // event.
    FConnectTimer.start();
}

void TRvFT232a::NodesChanged()
{
    // A blank or unknown ("?") target becomes any port. A real pending port stays sought.
    if (blank(FSeekPort) || FSeekPort.contains(u'?'))
        FSeekPort = u"*"_s;
    FConnectTimer.start();
}

void TRvFT232a::onTimer()
{
    // While a scan runs, the timer keeps firing and each tick is skipped, which retries every
    // second.
    if (FSeekPortBusy)
        return;
    FConnectTimer.stop();
    DetectFT232();
}

void TRvFT232a::DetectFT232()
{
    // Called from onTimer, the timer is already stopped here and stays stopped.
    if (!FActive)
        return;
    // The previous thread has not been handed back yet, so this tries again on the next tick.
    if (FRvFT232aCheckThread) {
        FConnectTimer.start();
        return;
    }
    TFT232ScanInput input;
    input.SeekPort = FSeekPort;
    input.SeekPortOK = FSeekPortOK;
    // The thread gets copies, so the component's fields stay the main thread's alone during the
    // scan.
    input.List = FTVorinDefListFlags;
    auto* thread = new TRvFT232aCheckThread(FLibrary, std::move(input));
    FRvFT232aCheckThread = thread;
    FSeekPortBusy = true;
    FArrivalDuringScan = false;
    // The end handler first; the thread object goes once it has run, or on its
    // own when this component is gone.
    connect(thread, &QThread::finished, this, [this, thread] { scanEnded(thread); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void TRvFT232a::scanEnded(TRvFT232aCheckThread* thread)
{
    // A finished signal from a thread that is no longer current changes nothing.
    if (thread != FRvFT232aCheckThread)
        return;
    FRvFT232aCheckThread = nullptr;
    FSeekPortBusy = false;
    // Result is still valid here: deleteLater was connected after this handler, and its deletion
    // runs later from the event loop.
    const TFT232ScanResult& r = thread->Result();
    FTVorinDefListFlags = r.List;
    FListCount = r.ListCount;
    FActiveSerial = r.ActiveSerial;
    bDiscoverError = r.DiscoverError;
    FChipsReported = r.ChipsReported;
    // A port that arrived during the scan was not what the scan looked for.
    const bool arrived = std::exchange(FArrivalDuringScan, false);
    const bool seekPort = r.SeekPort;
    FSeekPortOK = arrived ? false : r.SeekPortOK;
    // Warned once per component, however many scans see too many chips.
    if (r.ChipsReported > static_cast<quint32>(kFtMaxChips) && !FWarnedTooMany) {
        FWarnedTooMany = true;
        qCWarning(lcFt232).nospace()
            << r.ChipsReported << " FTDI chips are attached; only the first " << kFtMaxChips
            << " are listed";
    }

    // Success needs a complete scan with no chip missing a serial. The seek must also be satisfied
    // now or have been before. For example, seeking "/DEV/TTYUSB1" and finding it sets
    // r.SeekPortOK, so the timer stops and FSeekPort empties.
    const bool success = r.Completed && (seekPort || FSeekPortOK) && !bDiscoverError;
    if (success) {
        // After an arrival during the scan, the timer keeps the restart from PortArrived and
        // FSeekPort keeps the new port.
        if (!arrived) {
            FConnectTimer.stop();
            FSeekPort.clear();
        }
        if (OnDetectUSB)
            OnDetectUSB(this, FSeekPortIn, FTVorinDefListFlags, FListCount, FActiveSerial,
                        FNewPort);
        // FSeekPortIn stays true until a scan finds the sought port, so every report until then
        // shows an arrival.
        if (FSeekPortOK)
            FSeekPortIn = false;
    } else {
        // On failure it retries in a second and looks for any port.
        FConnectTimer.start();
        FSeekPort = u"*"_s;
    }
    if (OnScanEnd)
        OnScanEnd(success);
}

bool TRvFT232a::SetActiveSerial(const QString& aSerial)
{
    // The first pass only checks that the serial is listed with a port, so an unknown serial
    // leaves every entry as it was. Entries marked 2 are never made active or reset.
    bool found = false;
    for (int i = 0; i < FListCount; ++i) {
        const TRFTVorinDefListFlags& e = FTVorinDefListFlags.at(static_cast<size_t>(i));
        if (e.Active != 2 && e.SerialNumber == aSerial)
            found = true;
    }
    if (!found)
        return false;
    for (int i = 0; i < FListCount; ++i) {
        TRFTVorinDefListFlags& e = FTVorinDefListFlags.at(static_cast<size_t>(i));
        if (e.Active != 2)
            e.Active = e.SerialNumber == aSerial ? 0 : 1;
    }
    FActiveSerial = aSerial;
    return true;
}

int TRvFT232a::activeEntry() const
{
    // The active entry is the first with Active 0 whose serial equals FActiveSerial; the result is
    // -1 when there is none.
    for (int i = 0; i < FListCount; ++i) {
        const TRFTVorinDefListFlags& e = FTVorinDefListFlags.at(static_cast<size_t>(i));
        if (e.Active == 0 && e.SerialNumber == FActiveSerial)
            return i;
    }
    return -1;
}

QString TRvFT232a::GetActiveComPort() const
{
    // No active serial gives empty text. An active serial missing from the list gives "COM?".
    if (blank(FActiveSerial))
        return {};
    const int i = activeEntry();
    return i < 0 ? FtUnknownPort() : FTVorinDefListFlags.at(static_cast<size_t>(i)).ComPort;
}

QString TRvFT232a::GetActiveDescription() const
{
    // This getter and the ones below give an empty value (0 for the location) both when there is
    // no active serial and when its entry is missing.
    const int i = blank(FActiveSerial) ? -1 : activeEntry();
    return i < 0 ? QString() : FTVorinDefListFlags.at(static_cast<size_t>(i)).Description;
}

QString TRvFT232a::GetActiveChipType() const
{
    const int i = blank(FActiveSerial) ? -1 : activeEntry();
    return i < 0 ? QString() : FTVorinDefListFlags.at(static_cast<size_t>(i)).chip;
}

QString TRvFT232a::GetActiveChipID() const
{
    const int i = blank(FActiveSerial) ? -1 : activeEntry();
    return i < 0 ? QString() : FTVorinDefListFlags.at(static_cast<size_t>(i)).FTChipID;
}

quint32 TRvFT232a::GetActiveLocation() const
{
    const int i = blank(FActiveSerial) ? -1 : activeEntry();
    return i < 0 ? 0 : FTVorinDefListFlags.at(static_cast<size_t>(i)).LocID;
}

int TRvFT232a::GetActiveIDX() const
{
    return blank(FActiveSerial) ? -1 : activeEntry();
}

void TRvFT232a::DoOnChangeChip(int ActIDX, const QString& ActSerial)
{
    if (OnChangeChip)
        OnChangeChip(this, ActIDX, ActSerial);
}

// ---- pin control ----

bool TRvFT232a::check(int status)
{
    if (status == FtStatus::Ok)
        return true;
    // FLastError keeps the first failure since the outermost LayerLock; later failures only return
    // false.
    if (!FLastError.isEmpty())
        return false;
    FLastError = FLibrary->ErrorText();
    // Some failures come with no library text, so the raw status number is given instead.
    if (FLastError.isEmpty())
        FLastError = u"chip library status "_s + QString::number(status);
    return false;
}

void TRvFT232a::holdOpen(bool open)
{
    // Repeated calls with the same value do nothing, so the hold is at most one extra lock. It is
    // taken on the calling thread and must be released on that thread.
    if (open == FHeldOpen)
        return;
    FHeldOpen = open;
    if (open)
        FLibrary->Lock().lock();
    else
        FLibrary->Lock().unlock();
}

bool TRvFT232a::OpenPortBySerial(const QString& aSerial)
{
    const LayerLock lock(*this);
    // Any chip already open is closed first.
    FLibrary->Close();
    const bool opened = check(FLibrary->OpenBySerial(aSerial, FtAccess::Pins));
    if (opened) {
        quint32 waiting = 0;
        // The queue count is read and dropped.
        FLibrary->GetQueueStatus(waiting);
    }
    // On success the chip stays open and the hold keeps scans away from it. On failure nothing is
    // held.
    holdOpen(opened);
    return opened;
}

bool TRvFT232a::Init_ControllerBySerial(const QString& aSerial)
{
    const LayerLock lock(*this);
    // A blank serial means the active chip.
    const bool opened =
        check(FLibrary->OpenBySerial(blank(aSerial) ? FActiveSerial : aSerial, FtAccess::Pins));
    holdOpen(opened);
    // The latency timer is set only after a successful open. The chip stays open and held even
    // when setting it fails.
    return opened && check(FLibrary->SetLatencyTimer(kLatencyMs));
}

void TRvFT232a::CloseUsbPort()
{
    const LayerLock lock(*this);
    FLibrary->Close();
    holdOpen(false);
}

void TRvFT232a::BitBangON(quint8 ft232_dir, quint8 ft232_val)
{
    if (blank(FActiveSerial))
        return;
    const LayerLock lock(*this);
    // Opens and holds the active chip. A failure there leaves its text as the operation's first
    // failure.
    if (!Init_ControllerBySerial(FActiveSerial))
        return;
    check(FLibrary->SetBitMode(ft232_dir, IFtdiLibrary::ModeBitBang));
    FLibrary->Write(ft232_val);
    FBitBangMode = true;
}

void TRvFT232a::BitBangWrite(quint8 val)
{
    // Writes, reads and BitBangOFF do nothing until BitBangON has set FBitBangMode.
    if (blank(FActiveSerial) || !FBitBangMode)
        return;
    const LayerLock lock(*this);
    FLibrary->Write(val);
}

quint8 TRvFT232a::BitBangRead()
{
    if (blank(FActiveSerial) || !FBitBangMode)
        return 0;
    const LayerLock lock(*this);
    quint8 pins = 0;
    // A failed read gives 0, the same value as all pins low.
    return check(FLibrary->GetBitMode(pins)) ? pins : 0;
}

void TRvFT232a::BitBangOFF()
{
    if (blank(FActiveSerial) || !FBitBangMode)
        return;
    const LayerLock lock(*this);
    // CBUS pin 1 goes low before bit-bang mode is left. The chip is then reset and closed,
    // reopened through Init_ControllerBySerial to set the latency timer, and closed again, and the
    // hold is dropped.
    cbusDrive(FActiveSerial, 1, 0);
    PumpDelay(10);
    FLibrary->SetBitMode(0xFF, IFtdiLibrary::ModeReset);
    FLibrary->Close();
    Init_ControllerBySerial(FActiveSerial);
    FLibrary->Close();
    holdOpen(false);
    FBitBangMode = false;
}

// Only this pin becomes an output; the other CBUS pins turn to inputs.
int TRvFT232a::cbusDrive(const QString& serial, quint8 pin, quint8 level)
{
    if (blank(serial))
        return FtStatus::DeviceNotFound;
    quint8 mask = 0;
    // The upper nibble is the direction and the lower the level: pin 1 high gives 0x22, and pin 1
    // low gives 0x20. A pin above 3 gives 0, which makes every CBUS pin an input.
    if (pin <= 3) {
        const auto bit = static_cast<quint8>(1U << pin);
        mask = static_cast<quint8>((bit << 4) | (level == 1 ? bit : 0));
    }
    return FLibrary->SetBitMode(mask, IFtdiLibrary::ModeCbus);
}

bool TRvFT232a::SetCbusPinVal(quint8 pin, quint8 val)
{
    const LayerLock lock(*this);
    // The pins are driven even when the open fails; that call then fails too.
    const bool opened = check(FLibrary->OpenBySerial(FActiveSerial, FtAccess::Pins));
    // FCBusBitIO holds inverted levels: a nonzero val clears the pin's bit and zero sets it. The
    // mask makes all four pins outputs, so FCBusBitIO 0 with pin 2 and val 0 gives 0xF4.
    if (pin <= 3) {
        const auto bit = static_cast<quint8>(1U << pin);
        if (val != 0)
            FCBusBitIO = static_cast<quint8>(FCBusBitIO & ~bit);
        else
            FCBusBitIO = static_cast<quint8>(FCBusBitIO | bit);
    }
    const bool driven = check(FLibrary->SetBitMode(static_cast<quint8>(0xF0 | (FCBusBitIO & 0x0F)),
                                                   IFtdiLibrary::ModeCbus));
    // Closed after driving, so no hold is left behind.
    FLibrary->Close();
    holdOpen(false);
    return opened && driven;
}

quint8 TRvFT232a::GetCbusVal()
{
    const LayerLock lock(*this);
    if (!check(FLibrary->OpenBySerial(FActiveSerial, FtAccess::Pins))) {
        holdOpen(false);
        return 0;
    }
    quint8 pins = 0;
    const quint8 value =
        check(FLibrary->GetBitMode(pins)) && !FActiveSerial.isEmpty() ? (pins & 0x0F) : 0;
    FLibrary->Close();
    holdOpen(false);
    return value;
}

bool TRvFT232a::ResetPulse(const QString& aSerial, bool onepulse, quint8 ChosenResetLine)
{
    // An empty serial means the active one. With neither, nothing is pulsed.
    const QString serial = aSerial.isEmpty() ? FActiveSerial : aSerial;
    if (serial.isEmpty())
        return false;
    // Held through the waits, so no scan steps in between the phases.
    const LayerLock lock(*this);
    // The resets act on whichever chip is open at this point, before it is closed.
    FLibrary->ResetDevice();
    FLibrary->ResetPort();
    FLibrary->Close();
    holdOpen(false);
    if (!check(FLibrary->OpenBySerial(serial, FtAccess::Pins)))
        return false;
    // On this failure the chip stays open, so the hold is taken and kept until a closing call.
    if (!check(FLibrary->SetBitMode(ChosenResetLine, IFtdiLibrary::ModeBitBang))) {
        holdOpen(true);
        return false;
    }
    if (onepulse) {
        for (int i = 0; i < kPulseCycles; ++i) {
            // Each phase writes the pins and drives CBUS pin 1 to match: first low, then the
            // chosen lines high.
            FLibrary->Write(0x00);
            cbusDrive(serial, 1, 0);
            PumpDelay(kPulsePhaseMs);
            FLibrary->Write(ChosenResetLine);
            cbusDrive(serial, 1, 1);
            PumpDelay(kPulsePhaseMs);
        }
    } else {
        // Without onepulse there is one low phase, then the lines go high with no wait after.
        FLibrary->Write(0x00);
        cbusDrive(serial, 1, 0);
        PumpDelay(kPulsePhaseMs);
        FLibrary->Write(ChosenResetLine);
    }
    // Leaves the pin mode and closes. No hold is kept, since the open above did not take one.
    FLibrary->SetBitMode(0xFF, IFtdiLibrary::ModeReset);
    FLibrary->Close();
    return true;
}
