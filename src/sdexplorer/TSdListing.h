#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

// The lines of a directory listing as the board sends them, collected until
// its end line. The line tests use the line with every white-space character
// removed; the end line is tested on the line as received, and an entry is
// kept as received (blanks around it trimmed), so names keep their blanks.
// A listing that does not end is cut off at a cap on entries, text or time.
class TSdListing
{
public:
    enum class TLine
    {
        Skipped,   // empty, or the "+LIST:" line itself
        Collected, // appended to the pending list
        End,       // "+DIR_LIST_END:": the pending list is complete
        CutOff     // a cap was reached: the pending list is all there will be
    };

    static bool IsListStart(const QString& S) { return S.trimmed() == QStringLiteral("+LIST:"); }
    static bool IsListError(const QString& S)
    {
        return S.trimmed() == QStringLiteral("+LIST_ERR:");
    }
    static bool IsListEnd(const QByteArray& received);

    // S: the line without white space; received: the line as it arrived.
    TLine Collect(const QString& S, const QByteArray& received);

    // The time cap runs from the first line of a listing until it ends, is
    // cut off or breaks off; Start() and Stop() mark those points for a
    // caller that does not collect.
    void Start();
    void Stop();
    bool Running() const { return FClock.isValid(); }
    bool TimeUp() const;
    // Forgets the pending entries (once a tree is built from them).
    void Clear();
    // The message after TLine::CutOff.
    QString CutOffText() const { return FCutOffText; }
    QString TimeUpText() const;

    // The entries since the last tree build, in arrival order.
    QStringList pending;

    // Caps: far above a real card's listing at the line's speed, and small
    // enough for memory and for a tree built on the main thread.
    qsizetype MaxEntries = 100000;
    qint64 MaxChars = 16 * 1024 * 1024;
    qint64 MaxMs = 300000;

private:
    TLine CutOff(const QString& reason);

    QElapsedTimer FClock;
    qint64 FChars = 0;
    QString FCutOffText;
};
