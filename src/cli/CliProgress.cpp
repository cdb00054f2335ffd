/*
 * Draws a transfer's progress line on a stream. Start resets the clock and the last drawn state,
 * Update decides whether to redraw, Text builds the line, and Break or the destructor ends a line
 * drawn in place. In place, each draw returns to the line start with a carriage return and pads
 * with spaces over any longer previous text. In Lines mode, each draw is a full line.
 */
#include "cli/CliProgress.h"

#include "base/Utils.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// Rate and time left are guesses before this much time has passed.
constexpr qint64 kSettleMs = 300;
// A line in place is redrawn at least this often, for the rate and time left.
constexpr qint64 kRedrawMs = 500;

QString clockText(qint64 seconds)
{
    // For example, 3725 s gives h 1, m 2, s 5, so mmss is "2:05". It is then padded to "02:05",
    // giving "1:02:05". Under an hour, 75 s is just "1:15".
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    const QString mmss = u"%1:%2"_s.arg(m).arg(s, 2, 10, QLatin1Char('0'));
    return h > 0 ? u"%1:%2"_s.arg(h).arg(mmss.rightJustified(5, u'0')) : mmss;
}

QString sizeText(qint64 bytes)
{
    // Negative counts show as zero. ByteSizeText's padding is trimmed so the parts join with
    // single spacing.
    return ByteSizeText(quint64(std::max<qint64>(0, bytes))).trimmed();
}
} // namespace

CliProgress::Mode CliProgress::ModeFor(std::FILE* stream, bool forced)
{
    // A terminal always gets the line in place, with or without --progress.
    if (::isatty(::fileno(stream)) == 1)
        return Mode::InPlace;
    return forced ? Mode::Lines : Mode::Off;
}

CliProgress::CliProgress(Mode mode, std::FILE* stream) : FMode(mode), FStream(stream) {}

CliProgress::~CliProgress()
{
    Break();
}

void CliProgress::Start(qint64 total)
{
    FTotal = total;
    // -1 matches no percent, so the first Update after Start always draws.
    FLastPercent = -1;
    FLastDrawMs = 0;
    FClock.start();
}

void CliProgress::Update(int percent, qint64 done)
{
    if (FMode == Mode::Off)
        return;
    // Also covers Update without a prior Start, where the rate is measured from the first update.
    if (!FClock.isValid())
        FClock.start();
    const qint64 now = FClock.elapsed();
    const bool moved = percent != FLastPercent;
    // Lines mode draws only when the percent changes. In place, an unchanged percent is still
    // redrawn every 500 ms so that rate and time left stay current.
    if (!moved && (FMode == Mode::Lines || now - FLastDrawMs < kRedrawMs))
        return;
    FLastPercent = percent;
    FLastDrawMs = now;
    const QString text = Text(percent, done, FTotal, now);
    if (FMode == Mode::Lines) {
        Write(text + u'\n');
        return;
    }
    // Blanks over what is left of a longer line before; no terminal codes needed.
    const qsizetype width = text.size();
    // For example, 40 columns shown before and 35 now adds 5 spaces.
    Write(u'\r' + text + QString(std::max<qsizetype>(0, FShownWidth - width), u' '));
    // Kept at least 1, so a drawn line is never mistaken by Break for no line.
    FShownWidth = std::max<qsizetype>(width, 1);
}

void CliProgress::Break()
{
    // Lines mode never sets the width, so Break writes nothing there.
    if (FShownWidth == 0)
        return;
    FShownWidth = 0;
    Write(u"\n"_s);
}

QString CliProgress::Text(int percent, qint64 done, qint64 total, qint64 elapsedMs)
{
    QString text = u"%1%"_s.arg(percent, 3);
    text += u"  "_s + sizeText(done);
    if (total > 0)
        text += u" of "_s + sizeText(total);
    if (elapsedMs >= kSettleMs && done > 0) {
        // For example, 1,200,000 bytes after 10,000 ms is 120,000 B/s. With 3,000,000 in total,
        // the 1,800,000 bytes left take 15 s, shown as "0:15 left".
        const double perSecond = double(done) * 1000.0 / double(elapsedMs);
        text += u"  "_s + sizeText(qint64(perSecond)) + u"/s"_s;
        if (total > 0 && perSecond > 0.0) {
            const qint64 left = std::llround(double(std::max<qint64>(0, total - done)) / perSecond);
            text += u"  "_s + clockText(left) + u" left"_s;
        }
    }
    return text;
}

void CliProgress::Write(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), FStream);
    std::fflush(FStream);
}
