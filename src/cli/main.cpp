/*
 * Entry point of qls-wav-cli. It parses the program's own options up to the first positional word,
 * looks that word up as a registered command, and hands the command the remaining words. The port
 * comes from --port when given, otherwise from the "comport" setting of the program's settings
 * store. Help and version print to stdout and return at once. A parse error, or a missing or
 * unknown command, exits with Usage.
 */
#include "base/TRvRegStore.h"
#include "base/Utils.h"
#include "cli/CliCommand.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"qls-wav-cli"_s);
    QCoreApplication::setApplicationVersion(FileVersionDotted());

    // Options before the command are the program's; everything from the
    // command on is the command's, parsed by its own parser.
    QCommandLineParser parser;
    // In this mode, "--port X send --wait 5 AT" yields the positional words "send", "--wait", "5",
    // "AT", so command options are not rejected here.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help({u"h"_s, u"help"_s}, u"Show this help."_s);
    const QCommandLineOption version({u"v"_s, u"version"_s}, u"Show the version."_s);
    const QCommandLineOption port(u"port"_s,
                                  u"The board's serial port, before or after the command "
                                  u"(default: the port qls-wav stored)."_s,
                                  u"PORT"_s);
    parser.addOptions({port, help, version});
    if (!parser.parse(QCoreApplication::arguments())) {
        Err(u"qls-wav-cli: "_s + parser.errorText());
        Err(u"usage: qls-wav-cli [--port PORT] COMMAND [ARGS]"_s);
        Err(u"Try 'qls-wav-cli --help'."_s);
        return CliExit::Usage;
    }
    if (parser.isSet(help)) {
        // The parser's list of options, without its own usage line.
        const QString text = parser.helpText();
        // Everything from the "Options:" heading on is passed to CliCommand::HelpText; if the
        // heading is absent, an empty string is passed.
        const qsizetype options = text.indexOf(u"Options:"_s);
        std::fputs(
            CliCommand::HelpText(options >= 0 ? text.mid(options) : QString()).toUtf8().constData(),
            stdout);
        return CliExit::Ok;
    }
    if (parser.isSet(version)) {
        Out(u"qls-wav-cli "_s + QCoreApplication::applicationVersion());
        return CliExit::Ok;
    }
    const QStringList words = parser.positionalArguments();
    if (words.isEmpty()) {
        Err(CliCommand::UsageText());
        return CliExit::Usage;
    }
    const CliCommand* command = CliCommand::Find(words.first());
    if (!command) {
        Err(u"unknown command: "_s + words.first());
        Err(CliCommand::UsageText());
        return CliExit::Usage;
    }
    CliContext ctx;
    // Records whether the port came from the command line rather than from the stored setting.
    ctx.portGiven = parser.isSet(port);
    // A --port after the command, which its parser takes, wins over this one.
    ctx.port =
        ctx.portGiven
            ? parser.value(port)
            : TRvRegStore(TRvRegStore::ProgramName()).ReadRegINI(u"comport"_s, QString()).trimmed();
    ctx.args = words.mid(1);
    return command->run(ctx);
}
