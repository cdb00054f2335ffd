#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>
#include <optional>

// One downloadable package of a release.
struct TUpdatePackage
{
    QUrl url;
    qint64 size = 0;
    QByteArray sha256; // 32 raw bytes
    QString arch;      // Debian architecture name; empty for any
};

// The update information a release publishes: a JSON file with a detached
// Ed25519 signature (base64 text in the file beside it, the address + ".sig").
//
// {"version": "1.0.1.3", "notes": "...",
//  "packages": {"deb":    {"url": "...", "size": 123, "sha256": "<hex>", "arch": "amd64"},
//               "tar.gz": {"url": "...", "size": 456, "sha256": "<hex>", "arch": "amd64"}}}
//
// Package addresses may be relative to the information file's address.
class TUpdateInfo
{
public:
    static constexpr qint64 MaxFileSize = 64 * 1024;      // the information file
    static constexpr qint64 MaxSignatureSize = 1024;      // its signature file
    static constexpr qint64 MaxPackageSize = 512LL << 20; // a package it may name

    QString version;
    QString notes;
    QMap<QString, TUpdatePackage> packages; // by kind: "deb", "tar.gz"

    // Checks the signature, then parses. Nothing is returned for information
    // that is unsigned, badly signed or malformed; `reason` then says why.
    static std::optional<TUpdateInfo> FromSigned(const QByteArray& json,
                                                 const QByteArray& signatureText,
                                                 const QByteArray& publicKey, const QUrl& base,
                                                 QString* reason);
    // Parses information whose signature has already been checked.
    static std::optional<TUpdateInfo> Parse(const QByteArray& json, const QUrl& base,
                                            QString* reason);

    // True when `signature` (64 bytes) signs `data` under `publicKey` (32 bytes).
    static bool VerifySignature(const QByteArray& data, const QByteArray& signature,
                                const QByteArray& publicKey);
    // The 64 signature bytes from base64 text; empty when it is not one.
    static QByteArray DecodeSignature(const QByteArray& text);

    // "1", "1.2", "1.2.3" or "1.2.3.4": up to four decimal parts, missing ones 0.
    static std::optional<QList<quint32>> ParseVersion(const QString& text);
    // Numeric order, part by part: 1.10 is newer than 1.9. Not-a-version sorts first.
    static int CompareVersions(const QString& a, const QString& b);
    static bool IsNewer(const QString& candidate, const QString& current)
    {
        return CompareVersions(candidate, current) > 0;
    }
};
