/*
 * Turns a published update information file into a TUpdateInfo. FromSigned rejects oversized or
 * unsigned input, decodes the base64 signature and checks it with libsodium's Ed25519
 * verification; only then does it hand the same bytes to Parse. Parse reads the JSON root and
 * requires a version that ParseVersion accepts, optional text notes, and a packages object whose
 * "deb" and "tar.gz" entries each pass ParsePackage; other kinds are skipped. ParsePackage
 * resolves each address against the information file's address and applies IsAllowedUpdateUrl, so
 * relative addresses meet the same transport rules as absolute ones. CompareVersions builds on
 * ParseVersion's four zero-filled parts.
 */
#include "update/TUpdateInfo.h"

#include "update/UpdateTransport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <cmath>
#include <sodium.h>

using namespace Qt::StringLiterals;

namespace {
// Stores why in reason when the caller passed one and yields false, so each check ends in one
// return; callers returning std::optional call it for that side effect and return nullopt
// themselves.
bool Fail(QString* reason, const QString& why)
{
    if (reason)
        *reason = why;
    return false;
}

// Fills out from one package entry; on failure out may already be partly set, and the caller drops
// it.
bool ParsePackage(const QString& kind, const QJsonValue& value, const QUrl& base,
                  TUpdatePackage& out, QString* reason)
{
    const QString where = u"package \""_s + kind + u"\": "_s;
    if (!value.isObject())
        return Fail(reason, where + u"not an object"_s);
    const QJsonObject o = value.toObject();

    const QJsonValue url = o.value(u"url"_s);
    if (!url.isString() || url.toString().isEmpty())
        return Fail(reason, where + u"no url"_s);
    out.url = base.resolved(QUrl(url.toString()));
    QString why;
    if (!IsAllowedUpdateUrl(out.url, &why))
        return Fail(reason, where + why);

    // JSON numbers are doubles: demand a whole number that a double holds exactly.
    const QJsonValue size = o.value(u"size"_s);
    const double bytes = size.toDouble(-1);
    if (!size.isDouble() || bytes <= 0 || bytes != std::floor(bytes) || bytes > 9.0e15)
        return Fail(reason, where + u"no valid size"_s);
    out.size = static_cast<qint64>(bytes);
    // MaxPackageSize is 512 MiB, so a size of 600000000 passes the JSON checks but stops here.
    if (out.size > TUpdateInfo::MaxPackageSize)
        return Fail(reason, where + u"size "_s + QString::number(out.size) +
                                u" is over the cap of "_s +
                                QString::number(TUpdateInfo::MaxPackageSize) + u" bytes"_s);

    const QString sha = o.value(u"sha256"_s).toString();
    // Exactly 64 hex digits in either case, so fromHex below always yields 32 raw bytes; a missing
    // sha256 reads as an empty string and fails the match.
    static const QRegularExpression hex64(u"^[0-9a-fA-F]{64}$"_s);
    if (!hex64.match(sha).hasMatch())
        return Fail(reason, where + u"no valid sha256"_s);
    out.sha256 = QByteArray::fromHex(sha.toLatin1());

    const QJsonValue arch = o.value(u"arch"_s);
    // A missing arch is allowed and becomes an empty string; null, a number or an object is
    // refused.
    if (!arch.isUndefined() && !arch.isString())
        return Fail(reason, where + u"arch is not a text"_s);
    out.arch = arch.toString();
    return true;
}
} // namespace

std::optional<TUpdateInfo> TUpdateInfo::FromSigned(const QByteArray& json,
                                                   const QByteArray& signatureText,
                                                   const QByteArray& publicKey, const QUrl& base,
                                                   QString* reason)
{
    // The size cap runs first, before any signature work or parsing of large input.
    if (json.size() > MaxFileSize) {
        Fail(reason,
             u"information file larger than "_s + QString::number(MaxFileSize) + u" bytes"_s);
        return std::nullopt;
    }
    if (signatureText.trimmed().isEmpty()) {
        Fail(reason, u"information is not signed"_s);
        return std::nullopt;
    }
    const QByteArray signature = DecodeSignature(signatureText);
    if (signature.isEmpty()) {
        Fail(reason, u"signature file is not a base64 Ed25519 signature"_s);
        return std::nullopt;
    }
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES) {
        Fail(reason, u"no valid public key compiled in"_s);
        return std::nullopt;
    }
    // Verification covers the exact bytes received, so Parse below reads the same bytes that were
    // signed.
    if (!VerifySignature(json, signature, publicKey)) {
        Fail(reason, u"signature does not match the information and the public key"_s);
        return std::nullopt;
    }
    return Parse(json, base, reason);
}

std::optional<TUpdateInfo> TUpdateInfo::Parse(const QByteArray& json, const QUrl& base,
                                              QString* reason)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // A parse error reports Qt's own text and the byte offset where parsing stopped.
    if (error.error != QJsonParseError::NoError) {
        Fail(reason, u"malformed information: "_s + error.errorString() + u" at offset "_s +
                         QString::number(error.offset));
        return std::nullopt;
    }
    if (!doc.isObject()) {
        Fail(reason, u"malformed information: not a JSON object"_s);
        return std::nullopt;
    }
    const QJsonObject root = doc.object();
    TUpdateInfo info;
    // A missing or non-string version reads as an empty string, which ParseVersion refuses because
    // its one part is empty.
    info.version = root.value(u"version"_s).toString();
    if (!ParseVersion(info.version)) {
        Fail(reason, u"malformed information: no valid version"_s);
        return std::nullopt;
    }
    const QJsonValue notes = root.value(u"notes"_s);
    if (!notes.isUndefined() && !notes.isString()) {
        Fail(reason, u"malformed information: notes are not a text"_s);
        return std::nullopt;
    }
    info.notes = notes.toString();
    const QJsonValue packages = root.value(u"packages"_s);
    if (!packages.isObject()) {
        Fail(reason, u"malformed information: no packages"_s);
        return std::nullopt;
    }
    const QJsonObject list = packages.toObject();
    // An empty packages object, or one with only unknown kinds, still parses and yields no
    // packages.
    for (auto it = list.begin(); it != list.end(); ++it) {
        // Kinds this program does not know may come with later releases.
        if (it.key() != u"deb"_s && it.key() != u"tar.gz"_s)
            continue;
        TUpdatePackage package;
        QString why;
        // One malformed known package fails the whole information rather than being skipped.
        if (!ParsePackage(it.key(), it.value(), base, package, &why)) {
            Fail(reason, u"malformed information: "_s + why);
            return std::nullopt;
        }
        info.packages.insert(it.key(), package);
    }
    return info;
}

bool TUpdateInfo::VerifySignature(const QByteArray& data, const QByteArray& signature,
                                  const QByteArray& publicKey)
{
    // sodium_init may be called more than once; a negative result means the library cannot be
    // used, and verification then fails.
    if (sodium_init() < 0)
        return false;
    // Sizes are checked here too because libsodium reads fixed lengths from the signature and key
    // pointers.
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(
               reinterpret_cast<const unsigned char*>(signature.constData()),
               reinterpret_cast<const unsigned char*>(data.constData()),
               static_cast<unsigned long long>(data.size()),
               reinterpret_cast<const unsigned char*>(publicKey.constData())) == 0;
}

QByteArray TUpdateInfo::DecodeSignature(const QByteArray& text)
{
    // Surrounding whitespace such as a trailing newline is trimmed; AbortOnBase64DecodingErrors
    // makes any non-base64 character fail decoding instead of being skipped.
    const auto decoded = QByteArray::fromBase64Encoding(
        text.trimmed(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Valid base64 of the wrong length, such as a 32-byte key, also gives the empty result.
    if (!decoded || decoded.decoded.size() != crypto_sign_BYTES)
        return {};
    return decoded.decoded;
}

std::optional<QList<quint32>> TUpdateInfo::ParseVersion(const QString& text)
{
    // split never returns an empty list, so "" becomes one empty part and fails below; "1.2.3.4.5"
    // has five parts and is refused.
    const QStringList parts = text.split(u'.');
    if (parts.isEmpty() || parts.size() > 4)
        return std::nullopt;
    QList<quint32> numbers;
    for (const QString& part : parts) {
        // Digits only, and few enough to fit: no signs, blanks or overflow.
        if (part.isEmpty() || part.size() > 9)
            return std::nullopt;
        for (QChar c : part)
            if (c < u'0' || c > u'9')
                return std::nullopt;
        numbers << part.toUInt();
    }
    while (numbers.size() < 4)
        numbers << 0;
    return numbers;
}

int TUpdateInfo::CompareVersions(const QString& a, const QString& b)
{
    const auto va = ParseVersion(a);
    const auto vb = ParseVersion(b);
    // When either is not a version: both invalid gives 0, only a invalid gives -1, only b invalid
    // gives 1, so an invalid one sorts first.
    if (!va || !vb)
        return (va ? 1 : 0) - (vb ? 1 : 0);
    // Example: "1.10" gives [1,10,0,0] and "1.9" gives [1,9,0,0]; index 1 differs, 10 > 9, so the
    // result is 1.
    for (int i = 0; i < 4; ++i)
        if (va->at(i) != vb->at(i))
            return va->at(i) < vb->at(i) ? -1 : 1;
    return 0;
}
