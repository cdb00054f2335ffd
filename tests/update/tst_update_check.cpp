#include "TLoopbackHttpServer.h"
#include "UpdateTestKit.h"
#include "update/THttpUpdateChecker.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

using namespace Qt::StringLiterals;

namespace {
const QString kCurrent = u"1.0.0.2"_s;
}

class TestUpdateCheck : public QObject
{
    Q_OBJECT

private:
    // Recreated per test, so routes set by one test never reach the next.
    std::unique_ptr<TLoopbackHttpServer> server;
    // Signs every served file; its publicKey is what settings() gives the checker.
    TTestSigningKey key;

    // Both limits are 3000 ms, so failing fetches end well inside the 10 s waits.
    THttpUpdateChecker::Settings settings(const QString& path = u"/update.json"_s)
    {
        THttpUpdateChecker::Settings s;
        s.url = server->Url(path);
        s.publicKey = key.publicKey;
        s.currentVersion = kCurrent;
        s.timeoutMs = 3000;
        s.inactivityMs = 3000;
        return s;
    }

    // Serves `json` with the given signature text at /update.json(.sig).
    void serve(const QByteArray& json, const QByteArray& signature)
    {
        server->Set(u"/update.json"_s, json);
        server->Set(u"/update.json.sig"_s, signature);
    }

    static TUpdateCheckResult fetch(THttpUpdateChecker& checker)
    {
        // Filled by the callback; if it stays empty, value_or returns a default result, so the
        // caller's checks fail instead of throwing.
        std::optional<TUpdateCheckResult> result;
        checker.Fetch([&](const TUpdateCheckResult& r) { result = r; });
        // Never before the call returns, so a caller's state is set up first.
        if (result)
            qWarning("answered synchronously");
        // The lambda keeps QTRY's early return inside it, so fetch still reaches its return after
        // a time-out.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 10000); }();
        return result.value_or(TUpdateCheckResult{});
    }

private Q_SLOTS:
    void init() { server = std::make_unique<TLoopbackHttpServer>(); }
    void cleanup() { server.reset(); }

    void versions_data()
    {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<bool>("newer");
        QTest::newRow("newer") << u"1.0.1.0"_s << true;
        QTest::newRow("newer build, numerically") << u"1.0.0.10"_s << true;
        QTest::newRow("same") << kCurrent << false;
        QTest::newRow("older") << u"0.9.9.9"_s << false;
    }
    void versions()
    {
        QFETCH(QString, latest);
        QFETCH(bool, newer);
        const QByteArray json =
            InfoJson(latest, {{u"tar.gz"_s, PackageEntry(u"pkg.tar.gz"_s, "payload")}});
        serve(json, key.Sign(json));
        THttpUpdateChecker checker(settings());
        std::optional<IUpdateChecker::Answer> answer;
        checker.CheckForNewer([&](const IUpdateChecker::Answer& a) { answer = a; });
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(answer->newer, newer);
        QCOMPARE(checker.LastResult().status, TUpdateCheckResult::Ok);
        QCOMPARE(checker.LastResult().info.version, latest);
        if (newer) {
            QCOMPARE(answer->version, latest);
            QVERIFY(answer->info);
            // The relative name "pkg.tar.gz" comes back as a full URL on the same server.
            QCOMPARE(answer->info->packages.value(u"tar.gz"_s).url, server->Url(u"/pkg.tar.gz"_s));
        } else {
            QVERIFY(answer->version.isEmpty());
            QVERIFY(!answer->info);
        }
    }

    // Everything here must end as "no newer version", with the reason kept.
    void refused_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::newRow("bad signature")
            << u"bad"_s << int(TUpdateCheckResult::Invalid) << u"signature does not match"_s;
        QTest::newRow("another key")
            << u"other"_s << int(TUpdateCheckResult::Invalid) << u"signature does not match"_s;
        QTest::newRow("unsigned") << u"nosig"_s << int(TUpdateCheckResult::Invalid)
                                  << u"not signed"_s;
        QTest::newRow("truncated")
            << u"truncated"_s << int(TUpdateCheckResult::Invalid) << u"signature does not match"_s;
        QTest::newRow("malformed, signed")
            << u"malformed"_s << int(TUpdateCheckResult::Invalid) << u"malformed"_s;
        QTest::newRow("oversized")
            << u"oversized"_s << int(TUpdateCheckResult::Invalid) << u"larger than"_s;
        QTest::newRow("package over the cap")
            << u"hugepackage"_s << int(TUpdateCheckResult::Invalid) << u"over the cap"_s;
        QTest::newRow("missing file")
            << u"missing"_s << int(TUpdateCheckResult::Unreachable) << u"Not Found"_s;
        QTest::newRow("server error")
            << u"error500"_s << int(TUpdateCheckResult::Unreachable) << u""_s;
        QTest::newRow("never answers")
            << u"hang"_s << int(TUpdateCheckResult::Unreachable) << u"no answer within"_s;
        QTest::newRow("redirect to plain http elsewhere")
            << u"redirect"_s << int(TUpdateCheckResult::Unreachable)
            << u"redirect address refused"_s;
    }
    void refused()
    {
        QFETCH(QString, what);
        QFETCH(int, status);
        QFETCH(QString, reason);
        QByteArray json = InfoJson(u"9.0.0.0"_s);
        QByteArray sig = key.Sign(json);
        THttpUpdateChecker::Settings s = settings();
        if (what == u"bad"_s) {
            // Changing the text after signing breaks the signature.
            json.replace("9.0.0.0", "9.0.0.1");
        } else if (what == u"other"_s) {
            sig = TTestSigningKey().Sign(json);
        } else if (what == u"truncated"_s) {
            // The truncated body fails on its signature, not as malformed JSON.
            json.chop(10);
        } else if (what == u"malformed"_s) {
            // Correctly signed, but "packages" is a number, so only the structure check can reject
            // it.
            json = "{\"version\": \"9.0\", \"packages\": 7}";
            sig = key.Sign(json);
        } else if (what == u"oversized"_s) {
            // A string of MaxFileSize + 10 characters makes the body larger than the allowed file
            // size.
            json = InfoJson(u"9.0.0.0"_s, {}, QString(TUpdateInfo::MaxFileSize + 10, u'x'));
            sig = key.Sign(json);
        } else if (what == u"hugepackage"_s) {
            QJsonObject entry = PackageEntry(u"big.deb"_s, "x");
            // Declares twice MaxPackageSize, written as a double because JSON numbers are doubles.
            entry[u"size"_s] = double(TUpdateInfo::MaxPackageSize) * 2;
            json = InfoJson(u"9.0.0.0"_s, {{u"deb"_s, entry}});
            sig = key.Sign(json);
        } else if (what == u"hang"_s) {
            // Only this case lowers the overall limit to 300 ms, so the hanging request is
            // reported quickly.
            s.timeoutMs = 300;
        }
        serve(json, sig);
        if (what == u"nosig"_s)
            server->Set(u"/update.json.sig"_s, TLoopbackHttpServer::Route{404, {}});
        if (what == u"missing"_s)
            server->Set(u"/update.json"_s, TLoopbackHttpServer::Route{404, {}});
        if (what == u"error500"_s)
            server->Set(u"/update.json"_s, TLoopbackHttpServer::Route{500, "oops"});
        if (what == u"hang"_s)
            server->At(u"/update.json"_s).hang = true;
        if (what == u"redirect"_s) {
            TLoopbackHttpServer::Route r{302, {}};
            // Redirects to plain http on another host; the redirect must be refused, not followed.
            r.headers = "Location: http://192.0.2.1/update.json\r\n";
            server->Set(u"/update.json"_s, r);
        }

        THttpUpdateChecker checker(s);
        std::optional<IUpdateChecker::Answer> answer;
        checker.CheckForNewer([&](const IUpdateChecker::Answer& a) { answer = a; });
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
        QVERIFY(!answer->newer);
        QCOMPARE(int(checker.LastResult().status), status);
        QVERIFY2(checker.LastResult().reason.contains(reason),
                 qPrintable(checker.LastResult().reason));
    }

    void refusedAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("plain http elsewhere") << u"http://192.0.2.1/update.json"_s;
        // Plain http is refused even for the name localhost, unlike the numeric loopback address
        // used by offline.
        QTest::newRow("plain http by name") << u"http://localhost/update.json"_s;
        QTest::newRow("ftp") << u"ftp://127.0.0.1/update.json"_s;
        QTest::newRow("file") << u"file:///tmp/update.json"_s;
    }
    void refusedAddresses()
    {
        QFETCH(QString, url);
        THttpUpdateChecker::Settings s = settings();
        s.url = QUrl(url);
        THttpUpdateChecker checker(s);
        const TUpdateCheckResult r = fetch(checker);
        QCOMPARE(r.status, TUpdateCheckResult::Unreachable);
        QVERIFY2(r.reason.contains(u"refused"_s), qPrintable(r.reason));
    }

    void offline()
    {
        // Takes a free port and closes it, so the connection attempt is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        THttpUpdateChecker::Settings s = settings();
        s.url = QUrl(u"http://127.0.0.1:"_s + QString::number(port) + u"/update.json"_s);
        THttpUpdateChecker checker(s);
        const TUpdateCheckResult r = fetch(checker);
        QCOMPARE(r.status, TUpdateCheckResult::Unreachable);
    }

    // A certificate the system does not trust ends the check; it is never waved through.
    void refusedCertificate()
    {
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        QTemporaryDir dir;
        QProcess openssl;
        openssl.start(u"openssl"_s,
                      {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                       u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-days"_s, u"2"_s,
                       u"-subj"_s, u"/CN=127.0.0.1"_s, u"-addext"_s,
                       u"subjectAltName=IP:127.0.0.1"_s, u"-keyout"_s, dir.filePath(u"key.pem"_s),
                       u"-out"_s, dir.filePath(u"cert.pem"_s)});
        QVERIFY(openssl.waitForFinished(20000));
        QCOMPARE(openssl.exitCode(), 0);
        QFile certFile(dir.filePath(u"cert.pem"_s));
        QFile keyFile(dir.filePath(u"key.pem"_s));
        QVERIFY(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
        tls.setPrivateKey(QSslKey(&keyFile, QSsl::Ec, QSsl::Pem));
        QSslServer tlsServer;
        tlsServer.setSslConfiguration(tls);
        QByteArray received;
        connect(&tlsServer, &QSslServer::pendingConnectionAvailable, this, [&] {
            while (QTcpSocket* s = tlsServer.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, s, [&received, s] { received += s->readAll(); });
        });
        QVERIFY(tlsServer.listen(QHostAddress::LocalHost, 0));

        THttpUpdateChecker::Settings s = settings();
        s.url = QUrl(u"https://127.0.0.1:"_s + QString::number(tlsServer.serverPort()) +
                     u"/update.json"_s);
        THttpUpdateChecker checker(s);
        const TUpdateCheckResult r = fetch(checker);
        QCOMPARE(r.status, TUpdateCheckResult::Unreachable);
        QVERIFY2(r.reason.contains(u"certificate"_s, Qt::CaseInsensitive), qPrintable(r.reason));
        QVERIFY(received.isEmpty()); // no request went over the refused connection
    }

    void destroyedWhileAsking()
    {
        // The body and signature do not matter, because the route hangs.
        serve("{}", "x");
        server->At(u"/update.json"_s).hang = true;
        bool called = false;
        {
            THttpUpdateChecker checker(settings());
            checker.CheckForNewer([&](const IUpdateChecker::Answer&) { called = true; });
            // Waits until the request reaches the server, so the checker is destroyed while it is
            // pending.
            QTRY_COMPARE(server->Count(u"/update.json"_s), 1);
        }
        // Flushes queued events, so a late callback would run before the check.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        QVERIFY(!called);
    }

    void defaultAddressFromEnvironment()
    {
        // The variable overrides the default URL; it is unset before the second call, so that call
        // gets the built-in https address.
        qputenv("QLSWAV_UPDATE_URL", "http://127.0.0.1:1/from-env.json");
        const auto s = THttpUpdateChecker::DefaultSettings("00");
        qunsetenv("QLSWAV_UPDATE_URL");
        QCOMPARE(s.url, QUrl(u"http://127.0.0.1:1/from-env.json"_s));
        QVERIFY(THttpUpdateChecker::DefaultSettings("00").url.scheme() == u"https"_s);
    }
};

QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_update_check.moc"
