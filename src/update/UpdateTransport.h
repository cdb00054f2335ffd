#pragma once

#include <QString>
#include <QUrl>

class QNetworkReply;
class QNetworkRequest;

// The rules every update request follows: HTTPS, or plain HTTP to a loopback
// address only; TLS errors are never ignored; a redirect must obey the same rules.

// The environment variable that replaces the compiled-in address.
inline constexpr char kUpdateUrlVariable[] = "QLSWAV_UPDATE_URL";

// The address of the update information: the environment's when set, else the
// compiled-in one.
QUrl UpdateInformationUrl();

// True when requests may go to `url`; otherwise `reason` says why not.
bool IsAllowedUpdateUrl(const QUrl& url, QString* reason = nullptr);

// A GET request for `url`: redirects only through allowed addresses, no cache,
// and an inactivity time-out.
QNetworkRequest MakeUpdateRequest(const QUrl& url, int inactivityMs);

// Lets `reply` follow a redirect only to an allowed address; any other is aborted.
void GuardRedirects(QNetworkReply* reply);

// Why a finished `reply` failed: a refused redirect, or the network's own text.
QString ReplyFailure(QNetworkReply* reply);

// The Debian name of the machine's architecture ("amd64", "arm64", ...).
QString DebianArchitecture();
