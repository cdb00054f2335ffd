#include "bootload/TBlsTarget.h"

using namespace Qt::StringLiterals;

bool TBlsTarget::IsExpected(const TBLSINFO& info)
{
    return info.Microcontroller.toLower() == u"atmega328p"_s;
}

QString TBlsTarget::BadTargetText(const QString& name)
{
    QString upper = name.toUpper();
    if (upper.trimmed().isEmpty())
        return QString();
    const QString mega = u"mega"_s;
    for (int i = 0; i < 4 && 2 + i < upper.size(); ++i)
        upper[2 + i] = mega.at(i);
    return u"Bad target microcontroller: "_s + upper;
}
