/*
 * Implements the ft232r command: one synchronous scan of the attached FTDI chips through
 * TRvFT232a, then either a listing or a reset pulse on the active or named chip. scanOnce must run
 * first, because list, noteHidden and reset all read the scan's results in FListCount,
 * FTVorinDefListFlags, FChipsReported and FActiveSerial. The listing stops at the first chip
 * without a port, as the scan does, and noteHidden reports on stderr what was left out. Exit codes
 * 2 and 3 are this command's own, as its help text says.
 */
#include "base/Utils.h"
#include "cli/CliCommand.h"
#include "devices/TRvFT232a.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {
// Exit code when no chip was named or made active, or the named serial was not accepted.
constexpr int kNoSuchChip = 2;
// Exit code when the pin writes or the pulse fail, or the chip's port does not come back.
constexpr int kLibraryFailed = 3;
// How long a reset may take to give the chip's tty back.
constexpr int kPortBackMs = 5000;
// Passed as the last argument of ResetPulse.
constexpr quint8 kResetLine = 0x80;

const QString kUsage = u"usage: qls-wav-cli ft232r [--json] | ft232r reset [--serial S]"_s;

// Active 0 maps to "active", 2 to "no-port", and any other value to "present".
QString state(const TRFTVorinDefListFlags& e)
{
    switch (e.Active) {
    case 0:
        return u"active"_s;
    case 2:
        return u"no-port"_s;
    default:
        return u"present"_s;
    }
}

// The entries the scan looked at: a chip without a port ends the scan's walk.
int examined(const TRvFT232a& ft)
{
    // For example, with FListCount 4 and entry 1 having Active 2, this returns 2: the no-port chip
    // itself is counted, entries 2 and 3 are not.
    for (int i = 0; i < ft.FListCount; ++i) {
        if (ft.FTVorinDefListFlags.at(static_cast<size_t>(i)).Active == 2)
            return i + 1;
    }
    return ft.FListCount;
}

// One scan, done now; the component stays quiet afterwards.
void scanOnce(TRvFT232a& ft)
{
    // The scan ends through OnScanEnd, so the handler is installed before the scan starts and it
    // quits this local loop.
    QEventLoop loop;
    ft.OnScanEnd = [&](bool) { loop.quit(); };
    ft.SetActive(true);
    ft.DetectFT232();
    loop.exec();
    ft.SetActive(false);
    // Cleared because the handler refers to the local loop, which is gone once this function
    // returns.
    ft.OnScanEnd = nullptr;
}

void noteHidden(const TRvFT232a& ft)
{
    // More chips were reported than the list holds, so the extra ones never appear in the listing.
    if (ft.FChipsReported > static_cast<quint32>(ft.FListCount))
        Err(u"%1 chips are attached; only the first %2 are listed"_s.arg(ft.FChipsReported)
                .arg(ft.FListCount));
    const int shown = examined(ft);
    // For example, FListCount 5 with a no-port chip at index 2 gives shown 3, so "2 more chips are
    // not listed".
    if (shown < ft.FListCount)
        Err(u"%1 more chips are not listed: the chip without a port ends the scan"_s.arg(
            ft.FListCount - shown));
}

int list(TRvFT232a& ft, bool json)
{
    const int shown = examined(ft);
    if (json) {
        QJsonArray chips;
        for (int i = 0; i < shown; ++i) {
            const TRFTVorinDefListFlags& e = ft.FTVorinDefListFlags.at(static_cast<size_t>(i));
            QJsonObject o;
            o[u"serial"_s] = e.SerialNumber;
            o[u"description"_s] = e.Description;
            o[u"port"_s] = e.ComPort;
            o[u"chip"_s] = e.chip;
            o[u"chipId"_s] = e.FTChipID;
            // A negative clkout is written as JSON null, and as an empty field in the text form.
            o[u"cbus0"_s] = e.clkout < 0 ? QJsonValue() : QJsonValue(e.clkout);
            o[u"location"_s] = static_cast<qint64>(e.LocID);
            o[u"state"_s] = state(e);
            chips.append(o);
        }
        QJsonObject doc;
        doc[u"chips"_s] = chips;
        // The serial of the chip that reset would use; it can be empty.
        doc[u"active"_s] = ft.FActiveSerial;
        Out(QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Indented)).trimmed());
    } else {
        for (int i = 0; i < shown; ++i) {
            const TRFTVorinDefListFlags& e = ft.FTVorinDefListFlags.at(static_cast<size_t>(i));
            // The texts come from the chips themselves.
            const QStringList fields = {
                e.SerialNumber, e.Description, e.ComPort,
                e.chip,         e.FTChipID,    e.clkout < 0 ? QString() : QString::number(e.clkout),
                state(e)};
            QStringList safe;
            for (const QString& f : fields)
                safe.append(Printable(f));
            Out(safe.join(u'\t'));
        }
    }
    // Called for both forms and written to stderr, so stdout holds only the listing.
    noteHidden(ft);
    return CliExit::Ok;
}

int reset(TRvFT232a& ft, const QString& serial)
{
    // A named serial must be accepted by SetActiveSerial; otherwise the command stops with code 2
    // before any pin is touched.
    if (!serial.isEmpty() && !ft.SetActiveSerial(serial)) {
        Err(u"no FTDI chip with serial "_s + Printable(serial) + u" and a port"_s);
        return kNoSuchChip;
    }
    // Without --serial, the chip that the scan made active is used; if there is none, the command
    // exits with code 2.
    if (ft.FActiveSerial.isEmpty()) {
        Err(u"no active FTDI chip"_s);
        return kNoSuchChip;
    }
    const QString port = ft.GetActiveComPort();
    // Checked before the pulse, so the wait below only happens for a tty that existed beforehand.
    const bool portThere = QFileInfo::exists(port);

    // As the firmware page does it: CBUS1 low around the pulse on the data pin.
    QString why;
    // The pulse is sent only if this first pin write succeeds.
    bool ok = ft.SetCbusPinVal(1, 1);
    if (ok && !ft.ResetPulse(QString(), false, kResetLine))
        ok = false;
    if (!ok)
        why = ft.LastErrorText();
    // CBUS1 is always set back, even after a failure; its error text replaces why only when
    // nothing failed earlier, so the first failure's text is kept.
    if (!ft.SetCbusPinVal(1, 0) && ok) {
        ok = false;
        why = ft.LastErrorText();
    }

    // The driver is back on the chip; its tty follows shortly.
    if (portThere) {
        const QDeadlineTimer deadline(kPortBackMs);
        // Polls every 50 ms for up to kPortBackMs (5 s) until the device path exists again.
        while (!QFileInfo::exists(port) && !deadline.hasExpired())
            PumpDelay(50);
        if (!QFileInfo::exists(port)) {
            // A missing port wins the exit code (3), but an earlier library error is still printed
            // first.
            if (!ok)
                Err(why);
            Err(u"the chip's port "_s + port + u" did not come back"_s);
            return kLibraryFailed;
        }
    }
    if (!ok) {
        // Falls back to a generic message when LastErrorText gave nothing.
        Err(why.isEmpty() ? u"the chip library failed"_s : why);
        return kLibraryFailed;
    }
    Out(u"reset: "_s + Printable(ft.FActiveSerial));
    return CliExit::Ok;
}

int runFt232r(CliContext& ctx)
{
    const QStringList& args = ctx.args;
    bool json = false;
    bool doReset = false;
    QString serial;
    // No arguments means the text listing.
    if (args.isEmpty()) {
    } else if (args.size() == 1 && args.first() == u"--json"_s) {
        json = true;
    } else if (args.first() == u"reset"_s) {
        doReset = true;
        // The two-word form "--serial S"; an empty S is not accepted here and falls to the usage
        // error below.
        if (args.size() == 3 && args.at(1) == u"--serial"_s && !args.at(2).isEmpty()) {
            serial = args.at(2);
        } else if (args.size() == 2 && args.at(1).startsWith(u"--serial="_s) &&
                   args.at(1).size() > 9) {
            // The one-word form: "--serial=" is 9 characters, so "--serial=A1" gives "A1" and a
            // bare "--serial=" is refused.
            serial = args.at(1).mid(9);
        } else if (args.size() != 1) {
            Err(kUsage);
            return CliExit::Usage;
        }
    } else {
        Err(kUsage);
        return CliExit::Usage;
    }

    TRvFT232a ft;
    scanOnce(ft);
    // The scan runs only after the arguments are checked, so a usage error never touches the
    // chips.
    return doReset ? reset(ft, serial) : list(ft, json);
}

const CliCommand ft232r(
    "ft232r",
    "ft232r [--json]            list the FTDI chips: SERIAL DESCRIPTION PORT CHIP CHIPID CBUS0 "
    "STATE\n"
    "                             (tab-separated; STATE active, present or no-port)\n"
    "  ft232r reset [--serial S]  pulse the board's reset through the active or named chip\n"
    "                             (exit 0 done, 2 no such chip, 3 the chip library failed)",
    runFt232r);
} // namespace
