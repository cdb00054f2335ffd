/*
 * Splits a player configuration reply into its volume, fade, mute and playing fields, and takes
 * the title from the rest of the reply.
 */
#include "player/TGcfgReply.h"

#include "base/Utils.h"

using namespace Qt::StringLiterals;

TGcfgReply TGcfgReply::Parse(const QString& S)
{
    TGcfgReply r;
    QString rest = S;
    CutField(rest, u":"_s);
    r.volume = CutField(rest, u","_s).toInt(); // 0 when not a number
    r.fadeField = CutField(rest, u","_s);
    // Any fade field other than "0", an empty one included, turns auto fade on.
    r.autoFade = r.fadeField != u"0"_s;
    if (r.autoFade)
        r.fadeVolume = r.fadeField.toInt();
    r.mute = CutField(rest, u","_s) == u"1"_s;
    CutField(rest, u","_s);
    r.playing = CutField(rest, u","_s) == u"1"_s;
    if (r.playing)
        r.title = rest;
    return r;
}
