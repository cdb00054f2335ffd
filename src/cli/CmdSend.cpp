#include "cli/CliCommand.h"
#include "cli/CliLink.h"

using namespace Qt::StringLiterals;

namespace {
// The board's final word on a command; other replies are followed by quiet.
constexpr int kQuietAfterReplyMs = 200;
constexpr int kBoardError = 3;

const QString kUsage = u"usage: qls-wav-cli --port PORT send TEXT [--wait MS]"_s;

void printHelp()
{
    Out(kUsage);
    Out(u"Sends TEXT and prints each reply line. Returns at a final \"OK\" or \"ERROR\", "
        u"or %1 ms after the last reply line; --wait (default 1000 ms) is the longest it "
        u"waits in all."_s.arg(kQuietAfterReplyMs));
    Out(u"exit codes:"_s);
    Out(u"  0  sent; the last reply was not \"ERROR\" (or there was none)"_s);
    Out(u"  1  usage error"_s);
    Out(u"  2  the port could not be opened"_s);
    Out(u"  3  the board's last reply was \"ERROR\""_s);
}

int runSend(CliContext& ctx)
{
    QStringList args = ctx.args;
    if (args.contains(u"--help"_s) || args.contains(u"-h"_s)) {
        printHelp();
        return CliExit::Ok;
    }
    int waitMs = 1000;
    const qsizetype w = args.indexOf(u"--wait"_s);
    if (w >= 0) {
        bool ok = false;
        waitMs = w + 1 < args.size() ? args.at(w + 1).toInt(&ok) : 0;
        if (!ok || waitMs < 0) {
            Err(u"--wait takes milliseconds; "_s + kUsage);
            return CliExit::Usage;
        }
        args.remove(w, 2);
    }
    if (args.size() != 1) {
        Err(kUsage);
        return CliExit::Usage;
    }
    CliLink link(ctx.port);
    if (!link.Open())
        return CliExit::PortFailed;
    link.Send(args.first());
    QByteArray last;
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
