/*
 * Runs one scan per thread. run waits for the library's lock, checking for interruption every 50
 * ms, then calls Scan, whose result replaces the one the constructor seeded. Scan reads the device
 * list and fills the copied list entry by entry with type, serial, port and, over a query open,
 * the EEPROM's CBUS0 code. It then matches chip IDs to serials and makes the first chip active
 * when every listed chip has a serial and a port.
 */
#include "devices/TRvFT232aCheckThread.h"

#include <QScopeGuard>

using namespace Qt::StringLiterals;

TRvFT232aCheckThread::TRvFT232aCheckThread(std::shared_ptr<IFtdiLibrary> library,
                                           TFT232ScanInput input)
    : FLibrary(std::move(library)), FInput(std::move(input))
{
    // Seeded from the input, so a thread interrupted before getting the lock still returns the
    // list unchanged, with Completed false.
    FResult.List = FInput.List;
    FResult.SeekPortOK = FInput.SeekPortOK;
}

void TRvFT232aCheckThread::run()
{
    QRecursiveMutex& lock = FLibrary->Lock();
    // Pin work of the main thread may hold the chips for a while.
    while (!lock.tryLock(50)) {
        if (isInterruptionRequested())
            return;
    }
    const auto unlock = qScopeGuard([&] { lock.unlock(); });
    // The stop test lets an interruption end the scan between chips, and that result has Completed
    // false.
    FResult = Scan(*FLibrary, FInput, [this] { return isInterruptionRequested(); });
}

TFT232ScanResult TRvFT232aCheckThread::Scan(IFtdiLibrary& library, const TFT232ScanInput& input,
                                            const std::function<bool()>& stop)
{
    TFT232ScanResult r;
    r.List = input.List;
    r.SeekPortOK = input.SeekPortOK;

    quint32 reported = 0;
    QList<FtDeviceInfo> devices;
    // A list that cannot be read is a failed scan, never "no chips".
    if (library.CreateDeviceInfoList(reported) != FtStatus::Ok ||
        library.GetDeviceInfoList(devices) != FtStatus::Ok)
        return r;
    r.ChipsReported = reported;
    // The list holds at most kFtMaxChips entries. For example, 25 reported and 25 read gives 21,
    // while ChipsReported stays 25 for the warning.
    const int count = static_cast<int>(
        std::min<qsizetype>({static_cast<qsizetype>(reported), devices.size(), kFtMaxChips}));
    r.ListCount = count;
    // Seeking any port counts as satisfied from the start.
    r.SeekPort = input.SeekPort == u"*"_s;
    bool allPorts = true;
    bool allSerials = true;

    for (int i = 0; i < count; ++i) {
        if (stop())
            return r;
        const FtDeviceInfo& dev = devices.at(i);
        TRFTVorinDefListFlags& e = r.List[static_cast<size_t>(i)];
        // Fields are reset each scan; the chip ID comes only from the ID pass below.
        e.Active = 1;
        e.JustDiscovered = 0;
        e.FTChipID.clear();
        e.DeviceType = dev.DeviceType;
        e.LocID = dev.LocID;
        e.SerialNumber = dev.SerialNumber;
        if (e.SerialNumber.trimmed().isEmpty()) {
            allSerials = false;
            r.DiscoverError = true;
        }
        e.chip = FtChipName(e.DeviceType);
        // Closes the previous chip's query open before this chip is opened.
        library.Close();
        // A query open: the chip's serial driver stays bound.
        const bool opened = !e.SerialNumber.trimmed().isEmpty() &&
                            library.OpenBySerial(e.SerialNumber, FtAccess::Query) == FtStatus::Ok;
        e.Description = dev.Description;
        e.ComPort = dev.Port.isEmpty() ? FtUnknownPort() : dev.Port;
        // The first chip whose upper-cased port equals the sought port satisfies the seek and is
        // marked just discovered.
        if (!r.SeekPort && e.ComPort.toUpper() == input.SeekPort) {
            r.SeekPort = true;
            r.SeekPortOK = true;
            e.Active = 1;
            e.JustDiscovered = 1;
        }
        // A chip without a port fails the seek, is marked 2 and ends the loop. Entries after it
        // keep their contents from the input list, though ListCount still counts them.
        if (e.ComPort == FtUnknownPort()) {
            r.SeekPort = false;
            r.SeekPortOK = false;
            e.Active = 2;
            allPorts = false;
            break;
        }
        // Only this chip's own EEPROM; a failed open leaves the entry as it was.
        FtEeprom eeprom;
        if (opened && library.ReadEEPROM(eeprom) == FtStatus::Ok)
            e.clkout = eeprom.Cbus0;
    }
    library.Close();

    quint32 ids = 0;
    if (library.GetNumChipIds(ids) == FtStatus::Ok) {
        // Each chip ID goes, as eight upper-case hex digits, to every listed entry with that
        // serial; 0xab12 gives "0000AB12". An index where either read fails is skipped.
        for (quint32 j = 0; j < ids; ++j) {
            QString serial;
            quint32 id = 0;
            if (library.GetChipIdSerial(j, serial) != FtStatus::Ok ||
                library.GetChipId(j, id) != FtStatus::Ok)
                continue;
            for (int k = 0; k < count; ++k) {
                TRFTVorinDefListFlags& e = r.List[static_cast<size_t>(k)];
                if (e.SerialNumber == serial)
                    e.FTChipID = QStringLiteral("%1").arg(id, 8, 16, QChar(u'0')).toUpper();
            }
        }
    }

    // The first entry becomes active only when no chip lacked a serial or a port.
    if (count > 0 && allPorts && allSerials) {
        r.List[0].Active = 0;
        r.ActiveSerial = r.List[0].SerialNumber;
    }
    r.Completed = true;
    return r;
}
