#pragma once

#include <QElapsedTimer>
#include <QString>
#include <cstdio>

// A transfer's progress on stderr: percentage, rate and time left. On a
// terminal one line rewritten in place; elsewhere nothing, unless asked for,
// then one line per percent, so logs and pipes get no carriage returns.
class CliProgress
{
public:
    enum class Mode
    {
        Off,
        InPlace,
        Lines
    };
    // In place when `stream` is a terminal; otherwise Lines when `forced`
    // (--progress), else Off.
    static Mode ModeFor(std::FILE* stream, bool forced);

    explicit CliProgress(Mode mode, std::FILE* stream = stderr);
    ~CliProgress();
    CliProgress(const CliProgress&) = delete;
    CliProgress& operator=(const CliProgress&) = delete;

    // Starts the clock for a transfer of `total` bytes.
    void Start(qint64 total);
    void Update(int percent, qint64 done);
    // Ends the line in place, so what is printed next starts on its own line.
    void Break();

    // "42%  1.2 MB of 3.0 MB  115.0 KB/s  0:12 left"; rate and time once known.
    static QString Text(int percent, qint64 done, qint64 total, qint64 elapsedMs);

private:
    void Write(const QString& text);

    Mode FMode;
    std::FILE* FStream;
    QElapsedTimer FClock;
    qint64 FTotal = 0;
    int FLastPercent = -1;
    qint64 FLastDrawMs = 0;
    qsizetype FShownWidth = 0; // of the line in place, 0 when none is shown
};
