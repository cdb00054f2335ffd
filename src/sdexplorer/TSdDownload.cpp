#include "sdexplorer/TSdDownload.h"

#include "base/Utils.h"

#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
// Packets are gathered and written in large blocks: no write per packet.
constexpr qsizetype FlushSize = 256 * 1024;
constexpr char EndByte = static_cast<char>(0xFF);
} // namespace

TSdDownload::TSdDownload() = default;

TSdDownload::~TSdDownload()
{
    Abandon();
}

QString TSdDownload::FileNameFromCommand(const QString& command)
{
    QString rest = command.toUpper();
    const qsizetype eq = rest.indexOf(u'=');
    rest = rest.mid(eq + 1);
    QString path = CutField(rest, u","_s);
    if (!rest.isEmpty()) {
        while (path.contains(u'/'))
            CutField(path, u"/"_s);
    }
    return path.trimmed();
}

bool TSdDownload::SafeFileName(const QString& name)
{
    if (name.isEmpty() || name == u"."_s || name == u".."_s)
        return false;
    return !name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(0));
}

QString TSdDownload::JoinPath(const QString& folder, const QString& name)
{
    if (folder.endsWith(u'/') || folder.endsWith(u'\\'))
        return folder + name;
    return folder + u'/' + name;
}

void TSdDownload::CommandSent(const QString& command)
{
    const QString upper = command.toUpper();
    if (upper.contains(u"AT+RXBINSTOP"_s))
        FFinished = true;
    if (upper.contains(u"AT+FREAD="_s)) {
        FFileName = FileNameFromCommand(command);
        if (!FReceiving)
            FReceived = 0;
        const QStringList fields = upper.mid(upper.indexOf(u"AT+FREAD="_s) + 9).split(u',');
        const qint64 offset = fields.size() > 1 ? fields.at(1).trimmed().toLongLong() : 0;
        if (!FResume.armed && offset > 0 && FResume.offset == offset && FResume.name == FFileName)
            FResume.armed = true;
        else
            FResume = {};
    }
}

void TSdDownload::PlanResume(const QString& fileName, qint64 offset, qint64 total)
{
    FResume = {fileName, offset, total, false};
}

qint64 TSdDownload::ResumableLength(const QString& partPath)
{
    struct stat st = {};
    const QByteArray name = QFile::encodeName(partPath);
    // A link or a file with other names is never appended to.
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
        return -1;
    return st.st_size;
}

TSdDownload::THeader TSdDownload::Header(const QString& S)
{
    QString rest = S;
    CutField(rest, u":"_s);
    const QString mode = CutField(rest, u","_s);
    FPetit = mode == u"PET"_s;
    bool ok = false;
    const qint64 size = rest.toLongLong(&ok);
    FExpected = ok ? size : -1;
    FSizeText = rest;
    FMessage.clear();
    const TResume resume = FResume.armed ? FResume : TResume{};
    FResume = {};
    if (FExpected <= 0) {
        if (!resume.armed)
            return THeader::BadSize;
        // Nothing follows; the file is asked for again from its start.
        FFileName.clear();
        FMessage = u"Cannot resume "_s + resume.name + u": starting over"_s;
        return THeader::Restart;
    }
    if (FFileName.isEmpty() || ReceiveFolder.trimmed().isEmpty() ||
        !QFileInfo(ReceiveFolder).isDir())
        return THeader::NoTarget;
    if (!SafeFileName(FFileName)) {
        FMessage = u"Refused: unsafe file name \""_s + FFileName + u'"';
        return THeader::Refused;
    }

    // One header per read command: a stray header later must not write into
    // (and then replace) the same file.
    FActiveName = FFileName;
    FActivePath = JoinPath(ReceiveFolder, FFileName);
    FFileName.clear();
    FBase = 0;
    FDiscard = false;
    if (resume.armed) {
        const qint64 fileBytes = FPetit ? FExpected - 1 : FExpected;
        if (fileBytes == resume.total - resume.offset)
            FFile = AppendPart(PartPath(), resume.offset);
        if (!FFile) {
            // The bytes that come do not continue the part: they are dropped
            // until the board has been stopped.
            FMessage = u"Cannot resume "_s + FActiveName + u": starting over"_s;
            FBuffer.clear();
            FFinished = false;
            FWrite = false;
            FReceiving = true;
            FDiscard = true;
            FNonText = false;
            FFailed = false;
            FComplete = false;
            FFirstPacket = true;
            FReceived = 0;
            return THeader::Restart;
        }
        FBase = resume.offset;
    } else {
        QString why;
        FFile = OpenPart(PartPath(), why);
        if (!FFile) {
            FMessage = u"Cannot create "_s + PartPath() + u": "_s + why;
            return THeader::Failed;
        }
    }
    FBuffer.clear();
    FBuffer.reserve(FlushSize + 64 * 1024);
    FFinished = false;
    FWrite = true;
    FReceiving = true;
    FNonText = false;
    FFailed = false;
    FComplete = false;
    FFirstPacket = true;
    FReceived = 0;
    return THeader::Started;
}

void TSdDownload::Data(QByteArray& D, QByteArray& after)
{
    after.clear();
    if (!FReceiving)
        return;
    // The header's line ends in CR LF; the link consumed the CR, so an LF that
    // opens the first packet still belongs to the header, not to the file.
    if (FFirstPacket && !D.isEmpty()) {
        FFirstPacket = false;
        if (D.startsWith('\n'))
            D.remove(0, 1);
    }

    if (FWrite && !FFinished) {
        // Only the announced size is file data. In PetitFS mode that size counts
        // the end byte: the file is the bytes before it, whatever they hold.
        const qint64 fileSize = FPetit ? FExpected - 1 : FExpected;
        const qint64 room = std::max<qint64>(0, fileSize - FReceived);
        const auto take = static_cast<qsizetype>(std::min<qint64>(room, D.size()));
        const bool endSeen = FPetit && take < D.size();
        const bool endByte = endSeen && D.at(take) == EndByte;
        const qsizetype skip = endByte ? take + 1 : take;
        if (skip < D.size()) {
            after = D.mid(skip);
            D.truncate(skip);
        }
        if (!WriteOut(D.constData(), take)) {
            Fail(u"Write error in "_s + PartPath() + u": "_s + FFile->errorString());
        } else if (endByte) {
            FFinished = true;
            FComplete = true;
            FMessage = u"PetitFS read OK"_s;
        } else if (endSeen) {
            // What came instead of the end byte is no part of the file.
            if (!FlushBuffer())
                Fail(u"Write error in "_s + PartPath() + u": "_s + FFile->errorString());
            else
                Fail(u"PetitFS end byte missing after "_s + QString::number(fileSize) +
                     u" bytes"_s);
        }
    }

    // What the terminal shows: control bytes become 0xFF once the data is non-text.
    for (char& c : D) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 10)
            FNonText = true;
        if (b < 10 || (FNonText && b < 32))
            c = EndByte;
    }

    FReceived += D.size();
    // A PetitFS file ends at its end byte only.
    if (!FPetit && FReceived >= FExpected && !FFinished) {
        FFinished = true;
        if (FWrite && !FFailed) {
            FComplete = true;
            FMessage = u"File received OK"_s;
        }
    }
}

std::unique_ptr<QFile> TSdDownload::OpenPart(const QString& path, QString& why)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st = {};
    if (::lstat(name.constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            why = u"it is not a regular file (a link, folder or device); left as it is"_s;
            return nullptr;
        }
        // A stale part is replaced, not truncated: truncating would write
        // into every other name the same file has.
        if (::unlink(name.constData()) != 0 && errno != ENOENT) {
            why = QString::fromLocal8Bit(std::strerror(errno));
            return nullptr;
        }
    }
    // A new file or nothing: whatever appeared at that name meanwhile, a link
    // included, is never opened.
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = errno == EEXIST
                  ? u"it is not a regular file (a link, folder or device); left as it is"_s
                  : QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    return WrapFd(path, fd, why);
}

std::unique_ptr<QFile> TSdDownload::AppendPart(const QString& path, qint64 length)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Checked on the open file: what the name pointed to before may have changed.
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_size != length) {
        ::close(fd);
        return nullptr;
    }
    QString why;
    return WrapFd(path, fd, why);
}

std::unique_ptr<QFile> TSdDownload::WrapFd(const QString& path, int fd, QString& why)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                    QFileDevice::AutoCloseHandle)) {
        why = file->errorString();
        ::close(fd);
        return nullptr;
    }
    return file;
}

bool TSdDownload::WriteOut(const char* data, qsizetype size)
{
    if (!FFile)
        return false;
    FBuffer.append(data, size);
    if (FBuffer.size() >= FlushSize)
        return FlushBuffer();
    return true;
}

bool TSdDownload::FlushBuffer()
{
    if (!FFile)
        return false;
    const char* p = FBuffer.constData();
    qsizetype left = FBuffer.size();
    while (left > 0) {
        const qint64 n = FFile->write(p, left);
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    FBuffer.clear();
    return true;
}

void TSdDownload::Fail(const QString& text)
{
    FFailed = true;
    FComplete = false;
    FFinished = true;
    FWrite = false;
    FMessage = text;
}

bool TSdDownload::End()
{
    if (FDiscard) {
        FMessage.clear();
        Reset();
        return false;
    }
    const bool wasReceiving = FReceiving;
    bool complete = FComplete && !FFailed;
    if (FFile) {
        if (!FFailed && !FlushBuffer()) {
            Fail(u"Write error in "_s + PartPath() + u": "_s + FFile->errorString());
            complete = false;
        }
        FFile->close();
        if (!FFailed && FFile->error() != QFileDevice::NoError) {
            Fail(u"Write error in "_s + PartPath() + u": "_s + FFile->errorString());
            complete = false;
        }
        FFile.reset();
    }
    FBuffer.clear();
    if (wasReceiving) {
        if (complete) {
            // rename() replaces an older copy in one step.
            const QByteArray from = QFile::encodeName(PartPath());
            const QByteArray to = QFile::encodeName(FilePath());
            if (std::rename(from.constData(), to.constData()) != 0) {
                FMessage = u"Cannot rename "_s + PartPath() + u": "_s +
                           QString::fromLocal8Bit(std::strerror(errno));
                complete = false;
            }
        } else if (!FFailed) {
            FMessage = u"Incomplete: kept as "_s + FActiveName + PartSuffix();
        } else {
            FMessage += u" (kept as "_s + FActiveName + PartSuffix() + u')';
        }
    }
    Reset();
    FComplete = complete && wasReceiving;
    return FComplete;
}

void TSdDownload::Abandon()
{
    if (FFile) {
        FlushBuffer();
        FFile->close();
        FFile.reset();
    }
    FBuffer.clear();
    const bool complete = FComplete;
    Reset();
    FComplete = complete;
}

void TSdDownload::Reset()
{
    FWrite = false;
    FFinished = false;
    FReceiving = false;
    FNonText = false;
    FFailed = false;
    FFirstPacket = false;
    FDiscard = false;
    FExpected = 0;
}

int TSdDownload::Percent() const
{
    const qint64 total = FBase + FExpected;
    if (total <= 0)
        return 0;
    return static_cast<int>(std::min<qint64>(100, FileBytes() * 100 / total));
}

QString TSdDownload::BinText(const QByteArray& D)
{
    QString text = u"BIN [ "_s + FromWire(D.left(30)) + u" ]"_s;
    if (D.size() > 30)
        text += u"..."_s;
    return text;
}

QList<QByteArray> TSdDownload::ReplyLines(const QByteArray& bytes)
{
    // The same framing the link applies in line mode; a last piece without its
    // CR is handed on as well, since the link will not see it again.
    QList<QByteArray> lines;
    for (QByteArray line : bytes.split('\r')) {
        if (line.startsWith('\n'))
            line.remove(0, 1);
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}
