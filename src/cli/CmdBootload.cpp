/*
 * The check-bls and upload verbs, both driving a TRvBootload set up like the firmware page's
 * bootloader component. A run goes in this order: parse and validate arguments, configure,
 * optionally reach the bootloader through a WiFi serial module, then runAction. runAction wires
 * the component's callbacks into a Run record and spins a local event loop until OnActionEnd.
 * exitCode then maps that record to 0, 2 (port or module unreachable) or 3. Text coming from the
 * board or the module passes through Printable before it is printed.
 */
#include "bootload/TBlsTarget.h"
#include "bootload/TFirmwareImage.h"
#include "bootload/TRvBootload.h"
#include "cli/CliArgs.h"
#include "cli/CliCommand.h"
#include "cli/CliProgress.h"
#include "firmware/TmxStorage.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <optional>

using namespace Qt::StringLiterals;

namespace {
// Exit code 3, shared by both verbs for a failed action or an unusable image.
constexpr int Failed = 3;

// The firmware page's settings of the bootloader component.
void configure(TRvBootload& b, const QString& port)
{
    b.ComPort = port;
    b.Baudrate = u"115200"_s;
    b.UseSoftRST = true;
    b.SoftRSTCommand = u"AT+RST?"_s;
    b.UseCRafterSoftRST = true;
    b.HwRstDTR = false;
    b.HwRstRTS = false;
    b.SetOwnerHeader(u"!,*,&,128,0x7C00,"_s);
}

// The options and exit codes every bootloader verb has.
void bootloadArgs(CliArgs& args)
{
    args.UsesPort();
    args.Add(QCommandLineOption(u"wifi"_s,
                                u"Reach the bootloader through the WiFi serial module at IP, "
                                u"data port PORT, instead of a serial port."_s,
                                u"IP:PORT"_s));
    args.AddExit(CliExit::PortFailed,
                 u"the port could not be opened, or the WiFi module did not answer"_s);
}

// Runs the connection check of the module at IP (its port 48899) and keeps
// PORT as its data port. False, with the reason on stderr, when it did not answer.
bool connectWifi(TRvBootload& b, const QString& where)
{
    // Splits at the last colon, so for "A:B:C" the IP part is "A:B" and the port is "C". wifiValue
    // guarantees that a colon exists.
    const qsizetype colon = where.lastIndexOf(u':');
    b.UseVORIN_WIFI = true;
    b.SetRemoteIP(where.left(colon));
    b.SetRemotePort(where.mid(colon + 1));
    QEventLoop loop;
    QString failure;
    // Keeps the first status with a nonzero code as the reason. Any later ones are usually
    // follow-on errors.
    b.OnStatus = [&failure](const QString& text, int code) {
        if (code != 0 && failure.isEmpty())
            failure = text;
    };
    b.OnWiFiConnect = [&loop](bool) { loop.quit(); };
    // A query that meets a fault never answers; its five steps take at most 10 s.
    QTimer::singleShot(15000, &loop, [&loop, &failure] {
        failure = u"no answer from the module"_s;
        loop.quit();
    });
    b.SetWiFiActive(true);
    loop.exec();
    // Both handlers capture locals of this function, so they are cleared before it returns.
    b.OnStatus = nullptr;
    b.OnWiFiConnect = nullptr;
    // Success is read back from the component, not from the value passed to OnWiFiConnect.
    if (!b.WiFiActive())
        Err(Printable(where.left(colon) + u": "_s + failure));
    return b.WiFiActive();
}

struct Run
{
    // Once the bootloader has answered, later port-style errors no longer count as a port failure.
    bool infoSeen = false;
    bool portFailed = false;
    // Set when the answering chip is not the expected target; the action is then stopped.
    bool badTarget = false;
    QString failure;
    // -1 until OnActionEnd reports; only 0 means the action succeeded.
    int status = -1;
};

// Runs one action to its end, reporting on stderr.
Run runAction(TRvBootload& b, const QString& port, const std::function<void()>& start,
              const std::function<void(const TBLSINFO&)>& onInfo, CliProgress* progress = nullptr)
{
    Run run;
    // Messages start on their own line, not after a progress line in place.
    auto say = [progress](const QString& text) {
        if (progress)
            progress->Break();
        Err(text);
    };
    QEventLoop loop;
    b.OnInfoBLS = [&](const TBLSINFO& info, TMBaction, bool& stop) {
        run.infoSeen = true;
        // Called before the target check, so check-bls prints the details even of a wrong chip.
        if (onInfo)
            onInfo(info);
        if (!TBlsTarget::IsExpected(info)) {
            run.badTarget = true;
            stop = true;
            if (const QString text = TBlsTarget::BadTargetText(info.Microcontroller);
                !text.isEmpty())
                say(Printable(text));
        }
    };
    b.OnStatus = [&](const QString& text, int code) {
        if (code == 0)
            return;
        // A port failure is recognized by the message prefix alone: "Port <port> error # " for a
        // serial port, or "WiFi error # " in WiFi mode. Either counts only before any bootloader
        // info has arrived.
        if (!run.infoSeen && (text.startsWith(u"Port "_s + port + u" error # "_s) ||
                              (b.UseVORIN_WIFI && text.startsWith(u"WiFi error # "_s))))
            run.portFailed = true;
        run.failure = text;
        say(Printable(text));
    };
    qint64 size = 0;
    b.OnUploadStart = [&size, progress](int bytes) {
        size = bytes;
        Err(u"uploading... %1 bytes"_s.arg(bytes));
        if (progress)
            progress->Start(bytes);
    };
    b.OnUploadProgress = [&size, progress](const QString&, int percent) {
        if (progress)
            progress->Update(percent, size * percent / 100);
    };
    b.OnUploadOK = [say] { say(u"Upload OK"_s); };
    b.OnActionEnd = [&](TMBaction, int status) {
        run.status = status;
        loop.quit();
    };
    // Started only after every handler is set, so no early event is missed.
    start();
    loop.exec();
    if (progress)
        progress->Break();
    return run;
}

int exitCode(const Run& run)
{
    // A port failure outranks every other outcome, so the exit code is 2 even when the status is
    // also nonzero.
    if (run.portFailed)
        return CliExit::PortFailed;
    // A wrong target exits with 3 even when the action itself ended with status 0.
    if (run.status != 0 || run.badTarget)
        return Failed;
    return CliExit::Ok;
}

bool needPort(const CliContext& ctx)
{
    // Only called without --wifi; the WiFi path needs no serial port.
    if (!ctx.port.isEmpty())
        return true;
    Err(u"no serial port: give --port PORT"_s);
    return false;
}

// The --wifi value, empty without one. Ends the run with a usage error when malformed.
std::optional<int> wifiValue(const CliArgs& args, QString& wifi)
{
    wifi = args.Value(u"wifi"_s);
    // Value is empty when --wifi is not given. When it is given without a colon, the run ends with
    // exit code 1.
    if (args.IsSet(u"wifi"_s) && !wifi.contains(u':'))
        return args.Fail(u"--wifi takes IP:PORT"_s);
    return std::nullopt;
}

int runCheckBls(CliContext& ctx)
{
    CliArgs args(u"check-bls"_s, u"[--wifi IP:PORT]"_s,
                 u"Asks the board's bootloader about itself and prints what it says, one "
                 u"NAME=VALUE a line."_s);
    bootloadArgs(args);
    args.AddExit(Failed, u"the bootloader did not answer, or the board is no atmega328p"_s);
    if (const auto code = args.Parse(ctx))
        return *code;
    if (const auto code = args.NeedPositional(0))
        return *code;
    QString wifi;
    if (const auto code = wifiValue(args, wifi))
        return *code;
    // Every usage check happens before the component is created, so a usage error never touches
    // the port or the module.
    if (wifi.isEmpty() && !needPort(ctx))
        return CliExit::Usage;
    TRvBootload b;
    configure(b, ctx.port);
    if (!wifi.isEmpty() && !connectWifi(b, wifi))
        return CliExit::PortFailed;
    const Run run = runAction(
        b, ctx.port, [&b] { b.CheckBLS(); },
        [](const TBLSINFO& info) {
            // One NAME=VALUE line each on stdout. Text fields come from the board and are made
            // printable; the page size is a number.
            Out(u"page_size="_s + QString::number(info.PageSize));
            Out(u"address="_s + Printable(info.BLSAddress));
            Out(u"microcontroller="_s + Printable(info.Microcontroller));
            Out(u"f_cpu="_s + Printable(info.F_CPU));
            Out(u"version="_s + Printable(info.BLSVer));
        });
    return exitCode(run);
}

int runUpload(CliContext& ctx)
{
    CliArgs args(u"upload"_s,
                 u"[IMAGE.hex|IMAGE.bin | --raw IMAGE] [--wifi IP:PORT] [--progress]"_s,
                 u"Writes firmware through the board's bootloader."_s);
    bootloadArgs(args);
    args.Add(
        QCommandLineOption(u"raw"_s, u"Send IMAGE as it is, byte for byte, whatever its name."_s));
    args.Add(QCommandLineOption(u"progress"_s,
                                u"Show progress lines even when stderr is no terminal."_s));
    args.AddPositional(u"IMAGE"_s, u"A .hex or .bin image (default: the carried firmware)."_s);
    args.AddExit(Failed, u"the image cannot be used, or the upload failed"_s);
    if (const auto code = args.Parse(ctx))
        return *code;
    const QStringList image = args.Positional();
    // --raw: a file of another name is sent as it is, byte for byte.
    const bool raw = args.IsSet(u"raw"_s);
    // At most one image. The error is reported with the usage line and returns 1.
    if (image.size() > 1)
        return args.Fail(u"qls-wav-cli upload: too many arguments"_s);
    if (raw && image.isEmpty())
        return args.Fail(u"--raw needs an IMAGE"_s);
    QString wifi;
    if (const auto code = wifiValue(args, wifi))
        return *code;
    // Bin is the default, so --raw, which skips KindOf, sends any file as a binary image.
    TFirmwareImage::Kind kind = TFirmwareImage::Kind::Bin;
    // Without --raw, only names that KindOf accepts as .hex or .bin go through; anything else is a
    // usage error.
    if (!image.isEmpty() && !raw && !TFirmwareImage::KindOf(image.first(), kind)) {
        Err(image.first() + u": neither .hex nor .bin; give --raw to send it as a binary image"_s);
        return CliExit::Usage;
    }
    if (wifi.isEmpty() && !needPort(ctx))
        return CliExit::Usage;
    TRvBootload b;
    configure(b, ctx.port);
    bool hex = false;
    QString what = u"the carried firmware"_s;
    if (image.isEmpty()) {
        // The default image is the carried firmware, read from storage. The HEX buffer is cleared
        // so only the binary is used, and hex stays false, so UploadBIN runs.
        TmxStorage store;
        TmxStoredItem* item = store.ItemByName(u"QLS-WAV.bin"_s);
        auto stream = item ? item->GetAsStream() : nullptr;
        if (!stream) {
            Err(item ? item->LastError() : u"the carried firmware is missing"_s);
            return Failed;
        }
        b.SetWsadBIN(TRvBootload::StreamToString(stream.get()));
        b.SetWsadHEX(QByteArray());
    } else {
        what = image.first();
        hex = kind == TFirmwareImage::Kind::Hex;
        QString rejected;
        // During the read, any status text counts as a rejection reason. The handler is removed
        // again right after.
        b.OnStatus = [&rejected](const QString& text, int) { rejected = text; };
        if (!(hex ? b.ReadHexFromFile(what) : b.ReadBinFromFile(what))) {
            Err(u"cannot read "_s + what);
            return Failed;
        }
        b.OnStatus = nullptr;
        // A rejected HEX text would write an empty image: refuse it here.
        if (!rejected.isEmpty()) {
            Err(what + u": "_s + rejected);
            return Failed;
        }
    }
    // Nothing to write: do not reset the board out of its application for it.
    if ((hex ? b.WsadHEX() : b.WsadBIN()).isEmpty()) {
        Err(what + u": the image is empty, nothing to upload"_s);
        return Failed;
    }
    if (!wifi.isEmpty() && !connectWifi(b, wifi))
        return CliExit::PortFailed;
    // In place on a terminal. Otherwise lines, with --progress, or no progress output at all.
    CliProgress progress(CliProgress::ModeFor(stderr, args.IsSet(u"progress"_s)));
    const Run run = runAction(
        b, ctx.port, [&b, hex] { hex ? b.UploadHEX() : b.UploadBIN(); }, {}, &progress);
    return exitCode(run);
}

// Both verbs register as namespace-scope objects when the program starts. The upload usage spans
// two lines, indented to match the command listing.
const CliCommand checkBls("check-bls",
                          "check-bls [--wifi IP:PORT] ask the board's bootloader about itself "
                          "(over a WiFi serial module with --wifi; exit 2 when it does not answer)",
                          runCheckBls);
const CliCommand upload("upload",
                        "upload [IMAGE] [--raw] [--wifi IP:PORT] [--progress]\n"
                        "                             write firmware (.hex or .bin, any other "
                        "name with --raw; default: the carried image) through the bootloader",
                        runUpload);
} // namespace
