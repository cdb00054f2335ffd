/*
 * Registers the "send" command, which writes one line of text to the board and echoes each reply
 * line. It returns at a final OK or ERROR, after a quiet gap following a reply, or at the --wait
 * limit. The exit code depends only on the last trimmed reply line.
 */
#include "cli/CliArgs.h"
#include "cli/CliCommand.h"
#include "cli/CliLink.h"

using namespace Qt::StringLiterals;

namespace {
// The board's final word on a command; other replies are followed by quiet.
constexpr int kQuietAfterReplyMs = 200;
// Exit code for a last reply of "ERROR"; it is registered with the parser so the help text lists
// it.
constexpr int kBoardError = 3;

int runSend(CliContext& ctx)
{
    CliArgs args(u"send"_s, u"TEXT [--wait MS]"_s,
                 u"Sends TEXT and prints each reply line. Returns at a final \"OK\" or "
                 u"\"ERROR\", or %1 ms after the last reply line; --wait is the longest it "
                 u"waits in all."_s.arg(kQuietAfterReplyMs));
    args.UsesPort();
    args.Add(QCommandLineOption(u"wait"_s,
                                u"The longest wait for the answer, in ms (default 1000)."_s,
                                u"MS"_s, u"1000"_s));
    args.AddPositional(u"TEXT"_s, u"The command; the link adds the final CR."_s);
    args.AddExit(CliExit::Ok, u"sent; the last reply was not \"ERROR\" (or there was none)"_s);
    args.AddExit(kBoardError, u"the board's last reply was \"ERROR\""_s);
    if (const auto code = args.Parse(ctx))
        return *code;
    bool ok = false;
    // "--wait 500" gives 500. "--wait abc" fails toInt and "--wait -1" is negative; both are
    // rejected before the port is opened.
    const int waitMs = args.Value(u"wait"_s).toInt(&ok);
    if (!ok || waitMs < 0)
        return args.Fail(u"--wait takes milliseconds"_s);
    if (const auto code = args.NeedPositional(1))
        return *code;
    CliLink link(ctx.port);
    if (!link.Open())
        return CliExit::PortFailed;
    link.Send(args.Positional().first());
    QByteArray last;
    // Returning true ends the wait, and last keeps the latest trimmed line: "OK\r" ends it, "BUSY"
    // does not. With no reply at all, last stays empty and the exit is Ok.
    link.FollowAnswer(waitMs, kQuietAfterReplyMs, [&last](const QByteArray& line) {
        Out(Printable(QString::fromLatin1(line)));
        last = line.trimmed();
        return last == "OK" || last == "ERROR";
    });
    return last == "ERROR" ? kBoardError : CliExit::Ok;
}

const CliCommand send("send", "send TEXT [--wait MS]      send a command, print the replies",
                      runSend);
} // namespace
