#include "cli/CliArgs.h"
#include "cli/CliCommand.h"
#include "cli/CliLink.h"

using namespace Qt::StringLiterals;

namespace {
int runSend(CliContext& ctx)
{
    CliArgs args(u"send"_s, u"TEXT [--wait MS]"_s,
                 u"Sends TEXT to the board and prints each reply line, until --wait MS pass "
                 u"without one."_s);
    args.UsesPort();
    args.Add(QCommandLineOption(u"wait"_s, u"How long to wait for a reply, in ms (default 1000)."_s,
                                u"MS"_s, u"1000"_s));
    args.AddPositional(u"TEXT"_s, u"The command; the link adds the final CR."_s);
    if (const auto code = args.Parse(ctx))
        return *code;
    bool ok = false;
    const int waitMs = args.Value(u"wait"_s).toInt(&ok);
    if (!ok || waitMs < 0)
        return args.Fail(u"--wait takes milliseconds"_s);
    if (const auto code = args.NeedPositional(1))
        return *code;
    CliLink link(ctx.port);
    if (!link.Open())
        return CliExit::PortFailed;
    link.Send(args.Positional().first());
    link.Follow(waitMs, [](const QByteArray& line) {
        Out(Printable(QString::fromLatin1(line)));
        return false;
    });
    return CliExit::Ok;
}

const CliCommand send("send", "send TEXT [--wait MS]      send a command, print the replies",
                      runSend);
} // namespace
