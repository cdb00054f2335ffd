/*
 * Fetches the update information and its detached signature with two parallel GET requests,
 * gathers the two bodies, and has TUpdateInfo::FromSigned check them together. Only one fetch runs
 * at a time; callers arriving meanwhile are queued in FWaiting and all get the same result. Every
 * outcome (overall time-out, size cap, HTTP failure, bad signature or success) goes through
 * Finish, which acts only once per fetch by means of FRunning. Each connection is made with
 * FContext as receiver, so resetting FContext in the destructor stops every callback.
 */
#include "update/THttpUpdateChecker.h"

#include "base/Utils.h"
#include "update/UpdateTransport.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcUpdate, "qlswav.update")

THttpUpdateChecker::THttpUpdateChecker(Settings settings)
    : FSettings(std::move(settings)), FManager(std::make_unique<QNetworkAccessManager>()),
      FContext(std::make_unique<QObject>())
{
    // The timer is a child of FContext, so it is deleted with the context. It is single-shot
    // because it limits the whole fetch.
    FDeadline = new QTimer(FContext.get());
    FDeadline->setSingleShot(true);
    QObject::connect(FDeadline, &QTimer::timeout, FContext.get(), [this] {
        Finish(TUpdateCheckResult::Unreachable,
               u"no answer within "_s + QString::number(FSettings.timeoutMs) + u" ms"_s);
    });
}

THttpUpdateChecker::~THttpUpdateChecker()
{
    FContext.reset(); // no callback runs from here on
    // Requests still running are aborted; their signals no longer reach this object because the
    // context is gone.
    for (QNetworkReply* reply : {FInfoReply.data(), FSignatureReply.data()})
        if (reply && reply->isRunning())
            reply->abort();
}

THttpUpdateChecker::Settings THttpUpdateChecker::DefaultSettings(const char* publicKeyHex)
{
    Settings s;
    s.url = UpdateInformationUrl();
    s.publicKey = QByteArray::fromHex(QByteArray(publicKeyHex));
    s.currentVersion = FileVersionDotted();
    return s;
}

void THttpUpdateChecker::CheckForNewer(std::function<void(const Answer&)> done)
{
    Fetch(
        [current = FSettings.currentVersion, done = std::move(done)](const TUpdateCheckResult& r) {
            Answer answer;
            if (r.status == TUpdateCheckResult::Ok) {
                if (TUpdateInfo::IsNewer(r.info.version, current)) {
                    answer.newer = true;
                    answer.version = r.info.version;
                    answer.info = std::make_shared<const TUpdateInfo>(r.info);
                } else {
                    qCDebug(lcUpdate).noquote()
                        << "no newer version: latest" << r.info.version << "this" << current;
                }
            }
            done(answer);
        });
}

void THttpUpdateChecker::Fetch(std::function<void(const TUpdateCheckResult&)> done)
{
    FWaiting.push_back(std::move(done));
    // A second call while a fetch runs only adds its callback and shares that fetch's result.
    if (FRunning)
        return;
    FRunning = true;
    // The previous result and bodies are cleared only when a new fetch actually starts.
    FResult = {};
    FInfoData.clear();
    FSignatureData.clear();

    QString why;
    if (!IsAllowedUpdateUrl(FSettings.url, &why)) {
        // Still answered later, as any other result.
        QTimer::singleShot(0, FContext.get(),
                           [this, why] { Finish(TUpdateCheckResult::Unreachable, why); });
        return;
    }
    QUrl signatureUrl = FSettings.url;
    // The signature path is the information path with ".sig" appended, so /u/info.json gives
    // /u/info.json.sig.
    signatureUrl.setPath(signatureUrl.path() + u".sig"_s);
    // Two parts are outstanding; PartDone checks the data only after both have finished.
    FPending = 2;
    FDeadline->start(FSettings.timeoutMs);
    FInfoReply = Get(FSettings.url, TUpdateInfo::MaxFileSize, FInfoData);
    FSignatureReply = Get(signatureUrl, TUpdateInfo::MaxSignatureSize, FSignatureData);
}

QNetworkReply* THttpUpdateChecker::Get(const QUrl& url, qint64 cap, QByteArray& data)
{
    QNetworkReply* reply = FManager->get(MakeUpdateRequest(url, FSettings.inactivityMs));
    GuardRedirects(reply);
    auto tooLarge = [this, url, cap] {
        Finish(TUpdateCheckResult::Invalid,
               url.fileName() + u" is larger than "_s + QString::number(cap) + u" bytes"_s);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, FContext.get(),
                     [reply, cap, tooLarge] {
                         // Rejects early when a declared Content-Length is over the cap; a missing
                         // header reads as 0 and passes.
                         if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > cap)
                             tooLarge();
                     });
    QObject::connect(reply, &QNetworkReply::readyRead, FContext.get(),
                     [reply, cap, tooLarge, &data] {
                         data += reply->readAll();
                         // The running total is checked too, so a body without a length header is
                         // still capped.
                         if (data.size() > cap)
                             tooLarge();
                     });
    // The signature reply is told apart by the address of its buffer, since it alone may be
    // missing without failing the check.
    const bool isSignature = &data == &FSignatureData;
    QObject::connect(
        reply, &QNetworkReply::finished, FContext.get(), [this, reply, &data, isSignature] {
            // Once Finish has run, a late finished signal is ignored.
            if (!FRunning)
                return;
            if (reply->isOpen())
                data += reply->readAll();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // A missing signature file makes unsigned information, not an
            // unreachable server.
            if (isSignature && (status == 404 || status == 410)) {
                data.clear();
                PartDone();
                return;
            }
            // Any status other than 200, a redirect included, makes the server count as
            // unreachable.
            if (reply->error() != QNetworkReply::NoError || status != 200) {
                Finish(TUpdateCheckResult::Unreachable, ReplyFailure(reply));
                return;
            }
            PartDone();
        });
    return reply;
}

void THttpUpdateChecker::PartDone()
{
    // The first finished part only counts down; the second does the check.
    if (--FPending > 0)
        return;
    QString why;
    std::optional<TUpdateInfo> info = TUpdateInfo::FromSigned(
        FInfoData, FSignatureData, FSettings.publicKey, FSettings.url, &why);
    if (!info) {
        Finish(TUpdateCheckResult::Invalid, why);
        return;
    }
    FResult.info = *info;
    Finish(TUpdateCheckResult::Ok, QString());
}

void THttpUpdateChecker::Finish(TUpdateCheckResult::Status status, const QString& reason)
{
    // Only the first call per fetch counts, so a time-out, a size cap and a reply failure cannot
    // each report a result.
    if (!FRunning)
        return;
    FRunning = false;
    FDeadline->stop();
    FResult.status = status;
    FResult.reason = reason;
    if (status != TUpdateCheckResult::Ok)
        qCDebug(lcUpdate).noquote() << "update information ignored:" << reason;
    for (QNetworkReply* reply : {FInfoReply.data(), FSignatureReply.data()}) {
        if (reply) {
            // Deleting a running reply ends its request.
            QObject::disconnect(reply, nullptr, FContext.get(), nullptr);
            reply->deleteLater();
        }
    }
    FInfoReply.clear();
    FSignatureReply.clear();
    // A callback may start the next fetch or destroy this checker: hand over a copy.
    const TUpdateCheckResult result = FResult;
    // The list is moved out before the calls, so a callback that calls Fetch queues on a fresh
    // list and starts a new fetch.
    auto waiting = std::move(FWaiting);
    FWaiting.clear();
    for (auto& done : waiting)
        if (done)
            done(result);
}
