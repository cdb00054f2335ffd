#include "programmer/TAvrDudeOutput.h"

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

TAvrDudeOutput::TChunk TAvrDudeOutput::Feed(const QString& chunk)
{
    TChunk out;
    if (chunk.contains(u"Writing |"_s)) {
        FProgress = 0;
        FbStart = true;
    }
    // A full bar is 50 '#'; the count runs on across bars until the next
    // "Writing |", so values above 100 are passed on as they come. A tool that
    // never stops printing '#' saturates the percent instead of wrapping it.
    if (FbStart && chunk.contains(u'#')) {
        FProgress += chunk.count(u'#');
        out.progressed = true;
        out.percent = static_cast<qint32>(
            std::min<qint64>(FProgress * 100 / 50, std::numeric_limits<qint32>::max()));
    }

    const QString text = FLineRest + chunk;
    out.error =
        text.contains(u"error:"_s) || text.contains(u"failed"_s) || text.contains(u"rc=-1"_s);
    const qsizetype cut = std::max(text.lastIndexOf(u'\n'), text.lastIndexOf(u'\r'));
    FLineRest = text.mid(cut + 1);
    if (FLineRest.size() > MaxLineRest)
        FLineRest = FLineRest.right(MaxLineRest);
    return out;
}
