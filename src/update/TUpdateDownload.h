#pragma once

#include "update/TUpdateInfo.h"

#include <QFile>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QNetworkAccessManager;

// Downloads one package into a cache folder as "<name>.part", resuming a part
// left by an earlier attempt, and renames it to "<name>" only once its size and
// SHA-256 match the signed information. A failed or cancelled download leaves
// nothing but the part.
class TUpdateDownload
{
public:
    TUpdateDownload(const TUpdatePackage& package, const QString& folder, const QString& fileName);
    ~TUpdateDownload();
    TUpdateDownload(const TUpdateDownload&) = delete;
    TUpdateDownload& operator=(const TUpdateDownload&) = delete;

    // Events, on the main thread; the last two end the download.
    std::function<void(qint64 received, qint64 total)> OnProgress;
    std::function<void(const QString& path)> OnVerified;
    std::function<void(const QString& error)> OnFailed;

    // Starts (or restarts after a failure); a file already verified ends at once.
    void Start();
    // Stops without an event; the part stays for the next attempt.
    void Cancel();

    bool Running() const { return FReply != nullptr; }
    QString FilePath() const { return FPath; }
    QString PartPath() const { return FPath + QStringLiteral(".part"); }
    // Silence on the connection after which the download fails.
    void SetInactivityTimeout(int ms) { FInactivityMs = ms; }

    // Size and SHA-256 of the file at `path` against the package's.
    static bool Matches(const QString& path, const TUpdatePackage& package, QString* reason);

private:
    void HeadersArrived();
    void DataArrived();
    void Finished();
    void Fail(const QString& error);
    void StopReply();

    TUpdatePackage FPackage;
    QString FFolder;
    QString FPath;
    int FInactivityMs = 30000;
    std::unique_ptr<QNetworkAccessManager> FManager;
    std::unique_ptr<QObject> FContext; // after the manager: goes first
    QPointer<QNetworkReply> FReply;
    QFile FPart;
    qint64 FResumeFrom = 0;
    bool FHeadersSeen = false;
};
