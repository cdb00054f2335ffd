/*
 * Tests the static parts of TUpdateInfo: numeric version parsing and ordering, signature checking
 * in FromSigned with keys from UpdateTestKit, the file-size cap, and field validation in Parse,
 * where relative package URLs resolve against kBase. Data functions give each row an expected
 * reason, a substring of the error text, or an empty reason meaning the input must be accepted. No
 * state is shared between test functions.
 */
#include "UpdateTestKit.h"
#include "update/TUpdateInfo.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// Relative package URLs resolve against this, so "a.tar.gz" becomes a sibling of update.json, as
// parse() checks.
const QUrl kBase(u"https://updates.example.test/qls-wav/update.json"_s);
} // namespace

class TestUpdateInfo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versionOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        // Parts compare as numbers, not text: 10 beats 9 even though "1.10" sorts before "1.9" as
        // a string.
        QTest::newRow("1.10 after 1.9") << u"1.10"_s << u"1.9"_s << 1;
        QTest::newRow("build part counts") << u"1.0.0.10"_s << u"1.0.0.9"_s << 1;
        QTest::newRow("equal") << u"1.0.0.2"_s << u"1.0.0.2"_s << 0;
        QTest::newRow("missing parts are 0") << u"1.0"_s << u"1.0.0.0"_s << 0;
        QTest::newRow("major wins") << u"2"_s << u"1.99.99.99"_s << 1;
        QTest::newRow("older") << u"1.0.0.1"_s << u"1.0.0.2"_s << -1;
        // A leading zero does not change the value, so 02 equals 2.
        QTest::newRow("leading zero") << u"1.02"_s << u"1.2"_s << 0;
        // Text that does not parse counts as older than any version, whichever argument it is in.
        QTest::newRow("not a version is never newer") << u"1.x"_s << u"1.0"_s << -1;
    }
    void versionOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(TUpdateInfo::CompareVersions(a, b), order);
        // Each row is also checked with the arguments swapped, which must negate the result; equal
        // rows stay 0.
        QCOMPARE(TUpdateInfo::CompareVersions(b, a), -order);
    }

    void notVersions_data()
    {
        QTest::addColumn<QString>("text");
        // Rejected forms: empty, trailing, leading or doubled dots, five parts, a sign, a leading
        // space, a letter, and a ten-digit part.
        for (const QString& t : {u""_s, u"1."_s, u".1"_s, u"1.2.3.4.5"_s, u"-1"_s, u"+1"_s, u" 1"_s,
                                 u"1.0a"_s, u"1234567890"_s, u"1..2"_s})
            QTest::newRow(qPrintable(t.isEmpty() ? u"empty"_s : t)) << t;
    }
    void notVersions()
    {
        QFETCH(QString, text);
        QVERIFY(!TUpdateInfo::ParseVersion(text));
    }

    void signature_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("reason"); // empty: accepted
        QTest::newRow("good") << 0 << QString();
        QTest::newRow("one byte changed") << 1 << u"signature does not match"_s;
        QTest::newRow("another key") << 2 << u"signature does not match"_s;
        QTest::newRow("unsigned") << 3 << u"not signed"_s;
        QTest::newRow("not base64") << 4 << u"not a base64"_s;
        QTest::newRow("truncated file") << 5 << u"signature does not match"_s;
        QTest::newRow("short signature") << 6 << u"not a base64"_s;
    }
    // change selects one alteration: 1 edits the version text after signing, 2 signs with a
    // different key, 3 drops the signature, 4 uses text that is not base64, 5 removes half the
    // JSON after signing, 6 supplies a well-formed base64 of 32 bytes.
    void signature()
    {
        QFETCH(int, change);
        QFETCH(QString, reason);
        const TTestSigningKey key;
        const TTestSigningKey other;
        QByteArray json = InfoJson(u"1.0.1.0"_s);
        QByteArray sig = key.Sign(json);
        switch (change) {
        case 1:
            // Replaces the first '1' of the version, so the signed bytes no longer match.
            json[json.indexOf("1.0.1.0")] = '2';
            break;
        case 2:
            sig = other.Sign(json);
            break;
        case 3:
            sig.clear();
            break;
        case 4:
            sig = "this is not a signature!";
            break;
        case 5:
            json.chop(json.size() / 2);
            break;
        case 6:
            sig = QByteArray(32, 'x').toBase64();
            break;
        default:
            break;
        }
        QString why;
        // Every row is verified against key's public key, so row 2 fails although its signature is
        // well formed.
        const auto info = TUpdateInfo::FromSigned(json, sig, key.publicKey, kBase, &why);
        if (reason.isEmpty()) {
            QVERIFY2(info, qPrintable(why));
            QCOMPARE(info->version, u"1.0.1.0"_s);
        } else {
            QVERIFY(!info);
            QVERIFY2(why.contains(reason), qPrintable(why));
        }
    }

    void oversizedFileRefusedBeforeParsing()
    {
        const TTestSigningKey key;
        // A notes field of MaxFileSize characters pushes the file over the cap whatever else it
        // holds; the signature is valid, so only the size can cause the refusal.
        QByteArray json = InfoJson(u"1.0.1.0"_s, {}, QString(TUpdateInfo::MaxFileSize, u'n'));
        QString why;
        QVERIFY(!TUpdateInfo::FromSigned(json, key.Sign(json), key.publicKey, kBase, &why));
        QVERIFY2(why.contains(u"larger than"_s), qPrintable(why));
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("reason"); // empty: accepted
        const QByteArray sha(64, 'a');
        // Wraps one package object as the sole "tar.gz" entry of an otherwise valid file, so each
        // row varies a single field.
        auto with = [&](const QByteArray& package) {
            return "{\"version\":\"1.2.3.4\",\"notes\":\"n\",\"packages\":{\"tar.gz\":" + package +
                   "}}";
        };
        // Truncated JSON is reported as malformed, distinct from valid JSON of the wrong shape.
        QTest::newRow("not JSON") << QByteArray("{\"version\":") << u"malformed"_s;
        QTest::newRow("array") << QByteArray("[1,2]") << u"not a JSON object"_s;
        QTest::newRow("no version") << QByteArray("{\"packages\":{}}") << u"no valid version"_s;
        QTest::newRow("bad version")
            << QByteArray("{\"version\":\"1.2.x\",\"packages\":{}}") << u"no valid version"_s;
        QTest::newRow("number version")
            << QByteArray("{\"version\":1.2,\"packages\":{}}") << u"no valid version"_s;
        QTest::newRow("no packages") << QByteArray("{\"version\":\"1.2\"}") << u"no packages"_s;
        // One over MaxPackageSize must be refused.
        QTest::newRow("size over the cap")
            << with("{\"url\":\"a.tar.gz\",\"size\":" +
                    QByteArray::number(TUpdateInfo::MaxPackageSize + 1) + ",\"sha256\":\"" + sha +
                    "\"}")
            << u"over the cap"_s;
        // The size must be a non-negative whole JSON number; 1.5, -3 and the string "12" all fail.
        QTest::newRow("size not whole")
            << with("{\"url\":\"a.tar.gz\",\"size\":1.5,\"sha256\":\"" + sha + "\"}")
            << u"no valid size"_s;
        QTest::newRow("size negative")
            << with("{\"url\":\"a.tar.gz\",\"size\":-3,\"sha256\":\"" + sha + "\"}")
            << u"no valid size"_s;
        QTest::newRow("size as text")
            << with("{\"url\":\"a.tar.gz\",\"size\":\"12\",\"sha256\":\"" + sha + "\"}")
            << u"no valid size"_s;
        QTest::newRow("short sha")
            << with("{\"url\":\"a.tar.gz\",\"size\":12,\"sha256\":\"abcd\"}") << u"sha256"_s;
        // Plain http is refused unless the host is loopback, and a file URL is refused outright.
        QTest::newRow("plain http elsewhere")
            << with("{\"url\":\"http://192.0.2.7/a.tar.gz\",\"size\":12,\"sha256\":\"" + sha +
                    "\"}")
            << u"loopback"_s;
        QTest::newRow("file address")
            << with("{\"url\":\"file:///etc/passwd\",\"size\":12,\"sha256\":\"" + sha + "\"}")
            << u"refused"_s;
        QTest::newRow("good, relative")
            << with("{\"url\":\"a.tar.gz\",\"size\":12,\"sha256\":\"" + sha + "\"}") << QString();
    }
    void parse()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, reason);
        QString why;
        const auto info = TUpdateInfo::Parse(json, kBase, &why);
        if (!reason.isEmpty()) {
            QVERIFY(!info);
            QVERIFY2(why.contains(reason), qPrintable(why));
            return;
        }
        QVERIFY2(info, qPrintable(why));
        // value() returns a default package when the kind is missing, so the URL comparison below
        // would then fail.
        const TUpdatePackage p = info->packages.value(u"tar.gz"_s);
        QCOMPARE(p.url, QUrl(u"https://updates.example.test/qls-wav/a.tar.gz"_s));
        QCOMPARE(p.size, 12);
        // The 64 hex characters are stored as 32 raw bytes.
        QCOMPARE(p.sha256, QByteArray::fromHex(QByteArray(64, 'a')));
    }

    void unknownKindsIgnored()
    {
        // An unknown kind is skipped without validating its contents, so its bad URL does not fail
        // the parse.
        const QByteArray json = "{\"version\":\"1.2\",\"packages\":{\"snap\":{\"url\":42}}}";
        QString why;
        const auto info = TUpdateInfo::Parse(json, kBase, &why);
        QVERIFY2(info, qPrintable(why));
        QVERIFY(info->packages.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestUpdateInfo)
#include "tst_update_info.moc"
