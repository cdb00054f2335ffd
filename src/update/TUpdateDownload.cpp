/*
 * Downloads one update package into the file PartPath names, resuming from that file's length with
 * an HTTP Range request. The file is renamed to the final path only after its size and SHA-256
 * match the package. Start sends the request; HeadersArrived accepts or rejects the status and
 * Content-Range; DataArrived appends within the announced size; Finished verifies and renames.
 * Every failure goes through Fail, which keeps the partial file so that a later Start resumes
 * after it. Results are reported through OnVerified, OnFailed and OnProgress, and the reply's
 * signals are connected with FContext as receiver.
 */
#include "update/TUpdateDownload.h"

#include "update/UpdateTransport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTimer>

using namespace Qt::StringLiterals;

TUpdateDownload::TUpdateDownload(const TUpdatePackage& package, const QString& folder,
                                 const QString& fileName)
    : FPackage(package), FFolder(folder), FPath(QDir(folder).filePath(fileName)),
      FManager(std::make_unique<QNetworkAccessManager>()), FContext(std::make_unique<QObject>())
{}

TUpdateDownload::~TUpdateDownload()
{
    Cancel();
}

bool TUpdateDownload::Matches(const QString& path, const TUpdatePackage& package, QString* reason)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (reason)
            *reason = u"cannot read "_s + path + u": "_s + f.errorString();
        return false;
    }
    // The size is compared first, so a file of the wrong length is rejected without hashing it.
    if (f.size() != package.size) {
        if (reason)
            *reason = u"size mismatch: "_s + QString::number(f.size()) + u" bytes, expected "_s +
                      QString::number(package.size);
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData returns false when the file cannot be read, which also counts as a mismatch.
    if (!hash.addData(&f) || hash.result() != package.sha256) {
        if (reason)
            *reason = u"SHA-256 mismatch"_s;
        return false;
    }
    return true;
}

void TUpdateDownload::Start()
{
    // A download that is already running is not started twice.
    if (FReply)
        return;
    if (!QDir().mkpath(FFolder)) {
        Fail(u"Cannot create the folder "_s + FFolder + u'.');
        return;
    }
    // A file under the final name is only ever one that was verified; check again
    // anyway, since anything may have touched the cache since.
    if (QFileInfo::exists(FPath)) {
        if (Matches(FPath, FPackage, nullptr)) {
            // A file already verified is reported from the event loop, so OnVerified always runs
            // after Start has returned.
            QTimer::singleShot(0, FContext.get(), [this] {
                if (OnVerified)
                    OnVerified(FPath);
            });
            return;
        }
        // A file under the final name that fails the check is deleted, and the package is
        // downloaded again.
        QFile::remove(FPath);
    }
    QString why;
    if (!IsAllowedUpdateUrl(FPackage.url, &why)) {
        Fail(why);
        return;
    }

    FPart.setFileName(PartPath());
    FResumeFrom = FPart.exists() ? FPart.size() : 0;
    // For example, a 1000-byte package with a 1000-byte part starts again from 0.
    if (FResumeFrom >= FPackage.size) // complete but unverified, or too long: start again
        FResumeFrom = 0;
    // Opening ReadWrite keeps the existing bytes for resuming; HeadersArrived trims the file
    // later.
    if (!FPart.open(QIODevice::ReadWrite)) {
        Fail(u"Cannot write "_s + PartPath() + u": "_s + FPart.errorString());
        return;
    }

    QNetworkRequest request = MakeUpdateRequest(FPackage.url, FInactivityMs);
    // For example, a 400-byte part requests "bytes=400-".
    if (FResumeFrom > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(FResumeFrom) + '-');
    FHeadersSeen = false;
    FReply = FManager->get(request);
    GuardRedirects(FReply);
    QObject::connect(FReply, &QNetworkReply::metaDataChanged, FContext.get(),
                     [this] { HeadersArrived(); });
    QObject::connect(FReply, &QNetworkReply::readyRead, FContext.get(), [this] { DataArrived(); });
    QObject::connect(FReply, &QNetworkReply::finished, FContext.get(), [this] { Finished(); });
}

void TUpdateDownload::HeadersArrived()
{
    // Acts once per request, on the first final answer.
    if (FHeadersSeen || !FReply)
        return;
    const int status = FReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0 || (status >= 300 && status < 400))
        return; // not the final answer yet
    FHeadersSeen = true;
    if (status == 206) {
        // Append only where the server's part starts exactly at our end.
        static const QRegularExpression range(u"^bytes (\\d+)-\\d+/(\\d+|\\*)$"_s);
        const auto m = range.match(QString::fromLatin1(FReply->rawHeader("Content-Range")));
        // With FResumeFrom at 400, a header of "bytes 400-999/1000" is accepted, and "bytes
        // 0-999/1000" fails.
        if (!m.hasMatch() || m.captured(1).toLongLong() != FResumeFrom) {
            Fail(u"The server answered with a part that does not fit."_s);
            return;
        }
    } else if (status == 200) {
        FResumeFrom = 0; // the server sends it whole: replace the part
    } else {
        if (status == 416) // our part does not fit the server's file: the next try starts anew
            FPart.resize(0);
        Fail(u"The server answered with HTTP status "_s + QString::number(status) + u'.');
        return;
    }
    // Trims the part to the point where the server's bytes begin: 0 after a 200, which drops the
    // old part.
    FPart.resize(FResumeFrom);
    FPart.seek(FResumeFrom);
}

void TUpdateDownload::DataArrived()
{
    // Data that arrives before the final headers, such as a redirect's body, is ignored.
    if (!FReply || !FHeadersSeen)
        return;
    if (!FReply->isOpen())
        return;
    const QByteArray data = FReply->readAll();
    // A body that would run past the announced package size fails before it is written.
    if (FPart.pos() + data.size() > FPackage.size) {
        Fail(u"The server sent more than the announced "_s + QString::number(FPackage.size) +
             u" bytes."_s);
        return;
    }
    if (FPart.write(data) != data.size()) {
        Fail(u"Cannot write "_s + PartPath() + u": "_s + FPart.errorString());
        return;
    }
    if (OnProgress && !data.isEmpty())
        OnProgress(FPart.pos(), FPackage.size);
}

void TUpdateDownload::Finished()
{
    // Whatever arrived is kept, so that the next attempt resumes after it.
    HeadersArrived();
    // HeadersArrived may have called Fail, which clears FReply, so each step checks FReply again.
    if (FReply)
        DataArrived();
    if (!FReply)
        return;
    if (FReply->error() != QNetworkReply::NoError) {
        Fail(u"The download broke off: "_s + ReplyFailure(FReply));
        return;
    }
    // The reply is stopped and the part closed before hashing, so the check reads the complete
    // file from disk.
    StopReply();
    FPart.close();
    QString why;
    if (!Matches(PartPath(), FPackage, &why)) {
        Fail(u"The downloaded file is not the announced one ("_s + why + u")."_s);
        return;
    }
    // An old file under the final name is removed first, because QFile::rename does not overwrite.
    QFile::remove(FPath);
    if (!QFile::rename(PartPath(), FPath)) {
        Fail(u"Cannot rename "_s + PartPath() + u'.');
        return;
    }
    if (OnVerified)
        OnVerified(FPath);
}

void TUpdateDownload::Fail(const QString& error)
{
    StopReply();
    if (FPart.isOpen()) {
        // Flushed and kept, so the next Start resumes from its length.
        FPart.flush();
        FPart.close();
    }
    if (OnFailed)
        OnFailed(error);
}

void TUpdateDownload::StopReply()
{
    if (QNetworkReply* reply = FReply.data()) {
        // FReply is cleared first, so any handler reached during abort sees no reply. The
        // connections are cut before abort, so its finished signal does not reach Finished.
        FReply.clear();
        QObject::disconnect(reply, nullptr, FContext.get(), nullptr);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
}

void TUpdateDownload::Cancel()
{
    // Unlike Fail, this calls no OnFailed; the partial file is kept for a later resume.
    StopReply();
    if (FPart.isOpen()) {
        FPart.flush();
        FPart.close();
    }
}
