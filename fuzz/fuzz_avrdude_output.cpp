// The output read in chunks, as the worker reads it: an error text is seen in
// the very chunk that completes it, wherever the chunks split it, and never
// before; the writing bar's percent never goes below zero.
#include "FuzzCheck.h"
#include "programmer/TAvrDudeOutput.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {
bool showsError(const QString& text)
{
    return text.contains(u"error:"_s) || text.contains(u"failed"_s) || text.contains(u"rc=-1"_s);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    // Chunks are split at NUL (the worker cuts a chunk there, so none holds
    // one); a chunk of one 0x01 starts a new job; a chunk "\x02" + one byte
    // repeats the previous chunk ten times that many.
    TAvrDudeOutput output;
    QString job;
    QString previous;
    bool stopped = false; // the worker stops reading a job at its first error
    qint32 lastPercent = 0;
    const QList<QByteArray> pieces = FuzzBytes(data, size).split('\0');
    for (const QByteArray& piece : pieces) {
        if (piece == "\x01") {
            output.NewJob();
            job.clear();
            stopped = false;
            continue;
        }
        int times = 1;
        QString chunk = QString::fromLatin1(piece);
        if (piece.size() == 2 && piece.at(0) == '\x02') {
            times = static_cast<quint8>(piece.at(1)) * 10;
            chunk = previous;
        }
        previous = chunk;
        for (int i = 0; i < times && !stopped; ++i) {
            const TAvrDudeOutput::TChunk read = output.Feed(chunk);
            job += chunk;
            // Only the unfinished line matters for what comes next.
            const qsizetype cut = std::max(job.lastIndexOf(u'\n'), job.lastIndexOf(u'\r'));
            const bool expected = showsError(job);
            // An error text is short, and one already complete stopped the job.
            job = job.mid(cut + 1).right(64);
            FuzzCheck(read.error == expected, "an error is seen exactly when its text is complete");
            stopped = read.error;
            if (chunk.contains(u"Writing |"_s))
                lastPercent = 0;
            if (read.progressed) {
                FuzzCheck(read.percent >= lastPercent, "the bar only restarts at a new bar");
                lastPercent = read.percent;
            }
        }
    }
    return 0;
}
