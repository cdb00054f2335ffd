#include "bootload/TBlsTarget.h"
#include "bootload/TFirmwareImage.h"
#include "bootload/TRvBootload.h"
#include "cli/CliCommand.h"
#include "firmware/TmxStorage.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {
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

// "--wifi IP:PORT" taken out of the arguments; empty without one, "?" when malformed.
QString takeWifi(QStringList& args)
{
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == u"--wifi"_s) {
            if (i + 1 >= args.size())
                return u"?"_s;
            const QString v = args.at(i + 1);
            args.remove(i, 2);
            return v.contains(u':') ? v : u"?"_s;
        }
        if (args.at(i).startsWith(u"--wifi="_s)) {
            const QString v = args.at(i).mid(7);
            args.remove(i);
            return v.contains(u':') ? v : u"?"_s;
        }
    }
    return QString();
}

// Runs the connection check of the module at IP (its port 48899) and keeps
// PORT as its data port. False, with the reason on stderr, when it did not answer.
bool connectWifi(TRvBootload& b, const QString& where)
{
    const qsizetype colon = where.lastIndexOf(u':');
    b.UseVORIN_WIFI = true;
    b.SetRemoteIP(where.left(colon));
    b.SetRemotePort(where.mid(colon + 1));
    QEventLoop loop;
    QString failure;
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
    b.OnStatus = nullptr;
    b.OnWiFiConnect = nullptr;
    if (!b.WiFiActive())
        Err(Printable(where.left(colon) + u": "_s + failure));
    return b.WiFiActive();
}

struct Run
{
    bool infoSeen = false;
    bool portFailed = false;
    bool badTarget = false;
    QString failure;
    int status = -1;
};

// Runs one action to its end, reporting on stderr.
Run runAction(TRvBootload& b, const QString& port, const std::function<void()>& start,
              const std::function<void(const TBLSINFO&)>& onInfo)
{
    Run run;
    QEventLoop loop;
    b.OnInfoBLS = [&](const TBLSINFO& info, TMBaction, bool& stop) {
        run.infoSeen = true;
        if (onInfo)
            onInfo(info);
        if (!TBlsTarget::IsExpected(info)) {
            run.badTarget = true;
            stop = true;
            if (const QString text = TBlsTarget::BadTargetText(info.Microcontroller);
                !text.isEmpty())
                Err(Printable(text));
        }
    };
    b.OnStatus = [&](const QString& text, int code) {
        if (code == 0)
            return;
        if (!run.infoSeen && (text.startsWith(u"Port "_s + port + u" error # "_s) ||
                              (b.UseVORIN_WIFI && text.startsWith(u"WiFi error # "_s))))
            run.portFailed = true;
        run.failure = text;
        Err(Printable(text));
    };
    int lastShown = -1;
    b.OnUploadStart = [](int size) { Err(u"uploading... %1 bytes"_s.arg(size)); };
    b.OnUploadProgress = [&lastShown](const QString& time, int progress) {
        if (progress == lastShown)
            return;
        lastShown = progress;
        Err(u"%1% %2"_s.arg(progress, 3).arg(time));
    };
    b.OnUploadOK = [] { Err(u"Upload OK"_s); };
    b.OnActionEnd = [&](TMBaction, int status) {
        run.status = status;
        loop.quit();
    };
    start();
    loop.exec();
    return run;
}

int exitCode(const Run& run)
{
    if (run.portFailed)
        return CliExit::PortFailed;
    if (run.status != 0 || run.badTarget)
        return Failed;
    return CliExit::Ok;
}

bool needPort(const CliContext& ctx)
{
    if (!ctx.port.isEmpty())
        return true;
    Err(u"no serial port: give --port PORT"_s);
    return false;
}

int runCheckBls(CliContext& ctx)
{
    const QString wifi = takeWifi(ctx.args);
    if (!ctx.args.isEmpty() || wifi == u"?"_s) {
        Err(u"usage: qls-wav-cli [--port PORT] check-bls [--wifi IP:PORT]"_s);
        return CliExit::Usage;
    }
    if (wifi.isEmpty() && !needPort(ctx))
        return CliExit::Usage;
    TRvBootload b;
    configure(b, ctx.port);
    if (!wifi.isEmpty() && !connectWifi(b, wifi))
        return CliExit::PortFailed;
    const Run run = runAction(
        b, ctx.port, [&b] { b.CheckBLS(); },
        [](const TBLSINFO& info) {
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
    const QString wifi = takeWifi(ctx.args);
    // --raw: a file of another name is sent as it is, byte for byte.
    const bool raw = ctx.args.removeAll(u"--raw"_s) > 0;
    if (ctx.args.size() > 1 || wifi == u"?"_s || (raw && ctx.args.isEmpty())) {
        Err(u"usage: qls-wav-cli [--port PORT] upload [IMAGE.hex|IMAGE.bin | --raw IMAGE] "
            u"[--wifi IP:PORT]"_s);
        return CliExit::Usage;
    }
    TFirmwareImage::Kind kind = TFirmwareImage::Kind::Bin;
    if (!ctx.args.isEmpty() && !raw && !TFirmwareImage::KindOf(ctx.args.first(), kind)) {
        Err(ctx.args.first() +
            u": neither .hex nor .bin; give --raw to send it as a binary image"_s);
        return CliExit::Usage;
    }
    if (wifi.isEmpty() && !needPort(ctx))
        return CliExit::Usage;
    TRvBootload b;
    configure(b, ctx.port);
    bool hex = false;
    QString what = u"the carried firmware"_s;
    if (ctx.args.isEmpty()) {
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
        what = ctx.args.first();
        hex = kind == TFirmwareImage::Kind::Hex;
        QString rejected;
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
    const Run run = runAction(b, ctx.port, [&b, hex] { hex ? b.UploadHEX() : b.UploadBIN(); }, {});
    return exitCode(run);
}

const CliCommand checkBls("check-bls",
                          "check-bls [--wifi IP:PORT] ask the board's bootloader about itself "
                          "(over a WiFi serial module with --wifi; exit 2 when it does not answer)",
                          runCheckBls);
const CliCommand upload("upload",
                        "upload [IMAGE] [--wifi IP:PORT]  write firmware (.hex or .bin, any "
                        "other name with --raw; default: the carried image) through the bootloader",
                        runUpload);
} // namespace
