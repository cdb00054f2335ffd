/*
 * Turns the elapsed-time text back into milliseconds and builds the status line from it,
 * projecting the time left linearly from the share already sent.
 */
#include "bootload/TUploadEstimate.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

qint64 TUploadEstimate::ElapsedMs(const QString& elapsedText)
{
    static const QRegularExpression re(u"^\\s*(\\d+) m (\\d+) s (\\d+) ms\\s*$"_s);
    const QRegularExpressionMatch m = re.match(elapsedText);
    if (!m.hasMatch())
        return -1;
    return m.captured(1).toLongLong() * 60000 + m.captured(2).toLongLong() * 1000 +
           m.captured(3).toLongLong();
}

QString TUploadEstimate::StatusText(qint64 elapsedMs, int percent)
{
    percent = std::clamp(percent, 0, 100);
    QString text = QString::number(percent) + u" %"_s;
    // A zero percent would divide by zero below, and a negative time is what ElapsedMs gives for
    // text it cannot read.
    if (percent <= 0 || elapsedMs < 0)
        return text;
    // Rounded up: "0 s left" only at the end.
    const qint64 leftMs = elapsedMs * (100 - percent) / percent;
    const qint64 seconds = (leftMs + 999) / 1000;
    if (seconds >= 60)
        text += u" - %1 min %2 s left"_s.arg(seconds / 60).arg(seconds % 60);
    else
        text += u" - %1 s left"_s.arg(seconds);
    return text;
}
