#pragma once

#include <QJsonDocument>
#include <QString>
#include <QStringList>
#include <functional>

// The command-line tool's commands. Each Cmd*.cpp registers its commands with a
// static CliCommand object; main() dispatches on the first word.
struct CliContext
{
    QString port;     // --port, else the program's stored "comport"
    QStringList args; // the words after the command's name
    bool portGiven = false;
};

// Exit codes shared by every command.
namespace CliExit {
constexpr int Ok = 0;
constexpr int Usage = 1;
constexpr int PortFailed = 2;
} // namespace CliExit

class CliCommand
{
public:
    using Run = std::function<int(CliContext&)>;
    CliCommand(const char* name, const char* usage, Run run);

    static const CliCommand* Find(const QString& name);
    static QString UsageText();
    // The program's --help: the usage line, `options` (the parser's list),
    // the commands and where each command's own help is.
    static QString HelpText(const QString& options);

    QString name;
    QString usage;
    Run run;
};

// Prints to stdout / stderr as UTF-8, one line each.
void Out(const QString& line);
void Err(const QString& line);

// Prints a JSON document on stdout. JSON escapes C0 controls itself; DEL and
// C1 controls are written as \u escapes too, so no text from a device can steer
// the terminal, and a JSON reader still gets them back as they were.
void OutJson(const QJsonDocument& document);

// Text from a board (or any device) made safe for a terminal: control
// characters (C0, DEL, C1) are shown as \xHH, so no escape sequence reaches
// the user's terminal; printable Latin-1 and other characters stay as they are.
QString Printable(const QString& text);
