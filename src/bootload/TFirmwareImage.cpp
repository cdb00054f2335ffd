/*
 * Turns a user's .hex or .bin file into flash bytes that start at address 0, and decides before
 * any upload whether they fit. FromFile opens the file, checks its size and hands the content to
 * FromBytes. For HEX text, FromBytes calls TIntelHex::Load and DigitsToBytes and fills the area
 * below the lowest data address with 0xFF. It then refuses an empty image or one that is too large
 * once padded to pages. The result holds either ok with bytes and version, or an error text.
 */
#include "bootload/TFirmwareImage.h"

#include "bootload/TIntelHex.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

bool TFirmwareImage::KindOf(const QString& path, Kind& kind)
{
    // suffix() is the part after the last dot, lowered, so "fw.v2.HEX" gives "hex".
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"hex"_s)
        kind = Kind::Hex;
    else if (suffix == u"bin"_s)
        kind = Kind::Bin;
    else
        return false;
    return true;
}

TFirmwareImage TFirmwareImage::FromFile(const QString& path, Kind kind)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        TFirmwareImage refused;
        refused.error = u"Cannot read %1: %2"_s.arg(path, f.errorString());
        return refused;
    }
    // Far more than any flash; a bigger file is refused unread.
    constexpr qint64 limit = qint64(TIntelHex::MaxEnd) * 4;
    if (f.size() > limit) {
        TFirmwareImage refused;
        refused.error = u"The image is too big for the board (%1 bytes)"_s.arg(f.size());
        return refused;
    }
    return FromBytes(f.readAll(), kind);
}

TFirmwareImage TFirmwareImage::FromBytes(const QByteArray& content, Kind kind)
{
    TFirmwareImage image;
    if (kind == Kind::Hex) {
        const TIntelHex::Image hex = TIntelHex::Load(content);
        if (!hex.accepted) {
            image.error = u"Intel HEX rejected - "_s + hex.error;
            return image;
        }
        // The BLS writes from address 0 on; below the first data stays erased.
        image.bytes =
            QByteArray(qsizetype(hex.base), '\xFF') + TIntelHex::DigitsToBytes(hex.digits);
        // A file that holds only an end-of-file record has no data, and the empty check below
        // turns that into an error.
        if (hex.digits.isEmpty())
            image.bytes.clear();
    } else {
        image.bytes = content;
    }
    if (image.bytes.isEmpty()) {
        image.error = u"The image is empty, nothing to upload"_s;
        return image;
    }
    // The size is rounded up to whole pages: 1000 bytes becomes 1024. The image passes while that
    // size is at most BlsStart (0x7C00 = 31744).
    const qint64 padded = (image.bytes.size() + PageSize - 1) / PageSize * PageSize;
    if (padded > BlsStart) {
        image.error = u"The image is too big for the BLS [%1 bytes, BLS at 0x%2]"_s.arg(padded).arg(
            QString::number(BlsStart, 16).toUpper());
        image.bytes.clear();
        return image;
    }
    image.version = VersionText(image.bytes);
    image.ok = true;
    return image;
}

QString TFirmwareImage::VersionText(const QByteArray& image)
{
    // The marker is searched as ASCII text. For "...0x55AA5512..." the result is "1.2", and a
    // marker at the very end gives ".".
    static const QByteArray marker = QByteArrayLiteral("0x55AA55");
    const qsizetype at = image.indexOf(marker);
    if (at < 0)
        return QString();
    const qsizetype digit = at + marker.size();
    QString text;
    if (digit < image.size())
        text += QChar::fromLatin1(image.at(digit));
    text += u'.';
    if (digit + 1 < image.size())
        text += QChar::fromLatin1(image.at(digit + 1));
    return text;
}
