#include "bootload/TBlsTarget.h"
#include "bootload/TFirmwareImage.h"
#include "bootload/TRvBootload.h"
#include "cli/CliCommand.h"
#include "firmware/TmxStorage.h"

#include <QEventLoop>
#include <QFileInfo>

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
        if (!run.infoSeen && text.startsWith(u"Port "_s + port + u" error # "_s))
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
    if (!ctx.args.isEmpty()) {
        Err(u"usage: qls-wav-cli [--port PORT] check-bls"_s);
        return CliExit::Usage;
    }
    if (!needPort(ctx))
        return CliExit::Usage;
    TRvBootload b;
    configure(b, ctx.port);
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
    // --raw: a file of another name is sent as it is, byte for byte.
    const bool raw = ctx.args.removeAll(u"--raw"_s) > 0;
    if (ctx.args.size() > 1 || (raw && ctx.args.isEmpty())) {
        Err(u"usage: qls-wav-cli [--port PORT] upload [IMAGE.hex|IMAGE.bin | --raw IMAGE]"_s);
        return CliExit::Usage;
    }
    TFirmwareImage::Kind kind = TFirmwareImage::Kind::Bin;
    if (!ctx.args.isEmpty() && !raw && !TFirmwareImage::KindOf(ctx.args.first(), kind)) {
        Err(ctx.args.first() +
            u": neither .hex nor .bin; give --raw to send it as a binary image"_s);
        return CliExit::Usage;
    }
    if (!needPort(ctx))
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
    const Run run = runAction(b, ctx.port, [&b, hex] { hex ? b.UploadHEX() : b.UploadBIN(); }, {});
    return exitCode(run);
}

const CliCommand checkBls("check-bls",
                          "check-bls                  ask the board's bootloader about itself",
                          runCheckBls);
const CliCommand upload("upload",
                        "upload [IMAGE]             write firmware (.hex or .bin, any other name "
                        "with --raw; default: the carried image) through the bootloader",
                        runUpload);
} // namespace
