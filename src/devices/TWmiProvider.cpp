/*
 * Answers a small query language over devices by building fake management objects from an
 * IDeviceSource. A query string goes through tokenize, then Parser, which turns any WHERE clause
 * into a Condition closure; QueryLines then builds the WmiObject list for the named class, keeps
 * those the condition accepts and hands each to render, which appends it as text lines. Any syntax
 * error, an unknown class or trailing tokens return before the device source is asked for
 * anything, so the lines are left untouched. Every property value is a string; the quoted flag
 * only decides how render prints it.
 */
#include "devices/TWmiProvider.h"

#include "devices/TUdevDeviceSource.h"

#include <QRegularExpression>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// One named property; quoted is false for numbers, which render prints without quotes.
struct Property
{
    QString name;
    QString value;
    bool quoted = true;
};

struct WmiObject
{
    QString cls;
    QList<Property> props;

    // Empty values are dropped, so the object lacks that property instead of holding an empty one;
    // conditions on a missing property are false for =, <> and LIKE alike.
    void add(const QString& name, const QString& value, bool quoted = true)
    {
        if (!value.isEmpty())
            props.append({name, value, quoted});
    }
    // Case-insensitive lookup by name that returns the first match, or nullopt when the property
    // was never added.
    std::optional<QString> get(const QString& name) const
    {
        for (const Property& p : props)
            if (p.name.compare(name, Qt::CaseInsensitive) == 0)
                return p.value;
        return std::nullopt;
    }
};

// Device-supplied strings must not break a line, end a value early or pose as
// the bracketed port of a caption.
QString clean(const QString& s)
{
    QString out;
    out.reserve(s.size());
    // Control characters and DEL become spaces, double quotes become apostrophes and parentheses
    // become brackets, then the ends are trimmed: "  Foo (1)\n" gives "Foo [1]".
    for (QChar c : s) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = u' ';
        else if (c == u'"')
            c = u'\'';
        else if (c == u'(')
            c = u'[';
        else if (c == u')')
            c = u']';
        out += c;
    }
    return out.trimmed();
}

// Backslashes become underscores as well, so the text cannot add a part to a backslash-separated
// device identifier.
QString instanceText(const QString& s)
{
    QString out = clean(s);
    out.replace(u'\\', u'_');
    return out;
}

// Upper-cases and left-pads with zeros to four characters ("403" gives "0403"); longer input is
// kept whole.
QString hex4(const QString& h)
{
    return h.toUpper().rightJustified(4, u'0');
}

// The run of digits at the end, e.g. "ttyS12" gives "12"; an empty string when the last character
// is not a digit.
QString trailingDigits(const QString& s)
{
    qsizetype i = s.size();
    while (i > 0 && s[i - 1].isDigit())
        --i;
    return s.mid(i);
}

// ---------------------------------------------------------------- objects ----

WmiObject serialEntity(const TRvSerialNode& n)
{
    // The port is not cleaned, so the bracketed text in the caption can only be the port itself:
    // product "USB (x)" on ttyUSB0 gives "USB [x] (ttyUSB0)". The instance part falls back to
    // usbName when there is no serial.
    WmiObject o{u"Win32_PnPEntity"_s, {}};
    const QString caption = clean(n.product) + u" ("_s + n.port + u')';
    const QString instance = instanceText(n.serial.isEmpty() ? n.usbName : n.serial);
    QString id;
    // The driver test comes first, so an ftdi_sio port with a vid still gets the FTDIBUS form; the
    // letter is 'A' plus the interface clamped to 0..25, interface 1 giving "B".
    if (n.driver == u"ftdi_sio"_s)
        id = u"FTDIBUS\\VID_%1+PID_%2+%3%4\\0000"_s.arg(hex4(n.vid), hex4(n.pid), instance)
                 .arg(QChar(u'A' + std::clamp(n.usbInterface, 0, 25)));
    else if (!n.vid.isEmpty())
        id = u"USB\\VID_%1&PID_%2\\%3"_s.arg(hex4(n.vid), hex4(n.pid), instance);
    else if (n.driver == u"rfcomm"_s)
        id = u"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\\%1"_s.arg(
            instanceText(n.btAddress));
    else
        id = u"ACPI\\PNP0501\\%1"_s.arg(trailingDigits(n.port));
    o.add(u"Caption"_s, caption);
    o.add(u"Description"_s, clean(n.product));
    o.add(u"DeviceID"_s, id);
    // The standard-port text appears only when both the manufacturer and the vid are empty; with a
    // vid but no manufacturer the property is simply left out.
    o.add(u"Manufacturer"_s, n.manufacturer.isEmpty() && n.vid.isEmpty()
                                 ? u"(Standard port types)"_s
                                 : clean(n.manufacturer));
    o.add(u"Name"_s, caption);
    o.add(u"PNPDeviceID"_s, id);
    o.add(u"Service"_s, clean(n.driver));
    return o;
}

WmiObject usbEntity(const TRvUsbNode& n)
{
    WmiObject o{u"Win32_PnPEntity"_s, {}};
    // The instance falls back to sysName without a serial; the caption, also used as description
    // and name, falls back to "USB Device".
    const QString caption = n.product.isEmpty() ? u"USB Device"_s : clean(n.product);
    const QString id = u"USB\\VID_%1&PID_%2\\%3"_s.arg(
        hex4(n.vid), hex4(n.pid), instanceText(n.serial.isEmpty() ? n.sysName : n.serial));
    o.add(u"Caption"_s, caption);
    o.add(u"Description"_s, caption);
    o.add(u"DeviceID"_s, id);
    o.add(u"Manufacturer"_s, clean(n.manufacturer));
    o.add(u"Name"_s, caption);
    o.add(u"PNPDeviceID"_s, id);
    return o;
}

QString driveId(const TRvDiskNode& d)
{
    // Gives "\\.\sda" for a drive named sda; ASSOCIATORS OF a drive compares its key with this
    // text.
    return u"\\\\.\\"_s + d.name;
}

WmiObject diskDrive(const TRvDiskNode& d, int partitions)
{
    WmiObject o{u"Win32_DiskDrive"_s, {}};
    // With both vendor and model empty the joined " " trims to nothing, and the caption below
    // becomes "Disk sda".
    const QString model = clean(d.vendor + u' ' + d.model);
    const QString caption =
        (model.isEmpty() ? u"Disk "_s + d.name : model) + (d.usb ? u" USB Device"_s : QString());
    auto part = [](const QString& s) { return instanceText(s).replace(u' ', u'_'); };
    // Within the vendor, model and revision parts spaces become underscores as well; a non-USB
    // drive ends in its name, a USB drive in its serial or, without one, its name.
    const QString pnp =
        d.usb ? u"USBSTOR\\DISK&VEN_%1&PROD_%2&REV_%3\\%4&0"_s.arg(
                    part(d.vendor), part(d.model), part(d.revision),
                    instanceText(d.serial.isEmpty() ? d.name : d.serial))
              : u"STORAGE\\DISK&VEN_%1&PROD_%2\\%3&0"_s.arg(part(d.vendor), part(d.model), d.name);
    o.add(u"Caption"_s, caption);
    o.add(u"Description"_s, u"Disk drive"_s);
    o.add(u"DeviceID"_s, driveId(d));
    o.add(u"InterfaceType"_s, d.usb ? u"USB"_s : u"SCSI"_s);
    // Removable wins over USB, so a removable USB stick reports "Removable Media".
    o.add(u"MediaType"_s, d.removable ? u"Removable Media"_s
                          : d.usb     ? u"External hard disk media"_s
                                      : u"Fixed hard disk media"_s);
    o.add(u"Model"_s, caption);
    o.add(u"Name"_s, driveId(d));
    // Counts the entries partitionsOf gives, so a drive formatted without a table reports 1.
    o.add(u"Partitions"_s, QString::number(partitions), false);
    o.add(u"PNPDeviceID"_s, pnp);
    o.add(u"SerialNumber"_s, clean(d.serial));
    o.add(u"Size"_s, QString::number(d.size));
    return o;
}

// A drive formatted without a partition table counts as its own partition.
QList<TRvPartitionNode> partitionsOf(const TRvDiskNode& d)
{
    // A drive with partitions, or with neither partitions nor a file system, is returned
    // unchanged; only the second case yields an empty list.
    if (!d.partitions.isEmpty() || d.fsType.isEmpty())
        return d.partitions;
    TRvPartitionNode p;
    p.name = d.name;
    p.devNode = d.devNode;
    p.fsType = d.fsType;
    p.label = d.label;
    p.uuid = d.uuid;
    p.size = d.size;
    return {p};
}

QString partitionId(const TRvDiskNode& d, int index)
{
    // Gives "Disk sda, Partition #0" for the first partition; the index is zero-based and
    // ASSOCIATORS OF a partition compares its key with this text.
    return u"Disk %1, Partition #%2"_s.arg(d.name).arg(index);
}

WmiObject diskPartition(const TRvDiskNode& d, const TRvPartitionNode& p, int index)
{
    WmiObject o{u"Win32_DiskPartition"_s, {}};
    const QString id = partitionId(d, index);
    o.add(u"Caption"_s, id);
    o.add(u"DeviceID"_s, id);
    // Holds the drive's name as quoted text, not a number.
    o.add(u"DiskIndex"_s, d.name);
    o.add(u"Index"_s, QString::number(index), false);
    o.add(u"Name"_s, id);
    o.add(u"Size"_s, QString::number(p.size));
    return o;
}

WmiObject logicalDisk(IDeviceSource& source, const TRvDiskNode& d, const TRvPartitionNode& p)
{
    WmiObject o{u"Win32_LogicalDisk"_s, {}};
    // FreeSpace is only set for a mounted partition, and Size then comes from the mount instead of
    // the partition table.
    const std::optional<TRvSpace> space = source.mountedSpace(p.devNode);
    o.add(u"Caption"_s, p.name);
    o.add(u"Description"_s, d.removable ? u"Removable Disk"_s : u"Local Fixed Disk"_s);
    o.add(u"DeviceID"_s, p.name);
    // Printed unquoted: 2 for removable drives, 3 otherwise.
    o.add(u"DriveType"_s, d.removable ? u"2"_s : u"3"_s, false);
    o.add(u"FileSystem"_s, clean(p.fsType));
    if (space)
        o.add(u"FreeSpace"_s, QString::number(space->free));
    o.add(u"Name"_s, p.name);
    o.add(u"Size"_s, QString::number(space ? space->size : p.size));
    o.add(u"VolumeName"_s, clean(p.label));
    // "1a2b-3c4d" gives "1A2B3C4D".
    o.add(u"VolumeSerialNumber"_s, clean(p.uuid).remove(u'-').toUpper());
    return o;
}

// ------------------------------------------------------------------ query ----

struct Token
{
    enum Type
    {
        Ident,
        String,
        Symbol,
        End
    } type = End;
    QString text;
};

// Returns nullopt for an unterminated string or any character outside names, strings and the
// listed symbols. In a string quoted with ' or ", a backslash keeps the next character and is
// dropped itself, so 'a\'b' reads as a'b.
std::optional<QList<Token>> tokenize(const QString& q)
{
    QList<Token> out;
    qsizetype i = 0;
    while (i < q.size()) {
        const QChar c = q[i];
        if (c.isSpace()) {
            ++i;
        } else if (c.isLetter() || c == u'_') {
            const qsizetype b = i;
            while (i < q.size() && (q[i].isLetterOrNumber() || q[i] == u'_'))
                ++i;
            out.append(Token{Token::Ident, q.mid(b, i - b)});
        } else if (c == u'"' || c == u'\'') {
            QString s;
            ++i;
            for (;;) {
                if (i >= q.size())
                    return std::nullopt;
                if (q[i] == c)
                    break;
                if (q[i] == u'\\' && i + 1 < q.size())
                    ++i;
                s += q[i++];
            }
            ++i;
            out.append(Token{Token::String, s});
        } else if (c == u'<' && i + 1 < q.size() && q[i + 1] == u'>') {
            out.append(Token{Token::Symbol, u"<>"_s});
            i += 2;
        } else if (QStringView(u"(),*={}.").contains(c)) {
            out.append(Token{Token::Symbol, QString(c)});
            ++i;
        } else {
            return std::nullopt;
        }
    }
    // The End token always closes the list, which peek relies on to stay in range.
    out.append(Token{Token::End, {}});
    return out;
}

using Condition = std::function<bool(const WmiObject&)>;

// % becomes ".*", _ becomes "." and every other character is escaped; the match is anchored,
// case-insensitive and lets the dot match newlines, so "%usb%" matches "Generic USB Disk" but
// "usb%" does not.
bool likeMatch(const QString& value, const QString& pattern)
{
    QString rx;
    for (QChar c : pattern) {
        if (c == u'%')
            rx += u".*"_s;
        else if (c == u'_')
            rx += u'.';
        else
            rx += QRegularExpression::escape(QString(c));
    }
    const QRegularExpression re(QRegularExpression::anchoredPattern(rx),
                                QRegularExpression::CaseInsensitiveOption |
                                    QRegularExpression::DotMatchesEverythingOption);
    return re.match(value).hasMatch();
}

// Recursive descent where OR joins conjunctions and AND joins primaries, so AND binds tighter; a
// primary is a parenthesised condition, NOT and a primary, or a name followed by LIKE, = or <> and
// a string. Failure is an empty Condition that every level passes upward. The public keyword,
// symbol and take methods only advance on a match, which lets QueryLines parse the parts around
// the WHERE clause.
class Parser
{
public:
    explicit Parser(QList<Token> tokens) : FTokens(std::move(tokens)) {}

    // Matches an identifier token whatever its case, so "or" counts as OR.
    bool keyword(const char16_t* word)
    {
        if (peek().type == Token::Ident &&
            peek().text.compare(QStringView(word), Qt::CaseInsensitive) == 0) {
            ++FPos;
            return true;
        }
        return false;
    }
    bool symbol(const char16_t* s)
    {
        if (peek().type == Token::Symbol && peek().text == QStringView(s)) {
            ++FPos;
            return true;
        }
        return false;
    }
    std::optional<QString> take(Token::Type type)
    {
        if (peek().type != type)
            return std::nullopt;
        return FTokens[FPos++].text;
    }
    bool atEnd() const { return peek().type == Token::End; }

    Condition condition()
    {
        Condition left = conjunction();
        // Stops as soon as a side fails, so an empty Condition reaches the caller.
        while (left && keyword(u"OR")) {
            Condition right = conjunction();
            if (!right)
                return {};
            left = [l = left, r = right](const WmiObject& o) { return l(o) || r(o); };
        }
        return left;
    }

private:
    // Clamps to the last token, the End that tokenize appends, so reading past the end keeps
    // seeing End.
    const Token& peek() const { return FTokens[std::min(FPos, FTokens.size() - 1)]; }

    Condition conjunction()
    {
        Condition left = primary();
        while (left && keyword(u"AND")) {
            Condition right = primary();
            if (!right)
                return {};
            left = [l = left, r = right](const WmiObject& o) { return l(o) && r(o); };
        }
        return left;
    }

    Condition primary()
    {
        if (symbol(u"(")) {
            Condition inner = condition();
            return inner && symbol(u")") ? inner : Condition{};
        }
        if (keyword(u"NOT")) {
            Condition inner = primary();
            return inner ? Condition([inner](const WmiObject& o) { return !inner(o); })
                         : Condition{};
        }
        const std::optional<QString> name = take(Token::Ident);
        if (!name)
            return {};
        if (keyword(u"LIKE")) {
            const std::optional<QString> pattern = take(Token::String);
            if (!pattern)
                return {};
            return [n = *name, p = *pattern](const WmiObject& o) {
                const std::optional<QString> v = o.get(n);
                return v && likeMatch(*v, p);
            };
        }
        // = or <> decides the outcome the comparison must have; a missing property makes both
        // false.
        const bool equal = symbol(u"=");
        if (!equal && !symbol(u"<>"))
            return {};
        const std::optional<QString> value = take(Token::String);
        if (!value)
            return {};
        return [n = *name, val = *value, equal](const WmiObject& o) {
            const std::optional<QString> v = o.get(n);
            return v && (v->compare(val, Qt::CaseInsensitive) == 0) == equal;
        };
    }

    QList<Token> FTokens;
    qsizetype FPos = 0;
};

// Sorts a copy of the properties by name, case-insensitive and stable, and skips names absent from
// a non-empty selection. A backslash is doubled, so DeviceID "\\.\sda" prints as DeviceID =
// "\\\\.\\sda"; and each object ends with "};" and an empty line.
void render(const WmiObject& o, const QStringList& selected, QStringList& lines)
{
    QList<Property> props = o.props;
    std::stable_sort(props.begin(), props.end(), [](const Property& a, const Property& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    lines << u"instance of "_s + o.cls << u"{"_s;
    for (const Property& p : props) {
        if (!selected.isEmpty() && !selected.contains(p.name, Qt::CaseInsensitive))
            continue;
        QString v = p.value;
        v.replace(u"\\"_s, u"\\\\"_s);
        lines << u"\t"_s + p.name + u" = "_s + (p.quoted ? u'"' + v + u'"' : v) + u';';
    }
    lines << u"};"_s << QString();
}

} // namespace

// Keeps a reference, so the source must outlive the provider.
TWmiProvider::TWmiProvider(IDeviceSource& source) : FSource(source) {}

// Reads the whole query before asking the source for devices. The SELECT list is either * or
// comma-separated names that are not checked against the class; a name no object has just prints
// nothing.
void TWmiProvider::QueryLines(const QString& query, QStringList& lines)
{
    const std::optional<QList<Token>> tokens = tokenize(query);
    if (!tokens)
        return;
    Parser p(*tokens);
    QList<WmiObject> result;
    QStringList selected; // empty: every property

    if (p.keyword(u"SELECT")) {
        if (!p.symbol(u"*")) {
            do {
                const std::optional<QString> name = p.take(Token::Ident);
                if (!name)
                    return;
                selected << *name;
            } while (p.symbol(u","));
        }
        if (!p.keyword(u"FROM"))
            return;
        const std::optional<QString> cls = p.take(Token::Ident);
        if (!cls)
            return;
        Condition where = [](const WmiObject&) { return true; };
        if (p.keyword(u"WHERE")) {
            where = p.condition();
            if (!where)
                return;
        }
        if (!p.atEnd())
            return;
        QList<WmiObject> all;
        // PnP entities list USB devices first, then serial ports; results keep that order after
        // filtering.
        if (cls->compare(u"Win32_PnPEntity"_s, Qt::CaseInsensitive) == 0) {
            for (const TRvUsbNode& n : FSource.usbDevices())
                all << usbEntity(n);
            for (const TRvSerialNode& n : FSource.serialPorts())
                all << serialEntity(n);
        } else if (cls->compare(u"Win32_DiskDrive"_s, Qt::CaseInsensitive) == 0) {
            for (const TRvDiskNode& d : FSource.disks())
                all << diskDrive(d, int(partitionsOf(d).size()));
        } else if (cls->compare(u"Win32_DiskPartition"_s, Qt::CaseInsensitive) == 0) {
            for (const TRvDiskNode& d : FSource.disks()) {
                const QList<TRvPartitionNode> parts = partitionsOf(d);
                for (int i = 0; i < parts.size(); ++i)
                    all << diskPartition(d, parts[i], i);
            }
        } else if (cls->compare(u"Win32_LogicalDisk"_s, Qt::CaseInsensitive) == 0) {
            for (const TRvDiskNode& d : FSource.disks())
                for (const TRvPartitionNode& part : partitionsOf(d))
                    all << logicalDisk(FSource, d, part);
        } else {
            return;
        }
        for (const WmiObject& o : all)
            if (where(o))
                result << o;
    } else if (p.keyword(u"ASSOCIATORS")) {
        if (!p.keyword(u"OF") || !p.symbol(u"{"))
            return;
        const std::optional<QString> cls = p.take(Token::Ident);
        if (!cls || !p.symbol(u".") || !p.keyword(u"DeviceID") || !p.symbol(u"="))
            return;
        const std::optional<QString> key = p.take(Token::String);
        if (!key || !p.symbol(u"}"))
            return;
        QString assoc;
        if (p.keyword(u"WHERE")) {
            if (!p.keyword(u"AssocClass") || !p.symbol(u"="))
                return;
            const std::optional<QString> a = p.take(Token::Ident);
            if (!a)
                return;
            assoc = *a;
        }
        if (!p.atEnd())
            return;
        const bool fromDrive = cls->compare(u"Win32_DiskDrive"_s, Qt::CaseInsensitive) == 0;
        const bool fromPartition = cls->compare(u"Win32_DiskPartition"_s, Qt::CaseInsensitive) == 0;
        // An AssocClass is optional but must fit the starting class: the drive-to-partition name
        // for a drive, the logical-disk name for a partition; any other starting class gives
        // nothing.
        if ((fromDrive && !assoc.isEmpty() &&
             assoc.compare(u"Win32_DiskDriveToDiskPartition"_s, Qt::CaseInsensitive) != 0) ||
            (fromPartition && !assoc.isEmpty() &&
             assoc.compare(u"Win32_LogicalDiskToPartition"_s, Qt::CaseInsensitive) != 0) ||
            (!fromDrive && !fromPartition))
            return;
        for (const TRvDiskNode& d : FSource.disks()) {
            const QList<TRvPartitionNode> parts = partitionsOf(d);
            // A drive key such as \\.\sda yields every partition of that drive, numbered as in a
            // SELECT of partitions.
            if (fromDrive && driveId(d).compare(*key, Qt::CaseInsensitive) == 0) {
                for (int i = 0; i < parts.size(); ++i)
                    result << diskPartition(d, parts[i], i);
            }
            // A partition key such as "Disk sda, Partition #1" yields the logical disk of that
            // drive's second partition.
            if (fromPartition) {
                for (int i = 0; i < parts.size(); ++i)
                    if (partitionId(d, i).compare(*key, Qt::CaseInsensitive) == 0)
                        result << logicalDisk(FSource, d, parts[i]);
            }
        }
    } else {
        return;
    }
    // The ASSOCIATORS form never fills the selection, so its objects print every property.
    for (const WmiObject& o : result)
        render(o, selected, lines);
}

void WmiQueryLines(const QString& Query, QStringList& Lines)
{
    // A new udev source with the default mount table on each call, so every query enumerates the
    // devices again.
    TUdevDeviceSource source;
    TWmiProvider(source).QueryLines(Query, Lines);
}
