/*
 * A mutex-guarded table of result texts with one empty slot per module query; queries fill their
 * slots, the search polls for completeness, then ends the table.
 */
#include "bootload/TWiFiResults.h"

TWiFiResults::TWiFiResults(qsizetype count) : FInfoArray(count) {}

bool TWiFiResults::Store(qsizetype index, const QString& text)
{
    const std::lock_guard lock(FLock);
    if (FEnded || index < 0 || index >= FInfoArray.size())
        return false;
    FInfoArray[index] = text;
    return true;
}

bool TWiFiResults::Complete() const
{
    const std::lock_guard lock(FLock);
    if (FInfoArray.isEmpty())
        return false;
    // An empty slot means unknown, so a query that stores empty text keeps the table incomplete.
    for (const QString& s : FInfoArray)
        if (s.isEmpty())
            return false;
    return true;
}

QStringList TWiFiResults::End()
{
    const std::lock_guard lock(FLock);
    FEnded = true;
    return FInfoArray;
}
