/*
 * Builds signed update data for tests. TTestSigningKey holds an Ed25519 key pair from libsodium
 * and signs bytes into detached base64 signatures. Each object gets a fresh random pair, or one
 * derived from a seed file. The free functions build the matching JSON: a package entry giving a
 * payload's URL, size and SHA-256, and an info document wrapping a version, notes and packages.
 */
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <sodium.h>

// A signing key made for one test run, and update information signed with it.
struct TTestSigningKey
{
    QByteArray publicKey = QByteArray(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray secretKey = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');

    TTestSigningKey()
    {
        // libsodium must be started before any key call. Starting it again is not an error; only a
        // negative result is.
        if (sodium_init() < 0)
            qFatal("libsodium did not start");
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                            reinterpret_cast<unsigned char*>(secretKey.data()));
    }

    // The key whose seed (hex) a secret key file of the signing tool holds.
    static TTestSigningKey FromSeedFile(const QString& path)
    {
        TTestSigningKey key;
        QFile f(path);
        // An unreadable file yields an empty seed, which then fails the size check below.
        const QByteArray seed =
            f.open(QIODevice::ReadOnly) ? QByteArray::fromHex(f.readAll().trimmed()) : QByteArray();
        if (seed.size() != crypto_sign_SEEDBYTES)
            qFatal("no key seed in %s", qPrintable(path));
        // The same seed always gives the same key pair, replacing the random pair the constructor
        // made.
        crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(key.publicKey.data()),
                                 reinterpret_cast<unsigned char*>(key.secretKey.data()),
                                 reinterpret_cast<const unsigned char*>(seed.constData()));
        return key;
    }

    // The base64 text of a detached signature, as the ".sig" file holds it.
    QByteArray Sign(const QByteArray& data) const
    {
        QByteArray sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(data.constData()),
                             static_cast<unsigned long long>(data.size()),
                             reinterpret_cast<const unsigned char*>(secretKey.constData()));
        // The trailing newline makes the text end like a line of a text file.
        return sig.toBase64() + '\n';
    }
};

inline QByteArray Sha256Hex(const QByteArray& data)
{
    // Lowercase hex, 64 characters.
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// A package entry describing `payload` at `url`.
inline QJsonObject PackageEntry(const QString& url, const QByteArray& payload)
{
    // Size goes in as a double, the type QJsonObject keeps JSON numbers in.
    return QJsonObject{{QStringLiteral("url"), url},
                       {QStringLiteral("size"), double(payload.size())},
                       {QStringLiteral("sha256"), QString::fromLatin1(Sha256Hex(payload))}};
}

inline QByteArray InfoJson(const QString& version, const QJsonObject& packages = {},
                           const QString& notes = QStringLiteral("Fixes and improvements."))
{
    return QJsonDocument(QJsonObject{{QStringLiteral("version"), version},
                                     {QStringLiteral("notes"), notes},
                                     {QStringLiteral("packages"), packages}})
        .toJson();
}
