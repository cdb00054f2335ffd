/*
 * Parses Intel HEX text into one contiguous hex-digit image of flash, and accepts the text only
 * when all of it is valid. Load walks the lines, checks each record's form, length and checksum,
 * and tracks the extended address base. For each data record it notes where its digits sit in the
 * text instead of copying them. After the end-of-file record it sorts those records by address,
 * rejects overlaps, and copies the digits into a buffer whose gaps are "F". Parse and
 * DigitsToBytes are thin helpers over that digit form.
 */
#include "bootload/TIntelHex.h"

#include <QList>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The byte at 1-based position pos (two digits), or -1.
int hexByte(const QByteArray& line, qsizetype pos)
{
    // pos is 1-based and needs both pos and pos+1 inside the line; for a two-character line, pos 1
    // is the last valid position.
    if (pos < 1 || pos + 1 > line.size())
        return -1;
    const int hi = hexDigit(line.at(pos - 1));
    const int lo = hexDigit(line.at(pos));
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

struct DataRecord
{
    qint64 at;
    qsizetype digitsAt; // where its data digits start in the text
    int count;
    int line;
};
} // namespace

TIntelHex::Image TIntelHex::Load(const QByteArray& text)
{
    Image out;
    auto reject = [&out](int line, const QString& why) {
        out.error = line > 0 ? u"line %1: %2"_s.arg(line).arg(why) : why;
        return out;
    };

    QList<DataRecord> records;
    qint64 base = 0;
    bool eof = false;
    int lineNo = 0;
    qsizetype pos = 0;
    while (pos < text.size()) {
        // CR, LF or CR LF end a line; a last line without an ending still counts.
        qsizetype end = pos;
        while (end < text.size() && text.at(end) != '\r' && text.at(end) != '\n')
            ++end;
        qsizetype next = end + 1;
        // CR LF counts as one ending, while a lone CR or LF each end a line. Blank lines still
        // advance lineNo, so the numbers match an editor's.
        if (end + 1 < text.size() && text.at(end) == '\r' && text.at(end + 1) == '\n')
            ++next;
        ++lineNo;
        qsizetype b = pos;
        qsizetype e = end;
        pos = next;
        while (b < e && isBlank(text.at(b)))
            ++b;
        while (e > b && isBlank(text.at(e - 1)))
            --e;
        if (b == e)
            continue;
        // Only a non-blank line after the end-of-file record is refused; trailing blank lines
        // pass.
        if (eof)
            return reject(lineNo, u"a record after the end-of-file record"_s);
        if (text.at(b) != ':')
            return reject(lineNo, u"not a record (no leading ':')"_s);
        const QByteArray line = text.mid(b + 1, e - b - 1);
        if (!std::all_of(line.begin(), line.end(), [](char c) { return hexDigit(c) >= 0; }))
            return reject(lineNo, u"not hexadecimal"_s);
        const int count = hexByte(line, 1);
        // A record has count+5 bytes: the count, two address bytes, the type, the data and the
        // checksum. ":10..." (16 data bytes) therefore needs 42 digits after the colon.
        if (count < 0 || line.size() != 2 * (count + 5))
            return reject(lineNo, u"the length does not match the byte count"_s);
        // The checksum is kept when the low byte of the sum of every byte, checksum included, is
        // zero.
        unsigned sum = 0;
        for (qsizetype i = 1; i < line.size(); i += 2)
            sum += static_cast<unsigned>(hexByte(line, i));
        if ((sum & 0xFF) != 0)
            return reject(lineNo, u"wrong checksum"_s);
        const qint64 offset = hexByte(line, 3) * 256 + hexByte(line, 5);
        const int type = hexByte(line, 7);
        // Only two-byte records yield a value; it is used by the extended address types.
        const qint64 value = count == 2 ? hexByte(line, 9) * 256 + hexByte(line, 11) : 0;
        switch (type) {
        case 0:
            if (count == 0)
                break;
            // With base 0xF0000, offset 0xFFF0 and 16 bytes, the end is exactly 0x100000 and is
            // accepted; one more byte would be refused.
            if (base + offset + count > MaxEnd)
                return reject(lineNo, u"data beyond address 0x%1"_s.arg(MaxEnd, 0, 16));
            // Skipping the ':' and the 8 digits of count, address and type puts digitsAt at the
            // first data digit.
            records.append({base + offset, b + 1 + 8, count, lineNo});
            break;
        case 1:
            if (count != 0)
                return reject(lineNo, u"an end-of-file record with data"_s);
            eof = true;
            break;
        case 2:
        case 4:
            if (count != 2)
                return reject(lineNo, u"an extended address record without a 2-byte address"_s);
            // Type 2 multiplies by 16 and type 4 by 65536: a type-2 value of 0x1000 gives base
            // 0x10000. The new base applies only to later data records.
            base = type == 2 ? value << 4 : value << 16;
            break;
        case 3:
        case 5:
            // Start addresses: the BLS starts the application itself.
            if (count != 4)
                return reject(lineNo, u"a start address record without a 4-byte address"_s);
            break;
        default:
            return reject(lineNo, u"unknown record type %1"_s.arg(type, 2, 16, QChar(u'0')));
        }
    }
    if (!eof)
        return reject(0, u"no end-of-file record"_s);

    // stable_sort keeps file order among records at the same address.
    std::stable_sort(records.begin(), records.end(),
                     [](const DataRecord& a, const DataRecord& c) { return a.at < c.at; });
    qint64 last = 0;
    int lastLine = 0; // the record that reaches `last`
    for (const DataRecord& r : std::as_const(records)) {
        // A record that starts exactly where the last one ended passes. Because records are
        // sorted, last only grows.
        if (r.at < last) {
            // Name the later line of the two: that is where the file went wrong.
            return reject(std::max(r.line, lastLine),
                          u"overlaps the data of line %1"_s.arg(std::min(r.line, lastLine)));
        }
        last = r.at + r.count;
        lastLine = r.line;
    }

    out.accepted = true;
    if (records.isEmpty())
        return out;
    // After sorting, the first record holds the lowest address.
    out.base = static_cast<quint32>(records.first().at);
    // Records at 0x100 and 0x120, 16 bytes each, give base 0x100, last 0x130 and 96 digits, with
    // 32 "F" digits for the gap 0x110 to 0x11F.
    out.digits = QByteArray(2 * (last - out.base), 'F');
    for (const DataRecord& r : std::as_const(records))
        std::copy_n(text.constData() + r.digitsAt, 2 * r.count,
                    out.digits.data() + 2 * (r.at - out.base));
    return out;
}

QByteArray TIntelHex::Parse(const QByteArray& text, int* total)
{
    Image image = Load(text);
    if (total)
        *total = image.accepted ? 1 : 0;
    return image.digits;
}

QByteArray TIntelHex::DigitsToBytes(const QByteArray& digits)
{
    QByteArray out;
    out.reserve(digits.size() / 2);
    // A trailing odd digit is dropped, and so is every pair after the first non-hex one.
    for (qsizetype i = 0; i + 1 < digits.size(); i += 2) {
        const int b = hexByte(digits, i + 1);
        if (b < 0)
            break;
        out.append(static_cast<char>(b));
    }
    return out;
}
