#pragma once

#include "cli/CliCommand.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

// One verb's command line: its options, arguments and exit codes, parsed by a
// QCommandLineParser of its own, so each verb has its own --help.
class CliArgs
{
public:
    // `synopsis`: what follows the verb on the usage line ("FOLDER FILE [--vol N]").
    CliArgs(const QString& verb, const QString& synopsis, const QString& description);

    void Add(const QCommandLineOption& option);
    void AddPositional(const QString& name, const QString& description);
    // The verb talks to the board's serial port: --port shows in its help and
    // exit code 2 says the port could not be opened.
    void UsesPort();
    // `--json`: machine-readable output.
    void AddJson();
    void AddExit(int code, const QString& meaning);

    // Parses the words after the verb. Empty to go on; otherwise the code to
    // exit with: 0 after --help, 1 after saying what is wrong. A --port given
    // after the verb goes into `ctx`.
    std::optional<int> Parse(CliContext& ctx);

    bool IsSet(const QString& name) const { return FParser.isSet(name); }
    QString Value(const QString& name) const { return FParser.value(name); }
    QStringList Positional() const { return FParser.positionalArguments(); }

    // For what the parser cannot check: prints why, the usage line and where
    // help is, and returns CliExit::Usage.
    int Fail(const QString& why) const;
    // Positional() must hold `count` words, else Fail().
    std::optional<int> NeedPositional(qsizetype count) const;
    QString Help() const;
    QString UsageLine() const;

private:
    void Prepare();
    void AddPort(bool hidden);

    QCommandLineParser FParser;
    QString FVerb;
    QString FSynopsis;
    QList<std::pair<int, QString>> FExits;
    bool FUsesPort = false;
    bool FPrepared = false;
};
