/*
 * Gathers the entry lines of one directory listing into pending until the end line. It cuts the
 * listing off once the entry count, the total characters or the elapsed time passes its cap.
 * Whether the clock is valid is what marks a listing as running.
 */
#include "sdexplorer/TSdListing.h"

#include "base/Utils.h"

using namespace Qt::StringLiterals;

bool TSdListing::IsListEnd(const QByteArray& received)
{
    return FromWire(received) == u"+DIR_LIST_END:"_s;
}

TSdListing::TLine TSdListing::Collect(const QString& S, const QByteArray& received)
{
    // The first line collected starts the time cap, so TimeUp counts from the listing's first line
    // even for a caller that never called Start.
    if (!Running())
        Start();
    if (IsListEnd(received)) {
        Stop();
        return TLine::End;
    }
    if (TimeUp())
        return CutOff(TimeUpText());
    if (S.isEmpty() || S == u"+LIST:"_s)
        return TLine::Skipped;
    const QString entry = FromWire(received).trimmed();
    // Both caps are checked before the append, so neither is exceeded. Example: with MaxChars
    // minus 3 characters held, a 5-character entry cuts the listing off instead of being kept.
    if (pending.size() >= MaxEntries || FChars + entry.size() > MaxChars) {
        return CutOff(u"DIR list cut off: too long"_s);
    }
    FChars += entry.size();
    pending.append(entry);
    return TLine::Collected;
}

void TSdListing::Start()
{
    FClock.start();
}

void TSdListing::Stop()
{
    FClock.invalidate();
}

bool TSdListing::TimeUp() const
{
    return Running() && FClock.elapsed() > MaxMs;
}

void TSdListing::Clear()
{
    pending.clear();
    FChars = 0;
}

QString TSdListing::TimeUpText() const
{
    return u"DIR list cut off: no end after "_s + QString::number(MaxMs / 1000) + u" s"_s;
}

TSdListing::TLine TSdListing::CutOff(const QString& reason)
{
    Stop();
    FCutOffText = reason + u", "_s + QString::number(pending.size()) + u" entries shown"_s;
    return TLine::CutOff;
}
