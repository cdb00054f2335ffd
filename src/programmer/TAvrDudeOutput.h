#pragma once

#include <QString>
#include <QtGlobal>

// Reads avrdude's output as it arrives, one chunk at a time: the writing bar's
// progress and whether the text shows an error. Plain class, so the worker and
// the tests feed it alike.
class TAvrDudeOutput
{
public:
    struct TChunk
    {
        bool error = false;
        bool progressed = false; // `percent` holds a new value
        qint32 percent = 0;
    };

    // A new job: an unfinished line of the last one is forgotten. The bar's
    // count runs on across jobs until the next "Writing |".
    void NewJob() { FLineRest.clear(); }
    TChunk Feed(const QString& chunk);

    // An unfinished line longer than this is cut from the front; the error
    // texts are short, so a split one is still seen.
    static constexpr qsizetype MaxLineRest = 2400;

private:
    qint64 FProgress = 0;
    bool FbStart = false;
    // The unfinished last line of the output so far, so that an error text
    // split across two reads is still seen.
    QString FLineRest;
};
