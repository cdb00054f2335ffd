#pragma once

#include <QString>
#include <QtGlobal>

// The status text during a transfer: the percentage and the time left,
// estimated from the pace of the pages so far.
class TUploadEstimate
{
public:
    // The milliseconds of an elapsed-time text ("01 m 05 s 042 ms"); -1 when
    // the text is not one.
    static qint64 ElapsedMs(const QString& elapsedText);
    // "42 % - 3 s left"; only the percentage while nothing can be estimated.
    static QString StatusText(qint64 elapsedMs, int percent);
};
