// An accepted HEX file holds no bad line, and its image holds exactly the
// bytes its data records place; a file without a bad line is accepted.
#include "FuzzCheck.h"
#include "bootload/TIntelHex.h"

#include <QList>
#include <map>
#include <optional>

namespace {
// Gives the value of one hexadecimal digit in either case, or -1 for any other character, which
// makes the reference reject the whole line.
int nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Splits at CRLF, lone CR or LF, trims spaces and tabs from both ends of each line and drops lines
// left empty; a line of spaces around ":00000001FF" followed by a line holding only a tab yields
// just ":00000001FF".
QList<QByteArray> nonBlankLines(const QByteArray& text)
{
    QList<QByteArray> lines;
    QByteArray normal = text;
    normal.replace("\r\n", "\n");
    normal.replace('\r', '\n');
    for (QByteArray line : normal.split('\n')) {
        qsizetype b = 0;
        qsizetype e = line.size();
        while (b < e && (line.at(b) == ' ' || line.at(b) == '\t'))
            ++b;
        while (e > b && (line.at(e - 1) == ' ' || line.at(e - 1) == '\t'))
            --e;
        if (b < e)
            lines.append(line.mid(b, e - b));
    }
    return lines;
}

// The bytes a file places by address, or nothing when any line is bad.
std::optional<std::map<quint32, char>> reference(const QByteArray& text)
{
    std::map<quint32, char> placed;
    quint32 base = 0;
    const QList<QByteArray> lines = nonBlankLines(text);
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QByteArray& line = lines.at(n);
        // A record needs the colon, at least eleven characters (the colon plus count, two address,
        // type and checksum digit pairs) and an even number of digits after the colon.
        if (line.at(0) != ':' || line.size() < 11 || (line.size() - 1) % 2 != 0)
            return std::nullopt;
        QByteArray bytes;
        for (qsizetype i = 1; i < line.size(); i += 2) {
            const int hi = nibble(line.at(i));
            const int lo = nibble(line.at(i + 1));
            if (hi < 0 || lo < 0)
                return std::nullopt;
            bytes.append(static_cast<char>(hi * 16 + lo));
        }
        auto byte = [&bytes](qsizetype i) { return static_cast<quint8>(bytes.at(i)); };
        const int count = byte(0);
        // The count must match the decoded length exactly, count data bytes plus four header bytes
        // and the checksum; ":00000001FF" decodes to five bytes for count zero.
        if (bytes.size() != count + 5)
            return std::nullopt;
        // Every byte, the checksum included, must sum to zero modulo 256; for 00 00 00 01 FF the
        // sum is 0x100, which wraps to 0.
        quint8 sum = 0;
        for (char c : bytes)
            sum = static_cast<quint8>(sum + static_cast<quint8>(c));
        if (sum != 0)
            return std::nullopt;
        const quint32 offset = byte(1) * 256u + byte(2);
        const int type = byte(3);
        const bool last = n == lines.size() - 1;
        if ((type == 1) != last)
            return std::nullopt; // one end-of-file record, the last line
        switch (type) {
        case 0:
            for (int i = 0; i < count; ++i) {
                // Each data byte lands at base plus offset plus its index; one at or past
                // TIntelHex::MaxEnd, or one whose address is already placed (emplace then reports
                // no insertion), rejects the file, so overlapping records are never accepted.
                const quint32 at = base + offset + static_cast<quint32>(i);
                if (at >= TIntelHex::MaxEnd || !placed.emplace(at, bytes.at(4 + i)).second)
                    return std::nullopt;
            }
            break;
        case 1:
            if (count != 0)
                return std::nullopt;
            break;
        case 2:
        case 4:
            if (count != 2)
                return std::nullopt;
            // Type 2 shifts its two data bytes left by 4 and type 4 by 16, and the result replaces
            // the base; type 4 with 00 01 and type 2 with 10 00 both give 0x10000.
            base = (byte(4) * 256u + byte(5)) << (type == 2 ? 4 : 16);
            break;
        case 3:
        case 5:
            if (count != 4)
                return std::nullopt;
            break;
        default:
            return std::nullopt;
        }
    }
    if (lines.isEmpty())
        return std::nullopt;
    return placed;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    const QByteArray text = FuzzBytes(data, size);
    const TIntelHex::Image image = TIntelHex::Load(text);
    const auto placed = reference(text);

    // Load's verdict must agree with this independent reference on every input, and a rejection's
    // error text goes into the report.
    FuzzCheck(image.accepted == placed.has_value(), "accepted exactly when no line is bad",
              image.accepted ? QString() : image.error);
    int total = -1;
    // Parse must report a total of one for an accepted file and zero otherwise, with the same
    // digits as Load.
    const QByteArray digits = TIntelHex::Parse(text, &total);
    FuzzCheck(total == (image.accepted ? 1 : 0) && digits == image.digits,
              "Parse agrees with Load");
    if (!image.accepted) {
        FuzzCheck(!image.error.isEmpty() && image.digits.isEmpty(), "a rejection says why");
        return 0;
    }
    FuzzCheck(image.error.isEmpty(), "an accepted file has no error");
    FuzzCheck(image.digits.size() % 2 == 0, "whole bytes");
    const QByteArray bytes = TIntelHex::DigitsToBytes(image.digits);
    FuzzCheck(bytes.size() * 2 == image.digits.size(), "every digit pair is hexadecimal");
    // A file of only address and end records is accepted yet places nothing, so its image must be
    // empty.
    if (placed->empty()) {
        FuzzCheck(bytes.isEmpty(), "no data, no image");
        return 0;
    }
    FuzzCheck(image.base == placed->begin()->first, "the image starts at the lowest address");
    const quint32 end = placed->rbegin()->first + 1;
    FuzzCheck(image.base + static_cast<quint32>(bytes.size()) == end,
              "the image ends after the highest address");
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto it = placed->find(image.base + static_cast<quint32>(i));
        // An address inside the span that no record placed must hold 0xFF; data at 0x10 and 0x12
        // alone gives three image bytes, the middle one 0xFF.
        const char want = it == placed->end() ? '\xFF' : it->second;
        FuzzCheck(bytes.at(i) == want, "each byte as placed, gaps 0xFF");
    }
    return 0;
}
