/*
 * Runs the update-check command of a tool build that checks signatures against the tests' own key.
 * A local HTTP server serves an information file together with its signature, made with the key
 * loaded from the QLSWAV_TEST_SECRET seed file. Each test gets a fresh server from init, fills in
 * paths with Set and calls run, whose wait keeps this thread's event loop turning so the server
 * can answer. The cases cover the reported versions, bad signatures and content, unreachable
 * servers, the address taken from the environment and a usage error.
 */
#include "TLoopbackHttpServer.h"
#include "UpdateTestKit.h"
#include "base/Utils.h"

#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

// "update-check" of a command-line tool that carries the tests' public key.
class TestCliUpdate : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TLoopbackHttpServer> server;
    const TTestSigningKey key = TTestSigningKey::FromSeedFile(QStringLiteral(QLSWAV_TEST_SECRET));

    struct Result
    {
        int code = -1;
        QString out;
        QString err;
    };
    // The server answers on this thread's event loop, so the wait must keep it running.
    Result run(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral(QLSWAV_CLI_TESTKEY), QStringList{u"update-check"_s} + args);
        Result r;
        // QTRY_VERIFY_WITH_TIMEOUT returns from the enclosing function on failure, so it sits in a
        // lambda that returns void; after a timeout, run goes on and reads whatever the process
        // has left.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 20000); }();
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

private Q_SLOTS:
    void init() { server = std::make_unique<TLoopbackHttpServer>(); }
    void cleanup() { server.reset(); }

    void answers_data()
    {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<QString>("newer");
        QTest::newRow("newer") << u"9.0.0.0"_s << u"yes"_s;
        // The tool's own version counts as neither newer nor older.
        QTest::newRow("same") << FileVersionDotted() << u"no"_s;
        QTest::newRow("older") << u"0.1"_s << u"no"_s;
    }
    void answers()
    {
        QFETCH(QString, latest);
        QFETCH(QString, newer);
        const QByteArray json = InfoJson(latest);
        server->Set(u"/u.json"_s, json);
        // The signature is served at the same path with .sig appended.
        server->Set(u"/u.json.sig"_s, key.Sign(json));
        const Result r = run({u"--url"_s, server->Url(u"/u.json"_s).toString()});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, u"current="_s + FileVersionDotted() + u" latest="_s + latest +
                            u" newer="_s + newer + u'\n');
    }

    void badInformation_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("signWithOtherKey");
        QTest::addColumn<QString>("reason");
        // A fresh TTestSigningKey signs the file, so the check against the tool's key fails.
        QTest::newRow("another key") << InfoJson(u"9.0"_s) << true << u"signature"_s;
        // Signed with the right key, so only the content itself can fail.
        QTest::newRow("malformed") << QByteArray("{\"version\":\"9\"}") << false << u"malformed"_s;
    }
    void badInformation()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, signWithOtherKey);
        QFETCH(QString, reason);
        server->Set(u"/u.json"_s, json);
        server->Set(u"/u.json.sig"_s,
                    signWithOtherKey ? TTestSigningKey().Sign(json) : key.Sign(json));
        const Result r = run({u"--url="_s + server->Url(u"/u.json"_s).toString()});
        QCOMPARE(r.code, 3);
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.contains(reason), qPrintable(r.err));
    }

    void noNetwork_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("nothing listens") << u"closed"_s;
        QTest::newRow("plain http elsewhere") << u"http://192.0.2.1/u.json"_s;
    }
    void noNetwork()
    {
        QFETCH(QString, url);
        if (url == u"closed"_s) {
            // The server only finds a free port: it is destroyed at the end of this block, so
            // nothing listens there when the tool connects.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            url = u"http://127.0.0.1:"_s + QString::number(closed.serverPort()) + u"/u.json"_s;
        }
        const Result r = run({u"--url"_s, url});
        QCOMPARE(r.code, 2);
        QVERIFY(!r.err.isEmpty());
    }

    void addressFromTheEnvironment()
    {
        const QByteArray json = InfoJson(u"9.0.0.0"_s);
        server->Set(u"/env.json"_s, json);
        server->Set(u"/env.json.sig"_s, key.Sign(json));
        // qputenv changes this process's environment, which the started tool inherits; with no
        // --url given, the address must come from this variable.
        qputenv("QLSWAV_UPDATE_URL", server->Url(u"/env.json"_s).toEncoded());
        const Result r = run({});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(u"newer=yes"_s));
    }

    void usage() { QCOMPARE(run({u"--bogus"_s}).code, 1); }
};

QTEST_GUILESS_MAIN(TestCliUpdate)
#include "tst_cli_update.moc"
