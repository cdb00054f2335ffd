/*
 * Provides a private folder per user under the temporary folder and places work files in it: an
 * avrdude archive unpacked from the carried storage, a named carried item saved as a file, or a
 * copy of an outside file. Each public method calls Path first and writes only once Path succeeds.
 * A failure returns an empty string or false and, when the caller passed one, puts a message into
 * the error string.
 */
#include "firmware/TWorkFolder.h"

#include "firmware/TmxStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

using namespace Qt::StringLiterals;

namespace {
void setError(QString* error, const QString& text)
{
    // The error pointer may be null when the caller wants no message.
    if (error)
        *error = text;
}
} // namespace

QString TWorkFolder::Path(QString* error)
{
    // The user id makes the name per user, e.g. ".../qls-wav-1000"; an existing folder is accepted
    // here and checked below.
    const QString path = QDir::tempPath() + u"/qls-wav-"_s + QString::number(::getuid());
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        setError(error,
                 u"Cannot create %1: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return QString();
    }
    // Someone else's folder or a link planted in the shared temporary folder
    // must not be used.
    struct stat st
    {
    };
    // lstat does not follow a link, so a link planted at that name fails the folder test.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        setError(error, u"%1 is not a folder of this user"_s.arg(path));
        return QString();
    }
    // A mode such as 0755 has group or other bits (055), so it is tightened to 0700; a failed
    // chmod rejects the folder.
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        setError(error, u"Cannot make %1 private"_s.arg(path));
        return QString();
    }
    // The trailing slash lets callers append a file name directly.
    return path + u'/';
}

bool TWorkFolder::Unpack(const QByteArray& zipBytes, const QString& folder, QString* error)
{
    zip_error_t zerr;
    zip_error_init(&zerr);
    // The buffer is not copied or freed by the source, so zipBytes must outlive the archive; once
    // the archive opens it owns the source, which is why the source is only freed here on failure.
    zip_source_t* src = zip_source_buffer_create(
        zipBytes.constData(), static_cast<zip_uint64_t>(zipBytes.size()), 0, &zerr);
    zip_t* archive = src ? zip_open_from_source(src, ZIP_RDONLY, &zerr) : nullptr;
    if (!archive) {
        setError(error, u"Damaged archive: "_s + QString::fromUtf8(zip_error_strerror(&zerr)));
        if (src)
            zip_source_free(src);
        zip_error_fini(&zerr);
        return false;
    }
    zip_error_fini(&zerr);
    bool ok = true;
    const QDir dir(folder);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count && ok; ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
            ok = false;
            break;
        }
        const QString name = QString::fromUtf8(st.name);
        const QString target = QDir::cleanPath(dir.absoluteFilePath(name));
        // An absolute name or one whose cleaned path leaves the folder, such as "../x", stops the
        // whole unpack; files written before it stay.
        if (name.startsWith(u'/') || !target.startsWith(dir.absolutePath() + u'/')) {
            setError(error, u"Refused archive entry: "_s + name);
            ok = false;
            break;
        }
        if (name.endsWith(u'/')) {
            dir.mkpath(target);
            continue;
        }
        // Each entry is read whole into memory, and a short read fails the unpack.
        QByteArray data(static_cast<qsizetype>(st.size), Qt::Uninitialized);
        zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        const zip_int64_t got = f ? zip_fread(f, data.data(), st.size) : -1;
        if (f)
            zip_fclose(f);
        QSaveFile out(target);
        // Creates parent folders for entries whose folder has no entry of its own.
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (got != static_cast<zip_int64_t>(st.size) || !out.open(QIODevice::WriteOnly) ||
            out.write(data) != data.size() || !out.commit()) {
            setError(error, u"Cannot unpack %1 into %2"_s.arg(name, folder));
            ok = false;
            break;
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // Unix modes sit in the upper 16 bits of the external attributes; any execute bit makes
        // the file 0700.
        if (zip_file_get_external_attributes(archive, static_cast<zip_uint64_t>(i), 0, &opsys,
                                             &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0111)) {
            ::chmod(QFile::encodeName(target).constData(), 0700);
        }
    }
    zip_close(archive);
    return ok;
}

QString TWorkFolder::CarriedAvrDude(QString* error)
{
    const QString folder = Path(error);
    if (folder.isEmpty())
        return QString();
    TmxStorage store;
    TmxStoredItem* item = store.ItemByName(u"avrdude.zip"_s);
    std::unique_ptr<QIODevice> stream = item ? item->GetAsStream() : nullptr;
    if (!stream) {
        setError(error, u"The avrdude archive is not carried"_s);
        return QString();
    }
    if (!Unpack(stream->readAll(), folder, error))
        return QString();
    // The archive must hold avrdude at its top level, because the tool path is built from that
    // fixed name.
    QString tool = folder + u"avrdude"_s;
    // The launcher runs from here whatever the archive said about its mode.
    QFile::setPermissions(tool,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return tool;
}

QString TWorkFolder::SaveCarried(const QString& name, QString* error)
{
    const QString folder = Path(error);
    if (folder.isEmpty())
        return QString();
    TmxStorage store;
    TmxStoredItem* item = store.ItemByName(name);
    if (!item) {
        setError(error, name + u" is not carried"_s);
        return QString();
    }
    QString path = folder + item->Name;
    if (!item->SaveToFile(path)) {
        setError(error, item->LastError());
        return QString();
    }
    return path;
}

QString TWorkFolder::CopyIn(const QString& source, const QString& name, QString* error)
{
    // Only a plain name inside the work folder is accepted: no slash, "." or "..".
    if (name.isEmpty() || name.contains(u'/') || name == u"."_s || name == u".."_s) {
        setError(error, u"Bad work file name: "_s + name);
        return QString();
    }
    const QString folder = Path(error);
    if (folder.isEmpty())
        return QString();
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        setError(error, u"Cannot read %1: %2"_s.arg(source, in.errorString()));
        return QString();
    }
    QString target = folder + name;
    // The copy replaces whatever stands there; a link is not written through.
    QFile::remove(target);
    QSaveFile out(target);
    bool ok = out.open(QIODevice::WriteOnly);
    while (ok && !in.atEnd()) {
        // Copies in 64 KiB blocks; an empty read before the end counts as a failure.
        const QByteArray block = in.read(1 << 16);
        ok = !block.isEmpty() && out.write(block) == block.size();
    }
    if (!ok || in.error() != QFileDevice::NoError || !out.commit()) {
        setError(error, u"Cannot copy %1 to %2"_s.arg(source, target));
        return QString();
    }
    return target;
}
