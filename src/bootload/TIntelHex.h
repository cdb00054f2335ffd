#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Intel HEX files as flash images. A file is taken only whole: every non-blank
// line a valid record, one end-of-file record last; data placed by address.
class TIntelHex
{
public:
    struct Image
    {
        bool accepted = false;
        QString error;     // why not, with the line number where one applies
        quint32 base = 0;  // address of the first byte: the lowest data address
        QByteArray digits; // base up to the last data byte; gaps "FF", data as written
    };

    // One past the highest address an image may reach. Every AVR's flash lies
    // below it, and it keeps a hostile address from asking for gigabytes of fill.
    static constexpr quint32 MaxEnd = 0x100000;

    static Image Load(const QByteArray& text);

    // The digits of Load, empty when the text is rejected. `total` receives 1
    // when it is accepted, else 0.
    static QByteArray Parse(const QByteArray& text, int* total = nullptr);

    // Two digits at a time into bytes; a trailing odd digit or a non-hex pair
    // ends the conversion.
    static QByteArray DigitsToBytes(const QByteArray& digits);
};
