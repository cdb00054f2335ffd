/*
 * Feeds avrdude output to TAvrDudeOutput in chunks, the way pipe reads arrive, and checks the
 * error flag and progress that each Feed returns. An error marker split across chunks must be
 * found in the chunk that completes it, even after a 5000-character line with no line end. A
 * progress bar far longer than any real one must keep rising.
 */
#include "programmer/TAvrDudeOutput.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestAvrDudeOutput : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void errorSplitAfterLongLine_data();
    void errorSplitAfterLongLine();
    void longBarNeverWraps();
};

void TestAvrDudeOutput::errorSplitAfterLongLine_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<int>("errorAt"); // index of the chunk that shows it, -1 none

    const QString longLine(5000, u'.');
    QTest::newRow("split after a long line")
        << QStringList{longLine + u"avrdude err"_s, u"or: no device"_s} << 1;
    QTest::newRow("split across a line end") << QStringList{u"fai\n"_s, u"led\n"_s} << -1;
    QTest::newRow("in three pieces") << QStringList{u"rc"_s, u"=-"_s, u"1\n"_s} << 2;
}

void TestAvrDudeOutput::errorSplitAfterLongLine()
{
    QFETCH(QStringList, chunks);
    QFETCH(int, errorAt);
    // errorAt names the only chunk whose Feed reports an error; "fai" and "led" end on separate
    // lines and never form "failed".
    TAvrDudeOutput output;
    for (int i = 0; i < chunks.size(); ++i)
        QCOMPARE(output.Feed(chunks.at(i)).error, i == errorAt);
}

void TestAvrDudeOutput::longBarNeverWraps()
{
    // A tool that keeps printing '#' after one "Writing |": count * 100 no
    // longer fits an int long before the percent itself would.
    TAvrDudeOutput output;
    // The bar header alone counts no progress.
    QVERIFY(output.Feed(u"Writing | "_s).progressed == false);
    const QString bar(1 << 20, u'#');
    qint32 last = 0;
    for (int i = 0; i < 22; ++i) {
        const TAvrDudeOutput::TChunk read = output.Feed(bar);
        QVERIFY(read.progressed);
        QVERIFY2(read.percent >= last, qPrintable(QString::number(read.percent)));
        last = read.percent;
    }
    // Each '#' adds 2. The 22 chunks hold 22 × 1,048,576 = 23,068,672 hashes, which gives
    // 46,137,344, while count × 100 would be 2,306,867,200, above INT_MAX of 2,147,483,647.
    QCOMPARE(last, 22 * (1 << 20) * 2);
}

QTEST_GUILESS_MAIN(TestAvrDudeOutput)
#include "tst_AvrDudeOutput.moc"
