/*
 * The avrdude verb. It parses its options, settles on an image and a tool, builds the fuse, flash
 * and lock command lines with TAvrDudeCommandLines, and prints them. Unless --dry-run is given, it
 * then runs them with TRvAvrDude inside a local event loop that ends on OnActionEnd. Failures
 * before a run exit with 1 for a usage error or 3 for anything that could not be set up or run.
 */
#include "base/Utils.h"
#include "cli/CliArgs.h"
#include "cli/CliCommand.h"
#include "firmware/TWorkFolder.h"
#include "programmer/TAvrDudeCommandLines.h"
#include "programmer/TRvAvrDude.h"

#include <QEventLoop>
#include <QFileInfo>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
// Exit code for this verb beyond the shared 0 to 2; its help lists it through AddExit.
constexpr int kRunFailed = 3;
// The name of the copy of a user's image in the work folder.
const QString kUserImage = QStringLiteral("user-image.hex");

int runAvrDude(CliContext& ctx)
{
    CliArgs args(u"avrdude"_s,
                 u"[--hex FILE] [--programmer usbasp|ft232r] [--tool PATH] [--dry-run]"_s,
                 u"Writes the bootloader, fuses and lock bits with avrdude, and prints the "
                 u"three command lines first."_s);
    args.Add(QCommandLineOption(
        u"hex"_s, u"The image to write (default: the carried bootloader)."_s, u"FILE"_s));
    args.Add(QCommandLineOption(u"programmer"_s, u"usbasp (the default) or ft232r."_s, u"NAME"_s,
                                u"usbasp"_s));
    args.Add(QCommandLineOption(u"tool"_s, u"The avrdude to run (default: the carried one)."_s,
                                u"PATH"_s));
    args.Add(QCommandLineOption(u"dry-run"_s, u"Print the command lines, run nothing."_s));
    args.AddExit(kRunFailed, u"avrdude failed, or could not be set up"_s);
    // Set after --help (0) or after a parse error that was already reported (1).
    if (const auto code = args.Parse(ctx))
        return *code;
    // The verb takes options only: any stray word is a usage error.
    if (const auto code = args.NeedPositional(0))
        return *code;
    QString programmer = args.Value(u"programmer"_s);
    QString tool = args.Value(u"tool"_s);
    QString hex = args.Value(u"hex"_s);
    const bool dryRun = args.IsSet(u"dry-run"_s);
    // Lowercased before the check, so "USBasp" is accepted. An unknown name is echoed in
    // lowercase.
    programmer = programmer.toLower();
    if (programmer != u"usbasp"_s && programmer != u"ft232r"_s)
        return args.Fail(u"unknown programmer: "_s + programmer);
    QString why;
    if (hex.isEmpty()) {
        // The carried bootloader, written into the work folder as the firmware page does.
        hex = TWorkFolder::SaveCarried(u"Bootloader.hex"_s, &why);
        if (hex.isEmpty()) {
            Err(u"cannot write the carried bootloader image: "_s + why);
            return kRunFailed;
        }
    } else {
        // Checked before copying, so a missing user file exits with 1 as a usage error rather than
        // 3.
        if (!QFileInfo(hex).isFile()) {
            Err(u"no such file: "_s + hex);
            return CliExit::Usage;
        }
        // The tool gets a copy under a plain name, never the user's own path.
        const QString copy = TWorkFolder::CopyIn(hex, kUserImage, &why);
        if (copy.isEmpty()) {
            Err(u"cannot copy the image into the work folder: "_s + why);
            return kRunFailed;
        }
        hex = copy;
    }
    // Rechecks the path the tool will actually get, whether the carried image or the copy.
    const QFileInfo hexInfo(hex);
    if (!hexInfo.isFile()) {
        Err(u"no such file: "_s + hex);
        return CliExit::Usage;
    }
    if (tool.isEmpty()) {
        // The carried launcher: the system avrdude with the board's programmer
        // definitions.
        tool = TWorkFolder::CarriedAvrDude(&why);
        if (tool.isEmpty()) {
            Err(u"cannot unpack the carried avrdude: "_s + why);
            return kRunFailed;
        }
    }

    // The entry texts the programmer list of the firmware page holds.
    const QString entry = programmer == u"ft232r"_s ? u"QLS-FT232R"_s : u"USBasp"_s;
    // Built from the absolute path of the work-folder file. Any error text from the builder ends
    // the run before anything is printed.
    const TAvrDudeCommandLines lines(entry, ShortPathName(hexInfo.absoluteFilePath()));
    if (!lines.Error.isEmpty()) {
        Err(lines.Error);
        return kRunFailed;
    }
    // Printed to stdout before anything runs, one prefixed line each, so --dry-run shows exactly
    // what would be run.
    Out(u"fuse:"_s + lines.Fuse);
    Out(u"flash:"_s + lines.Flash);
    Out(u"lock:"_s + lines.Lock);
    if (dryRun)
        return CliExit::Ok;

    TRvAvrDude runner;
    runner.AvrDudePathName = tool;
    runner.AvrFuseBits = lines.Fuse;
    runner.AvrDudeParams = lines.Flash;
    runner.AvrLockBits = lines.Lock;
    QEventLoop loop;
    // Stays -1 unless OnActionEnd reports a status; only 0 counts as success.
    int status = -1;
    // avrdude's output is passed to stderr in chunks as it comes, not split into lines, keeping
    // stdout for the prefixed lines.
    runner.OnConsole = [](const QString& chunk) {
        const QByteArray bytes = chunk.toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
        std::fflush(stderr);
    };
    runner.OnProgress = [](int percent) { Out(u"progress: "_s + QString::number(percent)); };
    runner.OnNeedFT232RESET = [] {
        Err(u"(the target's reset is to be pulsed now; this tool does not drive the FT232R "
            u"pins)"_s);
    };
    runner.OnActionEnd = [&](TADaction, int s) {
        status = s;
        loop.quit();
    };
    // Returns before the event loop, which can only end through OnActionEnd.
    if (!runner.AVRDUDE_START(QString(), QString())) {
        Err(u"nothing to run"_s);
        return kRunFailed;
    }
    loop.exec();
    Out(status == 0 ? u"result: ok"_s : u"result: failed"_s);
    return status == 0 ? CliExit::Ok : kRunFailed;
}

// A namespace-scope object: its constructor adds the verb to the registry before main runs. The
// second usage line is indented to line up under the command descriptions.
const CliCommand avrdude("avrdude",
                         "avrdude [--hex FILE] [--programmer usbasp|ft232r] [--tool PATH] "
                         "[--dry-run]\n"
                         "                             write the bootloader, fuses and lock "
                         "bits with avrdude",
                         runAvrDude);
} // namespace
