/*
 * Keeps every constructed CliCommand in one process-wide list, finds a verb by name, and builds
 * the program's usage and help texts from that list sorted by name. Out, Err, OutJson and
 * Printable are the shared output helpers: each writes UTF-8 and flushes at once, and OutJson and
 * Printable keep control characters in device text from reaching the terminal.
 */
#include "cli/CliCommand.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// A function-local static, so the list already exists when the first static CliCommand in any
// other file registers itself, whatever order their initializers run in.
std::vector<const CliCommand*>& registry()
{
    static std::vector<const CliCommand*> commands;
    return commands;
}
} // namespace

CliCommand::CliCommand(const char* n, const char* u, Run r)
    : name(QString::fromUtf8(n)), usage(QString::fromUtf8(u)), run(std::move(r))
{
    registry().push_back(this);
}

// A linear scan in registration order: if two commands share a name, the first one registered
// wins.
const CliCommand* CliCommand::Find(const QString& n)
{
    for (const CliCommand* c : registry())
        if (c->name == n)
            return c;
    return nullptr;
}

QString CliCommand::UsageText()
{
    // Sorts a copy, because registration order follows static initialization and is not fixed
    // across files.
    std::vector<const CliCommand*> sorted = registry();
    std::sort(sorted.begin(), sorted.end(),
              [](const CliCommand* a, const CliCommand* b) { return a->name < b->name; });
    QString text = QStringLiteral("usage: qls-wav-cli [--port PORT] COMMAND [ARGS]\ncommands:\n");
    for (const CliCommand* c : sorted)
        text += QStringLiteral("  ") + c->usage + QLatin1Char('\n');
    return text;
}

QString CliCommand::HelpText(const QString& options)
{
    QString text = UsageText();
    // The first line is the usage line, and the +1 lands just past its newline, so the options
    // block goes between it and the command list.
    const qsizetype usageEnd = text.indexOf(u'\n') + 1;
    text.insert(usageEnd, u'\n' + options + u'\n');
    return text + QStringLiteral("\n'qls-wav-cli COMMAND --help' shows a command's options, "
                                 "arguments and exit codes.\n");
}

void Out(const QString& line)
{
    // Flushing after every line keeps stdout and stderr in order when both go to one pipe.
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Err(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void OutJson(const QJsonDocument& document)
{
    const QByteArray json = document.toJson(QJsonDocument::Indented);
    QByteArray safe;
    safe.reserve(json.size());
    for (qsizetype i = 0; i < json.size(); ++i) {
        const auto b = static_cast<unsigned char>(json.at(i));
        const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json.at(i + 1)) : 0;
        if (b == 0x7F) {
            safe += "\\u007f";
        } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // Structure is ASCII: these bytes only occur inside strings.
            safe += "\\u00" + QByteArray::number(next, 16);
            ++i;
        } else {
            safe += json.at(i);
        }
    }
    std::fwrite(safe.constData(), 1, static_cast<size_t>(safe.size()), stdout);
    std::fflush(stdout);
}

QString Printable(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // For example, ESC (0x1B) becomes \x1B and U+009B becomes \x9B. Here u is at most 0x9F, so
        // two hex digits always suffice.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
            static constexpr char digits[] = "0123456789ABCDEF";
            out += QLatin1String("\\x");
            out += QLatin1Char(digits[u >> 4]);
            out += QLatin1Char(digits[u & 0xF]);
        } else {
            out += c;
        }
    }
    return out;
}
