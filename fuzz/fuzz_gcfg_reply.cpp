// Any "+GCFG:" line reads without fault and consistently; a line written from
// known fields reads back as those fields.
#include "FuzzCheck.h"
#include "base/Utils.h"
#include "player/TGcfgReply.h"

using namespace Qt::StringLiterals;

namespace {
void checkConsistent(const TGcfgReply& r)
{
    FuzzCheck(r.autoFade == (r.fadeField != u"0"_s), "fading is on unless the field is 0");
    FuzzCheck(r.autoFade || r.fadeVolume == 0, "no fade volume while fading is off");
    FuzzCheck(r.playing || r.title.isEmpty(), "a title only while playing");
}

// A field of the input without the separator.
QString field(const QByteArray& bytes)
{
    return RemoveWhiteSpace(FromWire(bytes)).remove(u',');
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);

    // The reply handler's view: the line without white space.
    checkConsistent(TGcfgReply::Parse(RemoveWhiteSpace(FromWire(bytes))));
    checkConsistent(TGcfgReply::Parse(FromWire(bytes)));

    // Known fields: volume, fade, mute, (unused), playing, title.
    if (bytes.size() < 4)
        return 0;
    const int volume = static_cast<qint8>(bytes.at(0));
    const bool mute = bytes.at(1) & 1;
    const bool playing = bytes.at(1) & 2;
    const qsizetype split = static_cast<quint8>(bytes.at(2)) % (bytes.size() - 3 + 1);
    const QString fade = field(bytes.mid(3, split));
    const QString title = RemoveWhiteSpace(FromWire(bytes.mid(3 + split)));
    if (fade.isEmpty())
        return 0;
    const QString line = u"+GCFG:"_s + QString::number(volume) + u',' + fade + u',' +
                         (mute ? u"1"_s : u"0"_s) + u",0,"_s + (playing ? u"1"_s : u"0"_s) + u',' +
                         title;
    const TGcfgReply r = TGcfgReply::Parse(line);
    checkConsistent(r);
    FuzzCheck(r.volume == volume, "the volume reads back", line);
    FuzzCheck(r.fadeField == fade, "the fade field reads back", line);
    FuzzCheck(r.mute == mute && r.playing == playing, "the flags read back", line);
    FuzzCheck(r.title == (playing ? title : QString()), "the title reads back, commas and all",
              line);
    return 0;
}
