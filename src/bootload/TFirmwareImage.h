#pragma once

#include <QByteArray>
#include <QString>

// A firmware image as the BLS writes it: flash bytes from address 0. Loads a
// user's .hex or .bin file and refuses, before anything is sent, one that does
// not parse, is empty, or would reach the bootloader once padded to pages.
class TFirmwareImage
{
public:
    // What the firmware page's owner header gives the BLS.
    static constexpr int PageSize = 128;
    static constexpr qint64 BlsStart = 0x7C00;

    enum class Kind
    {
        Hex,
        Bin
    };

    bool ok = false;
    QByteArray bytes;
    QString error;   // why the image was refused
    QString version; // VersionText of the bytes

    // The kind from the name's extension (case-blind); false when it is
    // neither .hex nor .bin.
    static bool KindOf(const QString& path, Kind& kind);
    static TFirmwareImage FromFile(const QString& path, Kind kind);
    static TFirmwareImage FromBytes(const QByteArray& content, Kind kind);

    // The version an image carries: the two characters after the first
    // "0x55AA55", joined by "." (a character past the end counts as empty).
    // Empty without the marker.
    static QString VersionText(const QByteArray& image);
};
