/*
 * Serves canned HTTP/1.1 answers on a loopback port the system picks. Each accepted socket is
 * owned by the server and answered from its readyRead handler. Bytes pile up in the socket's
 * "head" property until the blank line ending the headers arrives. The head is then logged in
 * requests, answered once from the route matching its target, and the connection is closed.
 */
#include "TLoopbackHttpServer.h"

#include <QRegularExpression>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

TLoopbackHttpServer::TLoopbackHttpServer(QObject* parent) : QObject(parent)
{
    // Port 0 lets the system pick a free port; Url() reads it back.
    if (!FServer.listen(QHostAddress::LocalHost, 0))
        qFatal("test server: cannot listen on 127.0.0.1");
    connect(&FServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = FServer.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Serve(socket); });
        }
    });
}

TLoopbackHttpServer::~TLoopbackHttpServer() = default;

QUrl TLoopbackHttpServer::Url(const QString& path) const
{
    return QUrl(u"http://127.0.0.1:"_s + QString::number(FServer.serverPort()) + path);
}

int TLoopbackHttpServer::Count(const QString& path) const
{
    int n = 0;
    // Counts only GET requests whose target equals path exactly, query included.
    const QByteArray line = "GET " + path.toUtf8() + " ";
    for (const QByteArray& r : requests)
        n += r.startsWith(line) ? 1 : 0;
    return n;
}

void TLoopbackHttpServer::Serve(QTcpSocket* socket)
{
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    // A socket is answered once; bytes after the first header block, such as a request body, are
    // ignored.
    if (socket->property("served").toBool() || !head.contains("\r\n\r\n"))
        return;
    socket->setProperty("served", true);
    head = head.left(head.indexOf("\r\n\r\n"));
    requests << head;

    const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
    // A request line with no target falls to the empty path.
    const QString path = words.size() > 1 ? QString::fromUtf8(words.at(1)) : QString();
    if (!FRoutes.contains(path)) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    const Route& route = FRoutes[path];
    // A hanging route keeps the connection open and never answers.
    if (route.hang)
        return;

    int status = route.status;
    QByteArray body = route.body;
    QByteArray extra = route.headers;
    static const QRegularExpression rangeHeader(u"\\r\\nRange: bytes=(\\d+)-"_s,
                                                QRegularExpression::CaseInsensitiveOption);
    const auto m = rangeHeader.match(QString::fromLatin1(head));
    // Example: a 10-byte body with "Range: bytes=4-" gives 206, "Content-Range: bytes 4-9/10" and
    // 6 bytes. "bytes=10-" gives 416 with an empty body. In both cases the route's own extra
    // headers are dropped.
    if (m.hasMatch() && route.honourRange && status == 200) {
        const qint64 from = m.captured(1).toLongLong();
        if (from >= body.size()) {
            status = 416;
            extra = "Content-Range: bytes */" + QByteArray::number(body.size()) + "\r\n";
            body.clear();
        } else {
            status = 206;
            extra = "Content-Range: bytes " + QByteArray::number(from) + '-' +
                    QByteArray::number(route.body.size() - 1) + '/' +
                    QByteArray::number(route.body.size()) + "\r\n";
            body = body.mid(from);
        }
    }
    static const QHash<int, QByteArray> reasons = {
        {200, "OK"},        {206, "Partial Content"},       {302, "Found"},
        {404, "Not Found"}, {416, "Range Not Satisfiable"}, {500, "Internal Server Error"}};
    // A status missing from the table still goes out, with the reason "Other".
    const QByteArray reason = reasons.value(status, "Other");
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n" + extra +
                  "Content-Length: " + QByteArray::number(body.size()) +
                  "\r\nConnection: close\r\n\r\n");
    // Content-Length still states the whole body, so a cut body looks truncated to the client.
    socket->write(route.cutAfter >= 0 ? body.left(route.cutAfter) : body);
    socket->disconnectFromHost();
}
