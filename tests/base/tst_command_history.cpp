/*
 * Checks TCommandHistory: its 50-entry cap kept across a reload from file, the inputs Add refuses,
 * and walking with Older and Newer while keeping the typed draft. It also checks how
 * StateFolderPath reads XDG_STATE_HOME.
 */
#include "base/TCommandHistory.h"
#include "base/Utils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestCommandHistory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Only the newest 50 survive, in order, also in the file read again.
    void keepsTheLast50()
    {
        QTemporaryDir dir;
        const QString file = dir.path() + u"/sub/history"_s;
        {
            // Scoped so this history is gone before the file is read again; the "sub" folder does
            // not exist yet, so saving must create it.
            TCommandHistory h(file);
            for (int i = 1; i <= 60; ++i)
                h.Add(u"AT+N="_s + QString::number(i));
            QVERIFY(h.Saved());
            QCOMPARE(h.Entries().size(), 50);
        }
        TCommandHistory again(file);
        const QStringList e = again.Entries();
        QCOMPARE(e.size(), 50);
        // 60 added, 50 kept: the oldest survivor is 60 - 50 + 1 = 11.
        QCOMPARE(e.first(), u"AT+N=11"_s);
        QCOMPARE(e.last(), u"AT+N=60"_s);
        QCOMPARE(again.Older(u"typed"_s), u"AT+N=60"_s);
    }

    void notKept_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("blank") << u"   "_s;
        QTest::newRow("line end") << u"AT\nAT+RST?"_s;
        // "repeat" equals the entry just added, so it is dropped as a duplicate.
        QTest::newRow("repeat") << u"ATI"_s;
    }
    void notKept()
    {
        QFETCH(QString, command);
        // An empty path gives a history kept in memory only.
        TCommandHistory h({});
        h.Add(u"ATI"_s);
        h.Add(command);
        QCOMPARE(h.Entries(), QStringList{u"ATI"_s});
    }

    // A walk with nothing older stays put; a new command ends the walk.
    void walking()
    {
        TCommandHistory h({});
        QCOMPARE(h.Older(u"draft"_s), u"draft"_s);
        QCOMPARE(h.Newer(u"draft"_s), u"draft"_s);
        h.Add(u"A"_s);
        h.Add(u"B"_s);
        QCOMPARE(h.Older(u"x"_s), u"B"_s);
        h.Add(u"C"_s);
        // Add ended the earlier walk, so Older starts again from the newest entry and Newer
        // returns the draft "y" stored when this walk began.
        QCOMPARE(h.Older(u"y"_s), u"C"_s);
        QCOMPARE(h.Newer(u"C"_s), u"y"_s);
    }

    void stateFolder_data()
    {
        QTest::addColumn<QByteArray>("xdg");
        QTest::addColumn<QString>("folder");
        QTest::newRow("set") << QByteArray("/tmp/st") << u"/tmp/st/QLS-WAV"_s;
        QTest::newRow("unset") << QByteArray() << QDir::homePath() + u"/.local/state/QLS-WAV"_s;
        // Only an absolute XDG_STATE_HOME is used; a relative one falls back to ~/.local/state.
        QTest::newRow("relative, ignored")
            << QByteArray("rel/st") << QDir::homePath() + u"/.local/state/QLS-WAV"_s;
    }
    void stateFolder()
    {
        QFETCH(QByteArray, xdg);
        QFETCH(QString, folder);
        if (xdg.isEmpty())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", xdg);
        QCOMPARE(StateFolderPath(), folder);
        // Unset afterwards so later rows start from a clean environment.
        qunsetenv("XDG_STATE_HOME");
    }
};

QTEST_GUILESS_MAIN(TestCommandHistory)
#include "tst_command_history.moc"
