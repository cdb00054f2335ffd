#pragma once

#include "base/IUpdateChecker.h"
#include "update/TUpdateInfo.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;

class QTimer;

// What one fetch of the update information gave.
struct TUpdateCheckResult
{
    enum Status
    {
        Ok,          // signed, well-formed information in `info`
        Unreachable, // no answer: offline, refused address, TLS error, HTTP error, time-out
        Invalid      // an answer that must be ignored: unsigned, badly signed, malformed, too large
    };
    Status status = Unreachable;
    QString reason; // why, when not Ok
    TUpdateInfo info;
};

// Fetches the signed update information over HTTP(S) on the main thread's event
// loop. Every failure counts as "no newer version"; the reason goes to the
// "qlswav.update" debug output and stays readable in LastResult().
class THttpUpdateChecker : public IUpdateChecker
{
public:
    struct Settings
    {
        QUrl url;                 // the information file; its signature is url + ".sig"
        QByteArray publicKey;     // 32 bytes
        QString currentVersion;   // this program's version
        int timeoutMs = 20000;    // the whole check
        int inactivityMs = 10000; // silence on one request
    };

    explicit THttpUpdateChecker(Settings settings);
    ~THttpUpdateChecker() override;
    THttpUpdateChecker(const THttpUpdateChecker&) = delete;
    THttpUpdateChecker& operator=(const THttpUpdateChecker&) = delete;

    // The address from the environment or the compiled-in one, the public key
    // from hex, this program's version.
    static Settings DefaultSettings(const char* publicKeyHex);

    // Fetches and checks the information; `done` runs on the main thread once.
    // Calls made while a fetch runs share its result.
    void Fetch(std::function<void(const TUpdateCheckResult&)> done);
    void CheckForNewer(std::function<void(const Answer&)> done) override;

    const TUpdateCheckResult& LastResult() const { return FResult; }
    const Settings& GetSettings() const { return FSettings; }

private:
    QNetworkReply* Get(const QUrl& url, qint64 cap, QByteArray& data);
    void PartDone();
    void Finish(TUpdateCheckResult::Status status, const QString& reason);

    Settings FSettings;
    TUpdateCheckResult FResult;
    std::vector<std::function<void(const TUpdateCheckResult&)>> FWaiting;
    // Declared in this order so the context (and its connections) goes before
    // the manager deletes its replies.
    std::unique_ptr<QNetworkAccessManager> FManager;
    std::unique_ptr<QObject> FContext;
    QTimer* FDeadline = nullptr;
    QPointer<QNetworkReply> FInfoReply;
    QPointer<QNetworkReply> FSignatureReply;
    QByteArray FInfoData;
    QByteArray FSignatureData;
    int FPending = 0;
    bool FRunning = false;
};
