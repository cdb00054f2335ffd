#pragma once

#include "bootload/BootloadTypes.h"

#include <QString>

// The microcontroller the program's images are made for, and the text that
// names another one.
class TBlsTarget
{
public:
    // True for "atmega328p" in any letter case.
    static bool IsExpected(const TBLSINFO& info);
    // "Bad target microcontroller: " and the name upper-cased with its 3rd to
    // 6th characters made "mega" as far as it has them ("ATmega8"). Empty when
    // the name is blank.
    static QString BadTargetText(const QString& name);
};
