#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for tests, running on the test's own
// event loop. Each path answers as its route says; ranges are honoured.
class TLoopbackHttpServer : public QObject
{
public:
    struct Route
    {
        Route(int code = 200, QByteArray content = {}) : status(code), body(std::move(content)) {}
        int status = 200;
        QByteArray body;
        bool hang = false;       // read the request, never answer
        qint64 cutAfter = -1;    // send the headers and this many body bytes, then close
        bool honourRange = true; // answer "Range: bytes=N-" with 206
        QByteArray headers;      // more header lines, each ending in CR LF
    };

    explicit TLoopbackHttpServer(QObject* parent = nullptr);
    ~TLoopbackHttpServer() override;

    QUrl Url(const QString& path) const;
    void Set(const QString& path, const Route& route) { FRoutes[path] = route; }
    void Set(const QString& path, const QByteArray& body) { FRoutes[path] = Route{200, body}; }
    Route& At(const QString& path) { return FRoutes[path]; }

    // The request lines and headers received so far, one entry per request.
    QList<QByteArray> requests;
    int Count(const QString& path) const;

private:
    void Serve(QTcpSocket* socket);

    QTcpServer FServer;
    QHash<QString, Route> FRoutes;
};
