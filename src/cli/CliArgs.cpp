/*
 * Wraps QCommandLineParser for one verb of qls-wav-cli. The verb adds its options, positional
 * arguments and exit codes. Then Parse, which first calls Prepare once, either returns an exit
 * code when the program should stop at once (on a bad command line or after printing help) or
 * returns nothing so the verb goes on. Help replaces the parser's usage line with the verb's own
 * and appends the table of exit codes.
 */
#include "cli/CliArgs.h"

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
// The parser prints the description as it is: wrapped here to the width of
// its option lists.
QString wrapped(const QString& text, qsizetype width = 79)
{
    // A greedy wrap: runs of spaces collapse, and a word longer than the width stands alone on its
    // own line.
    QString out;
    qsizetype lineLength = 0;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        // At a line length of 75, a 4-letter word needs 75 + 1 + 4 = 80 > 79, so it starts a new
        // line.
        if (lineLength > 0 && lineLength + 1 + word.size() > width) {
            out += u'\n';
            lineLength = 0;
        } else if (lineLength > 0) {
            out += u' ';
            ++lineLength;
        }
        out += word;
        lineLength += word.size();
    }
    return out;
}
} // namespace

CliArgs::CliArgs(const QString& verb, const QString& synopsis, const QString& description)
    : FVerb(verb), FSynopsis(synopsis)
{
    FParser.setApplicationDescription(wrapped(description));
    // "-abc" is read as -a -b -c.
    FParser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // These two codes are always listed; AddExit can only change their meaning.
    FExits.append({CliExit::Ok, u"success"_s});
    FExits.append({CliExit::Usage, u"the command line could not be used"_s});
}

void CliArgs::Add(const QCommandLineOption& option)
{
    FParser.addOption(option);
}

void CliArgs::AddPositional(const QString& name, const QString& description)
{
    FParser.addPositionalArgument(name, description);
}

void CliArgs::UsesPort()
{
    // Repeated calls add nothing more.
    if (FUsesPort)
        return;
    FUsesPort = true;
    AddPort(false);
    AddExit(CliExit::PortFailed, u"the port could not be opened"_s);
}

void CliArgs::AddPort(bool hidden)
{
    QCommandLineOption port(u"port"_s, u"The board's serial port (default: the stored one)."_s,
                            u"PORT"_s);
    // A hidden option is still parsed; it is only left out of the help.
    if (hidden)
        port.setFlags(QCommandLineOption::HiddenFromHelp);
    FParser.addOption(port);
}

void CliArgs::AddJson()
{
    Add(QCommandLineOption(u"json"_s, u"Print the result as JSON."_s));
}

void CliArgs::AddExit(int code, const QString& meaning)
{
    // A code that is already listed keeps its place and takes the new meaning, so the help never
    // shows a code twice.
    const auto same = std::find_if(FExits.begin(), FExits.end(),
                                   [code](const auto& e) { return e.first == code; });
    if (same != FExits.end())
        same->second = meaning;
    else
        FExits.append({code, meaning});
}

void CliArgs::Prepare()
{
    if (FPrepared)
        return;
    FPrepared = true;
    // Accepted after every verb, as before the verb; shown where it matters.
    if (!FUsesPort)
        AddPort(true);
    FParser.addOption(
        QCommandLineOption({u"h"_s, u"help"_s}, u"Show this help and the exit codes."_s));
}

std::optional<int> CliArgs::Parse(CliContext& ctx)
{
    Prepare();
    // The parser skips the first word, which names the program.
    if (!FParser.parse(QStringList{u"qls-wav-cli"_s} + ctx.args)) {
        Err(Printable(u"qls-wav-cli "_s + FVerb + u": "_s + FParser.errorText()));
        Err(UsageLine());
        Err(u"Try 'qls-wav-cli "_s + FVerb + u" --help'."_s);
        return CliExit::Usage;
    }
    // Help goes to stdout and counts as success; errors go through Err.
    if (FParser.isSet(u"help"_s)) {
        std::fputs(Help().toUtf8().constData(), stdout);
        std::fflush(stdout);
        return CliExit::Ok;
    }
    // portGiven records that the option was present, even when its value is empty.
    if (FParser.isSet(u"port"_s)) {
        ctx.port = FParser.value(u"port"_s);
        ctx.portGiven = true;
    }
    return std::nullopt;
}

int CliArgs::Fail(const QString& why) const
{
    if (!why.isEmpty())
        Err(why);
    Err(UsageLine());
    Err(u"Try 'qls-wav-cli "_s + FVerb + u" --help'."_s);
    return CliExit::Usage;
}

std::optional<int> CliArgs::NeedPositional(qsizetype count) const
{
    const qsizetype given = FParser.positionalArguments().size();
    // The count must match exactly. The message names which way it is off, followed by the usage
    // line.
    if (given == count)
        return std::nullopt;
    return Fail(given < count ? u"qls-wav-cli "_s + FVerb + u": missing argument"_s
                              : u"qls-wav-cli "_s + FVerb + u": too many arguments"_s);
}

QString CliArgs::UsageLine() const
{
    // "[--port PORT]" appears only for verbs that use the port, even though every verb accepts the
    // hidden option.
    return u"usage: qls-wav-cli "_s + (FUsesPort ? u"[--port PORT] "_s : QString()) + FVerb +
           (FSynopsis.isEmpty() ? QString() : u" "_s + FSynopsis);
}

QString CliArgs::Help() const
{
    // The parser's own usage line names the program by the path it was started
    // with and knows nothing of the verb: ours replaces it.
    QString text = FParser.helpText();
    const qsizetype firstEnd = text.indexOf(u'\n');
    // Help text without a newline is replaced entirely by the usage line and a newline.
    text = UsageLine() + (firstEnd >= 0 ? text.mid(firstEnd) : u"\n"_s);
    // Ensures a blank line before the exit codes when the help text ends in a single newline.
    if (!text.endsWith(u"\n\n"_s))
        text += u'\n';
    text += u"exit codes:\n"_s;
    QList<std::pair<int, QString>> exits = FExits;
    // A sorted copy, so FExits keeps the order in which the codes were added.
    std::sort(exits.begin(), exits.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [code, meaning] : exits)
        text += u"  "_s + QString::number(code) + u"  "_s + meaning + u'\n';
    return text;
}
