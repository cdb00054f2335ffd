/*
 * Holds the request rules used for update traffic. IsAllowedUpdateUrl is the one gate for
 * addresses, applied both to package addresses and to redirect targets. MakeUpdateRequest builds a
 * request whose redirects each wait for GuardRedirects to approve them through that gate. A
 * refused redirect is recorded as a property on the reply before the reply is aborted, so
 * ReplyFailure reports the refusal and not the abort text.
 */
#include "update/UpdateTransport.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace {
// Name of the dynamic property that carries a redirect refusal from GuardRedirects to
// ReplyFailure.
constexpr char kRefusal[] = "qlswavRefusal";
}

QUrl UpdateInformationUrl()
{
    // A blank or whitespace-only variable counts as unset.
    const QString fromEnvironment = qEnvironmentVariable(kUpdateUrlVariable).trimmed();
    if (!fromEnvironment.isEmpty())
        return QUrl(fromEnvironment);
    return QUrl(QStringLiteral(QLSWAV_UPDATE_DEFAULT_URL));
}

bool IsAllowedUpdateUrl(const QUrl& url, QString* reason)
{
    auto refuse = [&](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    const QString scheme = url.scheme().toLower();
    // The scheme test comes first, so that file or ftp addresses are refused for their scheme and
    // not reported as invalid for lacking a host.
    if (scheme != u"https"_s && scheme != u"http"_s)
        return refuse(u"address refused (only https is allowed): "_s + url.toDisplayString());
    if (!url.isValid() || url.host().isEmpty())
        return refuse(u"not a valid address: "_s + url.toDisplayString());
    if (scheme == u"https"_s)
        return true;
    // Only a literal address can be known to stay on this machine; a name could
    // resolve anywhere.
    const QHostAddress host(url.host());
    if (host.isNull() || !host.isLoopback())
        return refuse(u"address refused (plain http only to a loopback address): "_s +
                      url.toDisplayString());
    return true;
}

QNetworkRequest MakeUpdateRequest(const QUrl& url, int inactivityMs)
{
    QNetworkRequest request(url);
    // UserVerifiedRedirectPolicy holds each redirect until redirectAllowed is emitted, which
    // GuardRedirects does only for allowed targets.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // The transfer timeout aborts when no data moves for inactivityMs; it does not limit the total
    // time.
    request.setTransferTimeout(inactivityMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, u"qls-wav-update"_s);
    // The bytes as published: sizes, hashes and ranges count those, not a
    // transfer encoding's.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

void GuardRedirects(QNetworkReply* reply)
{
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& target) {
        QString why;
        // The target is resolved against the reply's current address, so a relative location is
        // checked as the full address it names.
        if (IsAllowedUpdateUrl(reply->url().resolved(target), &why)) {
            Q_EMIT reply->redirectAllowed();
        } else {
            reply->setProperty(kRefusal, u"redirect "_s + why);
            reply->abort();
        }
    });
}

QString ReplyFailure(QNetworkReply* reply)
{
    QString refusal = reply->property(kRefusal).toString();
    if (!refusal.isEmpty())
        return refusal;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status != 200 && status != 206)
        return u"HTTP status "_s + QString::number(status) + u" for "_s +
               reply->url().toDisplayString();
    return reply->errorString();
}

QString DebianArchitecture()
{
    QString cpu = QSysInfo::currentCpuArchitecture();
    if (cpu == u"x86_64"_s)
        return u"amd64"_s;
    if (cpu == u"i386"_s)
        return u"i386"_s;
    if (cpu == u"arm"_s)
        return u"armhf"_s;
    return cpu; // arm64, riscv64, ... already carry the Debian name
}
