// The download driven the way the reply handler and the command line drive
// it, by a stream of operations read from the input. A complete download
// holds exactly the announced bytes; an incomplete one never replaces the file
// it was named after; nothing is written outside the receive folder, links
// planted there included.
#include "FuzzCheck.h"
#include "sdexplorer/TSdDownload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <optional>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// Reads the fuzzer's bytes front to back as operations and their operands; past the end Byte gives
// 0 and Bytes gives fewer bytes than asked, so any operation can read its operands without a
// length check and the loop ends once the input is used up.
class Input
{
public:
    Input(const unsigned char* data, size_t size) : FData(data), FSize(size) {}
    bool AtEnd() const { return FPos >= FSize; }
    quint8 Byte() { return FPos < FSize ? FData[FPos++] : 0; }
    QByteArray Bytes(size_t n)
    {
        // FPos never passes FSize, as Byte advances only below it and this clamp limits n, so the
        // subtraction cannot wrap.
        n = std::min(n, FSize - FPos);
        QByteArray out(reinterpret_cast<const char*>(FData + FPos), static_cast<qsizetype>(n));
        FPos += n;
        return out;
    }

private:
    const unsigned char* FData;
    size_t FSize;
    size_t FPos = 0;
};

// The known content of a file outside the receive folder; at the end it must still read exactly
// this, whatever links pointed at it.
const QByteArray VictimText = "left alone";

// The file's bytes, or nothing when the path is not a file as QFileInfo judges it or cannot be
// opened; a missing file thus compares equal to a missing file before a download.
std::optional<QByteArray> contents(const QString& path)
{
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

// Only three names, F0.BIN to F2.BIN, so commands, headers and planted links keep meeting the same
// files.
QString shortName(quint8 k)
{
    return QStringLiteral("F%1.BIN").arg(k % 3);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    // Static, so one temporary folder serves every input; each run empties and recreates the
    // receive folder and rewrites the victim, so nothing one input leaves behind changes the next.
    static QTemporaryDir root;
    const QString rx = root.path() + QStringLiteral("/rx");
    const QString victim = root.path() + QStringLiteral("/victim");
    QDir(rx).removeRecursively();
    QDir().mkpath(rx);
    {
        QFile v(victim);
        if (v.open(QIODevice::WriteOnly | QIODevice::Truncate))
            v.write(VictimText);
    }

    TSdDownload download;
    download.ReceiveFolder = rx;
    QByteArray stream;                // the file's bytes as sent, since the header
    bool firstPacket = false;         // the next non-empty packet may open with the header's LF
    std::optional<QByteArray> before; // the final file's contents when the header came

    Input in(data, size);
    while (!in.AtEnd()) {
        // The next input byte modulo 10 picks one of ten operations.
        switch (in.Byte() % 10) {
        case 0:
            // Names one of the short files in a read command; a header that follows takes its file
            // name from the last command seen.
            download.CommandSent(QStringLiteral("AT+FREAD=/") + shortName(in.Byte()) +
                                 QStringLiteral(",0,1000000000,0"));
            break;
        case 1:
            download.CommandSent(QStringLiteral("AT+RXBINSTOP\r"));
            break;
        case 2:
        case 3: {
            // A header is only tried while no download runs.
            if (download.Receiving())
                break;
            QString line;
            if (in.Byte() % 2 == 0) {
                const bool petit = in.Byte() % 2 == 0;
                // Two input bytes make a signed 16-bit count, so zero and negative announcements
                // are reached as well as positive ones.
                const auto announced = static_cast<qint16>(in.Byte() << 8 | in.Byte());
                line = QStringLiteral("+FREAD:") + (petit ? u"PET"_s : u"NOR"_s) + u',' +
                       QString::number(announced);
            } else {
                // The other branch puts up to 31 arbitrary bytes after the prefix, reaching
                // malformed headers.
                line = QStringLiteral("+FREAD:") + QString::fromLatin1(in.Bytes(in.Byte() % 32));
            }
            const TSdDownload::THeader result = download.Header(line);
            FuzzCheck((result == TSdDownload::THeader::Started) == download.Receiving(),
                      "receiving exactly after a started header");
            if (result == TSdDownload::THeader::Started) {
                FuzzCheck(download.Expected() > 0, "a download announces bytes");
                FuzzCheck(QFileInfo(download.FilePath()).absolutePath() ==
                              QFileInfo(rx).absoluteFilePath(),
                          "the file lies in the receive folder", download.FilePath());
                FuzzCheck(QFileInfo(download.PartPath()).isFile(), "the part file exists");
                stream.clear();
                firstPacket = true;
                // The final file's content when the download starts, or nothing when it does not
                // exist; an incomplete end must leave exactly this.
                before = contents(download.FilePath());
            }
            break;
        }
        case 4: {
            // A packet's length is one input byte, so up to 255 bytes.
            QByteArray packet = in.Bytes(in.Byte());
            // Only a running, unfinished download takes bytes, so only then is the model stream
            // extended.
            const bool wrote = download.Receiving() && !download.Finished();
            QByteArray sent = packet;
            // The model drops a leading LF from the first non-empty packet of a download, as the
            // header's line end may arrive with it; sent is what the download must treat as file
            // bytes or hand back.
            if (download.Receiving() && firstPacket && !sent.isEmpty()) {
                firstPacket = false;
                if (sent.startsWith('\n'))
                    sent.remove(0, 1);
            }
            QByteArray after;
            // Data leaves in packet the bytes it kept and puts the rest in after; kept and handed
            // back must together be sent, with after its tail.
            download.Data(packet, after);
            if (wrote) {
                FuzzCheck(packet.size() + after.size() == sent.size() &&
                              after == sent.mid(packet.size()),
                          "the bytes after the file's end are handed back whole");
                stream += sent;
            }
            FuzzCheck(download.Percent() >= 0 && download.Percent() <= 100, "a percent");
            break;
        }
        case 5:
            download.RequestStop();
            break;
        case 6: {
            // The callers end a download only once it has finished.
            if (!download.Finished())
                break;
            const bool wasReceiving = download.Receiving();
            const bool petit = download.Petit();
            // A PetitFS download is announced one byte longer than the file, the extra byte being
            // the 0xFF end marker checked below; an announcement of 101 means a 100-byte file.
            const qint64 fileSize = petit ? download.Expected() - 1 : download.Expected();
            const bool complete = download.End();
            FuzzCheck(!download.Receiving(), "an ended download is over");
            if (!wasReceiving)
                break;
            const std::optional<QByteArray> now = contents(download.FilePath());
            if (complete) {
                FuzzCheck(now.has_value() && now->size() == fileSize,
                          "a complete download holds exactly the announced bytes");
                // The file must be the first fileSize bytes the model stream received, in order.
                FuzzCheck(*now == stream.left(fileSize),
                          "a complete download holds the bytes sent");
                if (petit)
                    FuzzCheck(stream.size() > fileSize && stream.at(fileSize) == '\xFF',
                              "a PetitFS file is complete at its end byte");
                else
                    FuzzCheck(stream.size() >= fileSize, "every byte arrived");
                FuzzCheck(!QFileInfo::exists(download.PartPath()), "no part file stays behind");
            } else {
                // The optional values are compared, so a file that did not exist before must still
                // not exist.
                FuzzCheck(now == before, "an incomplete download leaves the file as it was");
            }
            break;
        }
        case 7:
            download.Abandon();
            FuzzCheck(!download.Receiving(), "an abandoned download is over");
            break;
        case 8: {
            // Any command text: the name it gives is safe or refused.
            const QString command =
                QStringLiteral("AT+FREAD=") + QString::fromLatin1(in.Bytes(in.Byte() % 32));
            const QString name = TSdDownload::FileNameFromCommand(command);
            if (TSdDownload::SafeFileName(name)) {
                const QString path = TSdDownload::JoinPath(rx, name);
                FuzzCheck(QFileInfo(path).absolutePath() == QFileInfo(rx).absoluteFilePath(),
                          "a safe name stays in the folder", name);
            }
            download.CommandSent(command);
            break;
        }
        case 9: {
            // A link planted where the file or its part will be, between downloads.
            if (download.Receiving())
                break;
            const QString name =
                shortName(in.Byte()) + (in.Byte() % 2 == 0 ? TSdDownload::PartSuffix() : QString());
            // The link points at the victim outside the receive folder, so any write through it
            // changes the victim's text; creation fails harmlessly when the name is already taken.
            [[maybe_unused]] const int ignored =
                ::symlink(QFile::encodeName(victim).constData(),
                          QFile::encodeName(rx + u'/' + name).constData());
            break;
        }
        }
    }
    // Ends any download still running before the final checks.
    download.Abandon();

    FuzzCheck(contents(victim) == VictimText, "a link's target is never written");
    // Hidden and system entries are listed too; only the receive folder and the victim may be
    // there, so a file written beside the receive folder fails the check below.
    const QStringList top =
        QDir(root.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    FuzzCheck(top == QStringList{u"rx"_s, u"victim"_s}, "nothing beside the receive folder",
              top.join(u' '));
    return 0;
}
