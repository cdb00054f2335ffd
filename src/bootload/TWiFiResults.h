#pragma once

#include <QString>
#include <QStringList>
#include <mutex>

// The results table of one module search: one text per answering module, empty
// while unknown. The search ends the table when it gives up waiting; a query
// that finishes later finds it ended and its result is dropped, so nothing is
// written into a search that is over. Thread-safe.
class TWiFiResults
{
public:
    explicit TWiFiResults(qsizetype count);

    // False, storing nothing, once the table has ended (or for a bad index).
    bool Store(qsizetype index, const QString& text);
    // Every entry is known (a table without entries is never complete).
    bool Complete() const;
    // Ends the table and returns its entries as they stand.
    QStringList End();

private:
    mutable std::mutex FLock;
    QStringList FInfoArray;
    bool FEnded = false;
};
