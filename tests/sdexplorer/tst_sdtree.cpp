/*
 * Tests the listing pieces apart from any session. TSdTree::ParseEntry splits one listing line
 * into folder, name and size, and FileNodeText formats them. Build sorts entries into folders and
 * root files, and TSdListing::Collect classifies raw lines fed in the order a board sends them.
 * Each line passes through FromWire and RemoveWhiteSpace, with the raw bytes passed alongside. The
 * cut-off cases set tight limits on a listing and feed entries until it stops collecting.
 */
#include "base/Utils.h"
#include "sdexplorer/TSdListing.h"
#include "sdexplorer/TSdTree.h"

#include <QDeadlineTimer>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_SdTree : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void entryParts_data();
    void entryParts();
    void folderFirstAndCollapsed();
    void rootOnlyExpands();
    void folderFoundAgainIgnoringCase();
    void localeOrderWithoutCase();
    void listingLines();
    void listingCutOff_data();
    void listingCutOff();
};

void tst_SdTree::entryParts_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("text");
    // 1000 shows as "1 000 bytes", 1234 as "1.2 KB" and 1048576 as "1.00 MB"; an unknown size of
    // -1 shows as empty parentheses.
    QTest::newRow("root") << u"/A.WAV,1000"_s << QString() << u"A.WAV"_s << qint64(1000)
                          << u"A.WAV  (1 000 bytes )"_s;
    QTest::newRow("folder") << u"/MUSIC/B.WAV,1048576"_s << u"MUSIC"_s << u"B.WAV"_s
                            << qint64(1048576) << u"B.WAV  ( 1.00 MB )"_s;
    QTest::newRow("no leading slash")
        << u"MUSIC/B.WAV,1"_s << u"MUSIC"_s << u"B.WAV"_s << qint64(1) << u"B.WAV  ( 1 bytes )"_s;
    // Nested folders are joined with a backslash into one folder name.
    QTest::newRow("nested") << u"/A/B/C.TXT,5"_s << u"A\\B"_s << u"C.TXT"_s << qint64(5)
                            << u"C.TXT  ( 5 bytes )"_s;
    // An entry without a size gets -1.
    QTest::newRow("no comma") << u"/NOTE"_s << QString() << u"NOTE"_s << qint64(-1)
                              << u"NOTE  ()"_s;
    QTest::newRow("size not a number")
        << u"/X.WAV,abc"_s << QString() << u"X.WAV"_s << qint64(-1) << u"X.WAV  ()"_s;
    // Empty path segments are dropped.
    QTest::newRow("double slash") << u"//X.WAV,1"_s << QString() << u"X.WAV"_s << qint64(1)
                                  << u"X.WAV  ( 1 bytes )"_s;
    // Names as listed: inner blanks kept, blanks around the fields trimmed.
    QTest::newRow("blanks") << u" / MY DIR /  MY SONG (LIVE).WAV ,  1234 "_s << u"MY DIR"_s
                            << u"MY SONG (LIVE).WAV"_s << qint64(1234)
                            << u"MY SONG (LIVE).WAV  ( 1.2 KB )"_s;
    // The size follows the last comma, so a name with a comma stays whole.
    QTest::newRow("comma in name") << u"/A,B.WAV,10"_s << QString() << u"A,B.WAV"_s << qint64(10)
                                   << u"A,B.WAV  ( 10 bytes )"_s;
    // When the text after the last comma is no number, the name ends at the first comma:
    // "/A,B.WAV" gives the name A and size -1.
    QTest::newRow("comma, no size")
        << u"/A,B.WAV"_s << QString() << u"A"_s << qint64(-1) << u"A  ()"_s;
}

void tst_SdTree::entryParts()
{
    QFETCH(QString, entry);
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(QString, text);
    const TSdEntry e = TSdTree::ParseEntry(entry);
    QCOMPARE(e.folder, folder);
    QCOMPARE(e.name, name);
    QCOMPARE(e.size, size);
    QCOMPARE(TSdTree::FileNodeText(e.name, e.size), text);
}

void tst_SdTree::folderFirstAndCollapsed()
{
    TSdTree tree;
    tree.Build({u"/A.WAV,1000"_s, u"/MUSIC/B.WAV,1048576"_s, u"/README.TXT,3"_s});
    // Folders are listed apart with their files, and a tree with a folder is not expanded.
    QCOMPARE(tree.folders.size(), 1);
    QCOMPARE(tree.folders.at(0).text, u"MUSIC"_s);
    QCOMPARE(tree.folders.at(0).files.size(), 1);
    QCOMPARE(tree.folders.at(0).files.at(0).text, u"B.WAV  ( 1.00 MB )"_s);
    QCOMPARE(tree.folders.at(0).files.at(0).picture, SdPicture::WavFile);
    QCOMPARE(tree.rootFiles.size(), 2);
    QCOMPARE(tree.rootFiles.at(0).text, u"A.WAV  (1 000 bytes )"_s);
    // README.TXT sorts after A.WAV and gets the plain file picture, while .WAV files get the wav
    // picture.
    QCOMPARE(tree.rootFiles.at(1).picture, SdPicture::File);
    QVERIFY(!tree.expandAll);
}

void tst_SdTree::rootOnlyExpands()
{
    TSdTree tree;
    tree.Build({u"/A.WAV,1"_s, u"/B.TXT,2"_s});
    // A tree without folders, even an empty one, is fully expanded.
    QVERIFY(tree.expandAll);
    QCOMPARE(tree.FileCount(), 2);
    tree.Build({});
    QVERIFY(tree.expandAll);
    QCOMPARE(tree.FileCount(), 0);
}

void tst_SdTree::folderFoundAgainIgnoringCase()
{
    TSdTree tree;
    // Folder matching ignores case, so /x/4.WAV joins X, which keeps its first spelling.
    tree.Build({u"/X/1.WAV,1"_s, u"/Y/2.WAV,1"_s, u"/X/3.WAV,1"_s, u"/x/4.WAV,1"_s});
    QCOMPARE(tree.folders.size(), 2);
    QCOMPARE(tree.folders.at(0).text, u"X"_s);
    QCOMPARE(tree.folders.at(0).files.size(), 3);
    QCOMPARE(tree.folders.at(0).files.at(1).name, u"3.WAV"_s);
    QCOMPARE(tree.folders.at(1).files.size(), 1);
    // FindFolder trims blanks and ignores case, returning -1 when nothing matches.
    QCOMPARE(tree.FindFolder(u" y "_s), 1);
    QCOMPARE(tree.FindFolder(u"Z"_s), -1);
    // The last lookup found X, which a tree search leaves selected.
    QCOMPARE(tree.selectedFolder, 0);
}

void tst_SdTree::localeOrderWithoutCase()
{
    TSdTree tree;
    // Root files and folders are each sorted by name without regard to case.
    tree.Build({u"/c.wav,1"_s, u"/B.WAV,1"_s, u"/a.wav,1"_s, u"/zeta/1.WAV,1"_s,
                u"/Alpha/1.WAV,1"_s, u"/beta/1.WAV,1"_s});
    QStringList files, folders;
    for (const auto& f : tree.rootFiles)
        files << f.name;
    for (const auto& f : tree.folders)
        folders << f.text;
    QCOMPARE(files, (QStringList{u"a.wav"_s, u"B.WAV"_s, u"c.wav"_s}));
    QCOMPARE(folders, (QStringList{u"Alpha"_s, u"beta"_s, u"zeta"_s}));
    QCOMPARE(tree.FindFolder(u"ZETA"_s), 2); // the index follows the sort
}

void tst_SdTree::listingLines()
{
    TSdListing listing;
    auto line = [&listing](const QByteArray& raw) {
        // Each raw line goes through FromWire and RemoveWhiteSpace, and the raw bytes are passed
        // as well.
        return listing.Collect(RemoveWhiteSpace(FromWire(raw)), raw);
    };
    // The start line, even with a trailing blank, and a blank line are both skipped rather than
    // collected.
    QCOMPARE(line("+LIST: "), TSdListing::TLine::Skipped);
    QCOMPARE(line(" "), TSdListing::TLine::Skipped);
    // Entries are stored trimmed, with inner blanks kept, as the pending list below shows.
    QCOMPARE(line(" /MY MUSIC/A B.WAV , 10 "), TSdListing::TLine::Collected);
    QCOMPARE(line("+PNAME:X.WAV"), TSdListing::TLine::Collected);
    // The end line must be exact; with a blank it is an entry like any other.
    QCOMPARE(line("+DIR_LIST_END: "), TSdListing::TLine::Collected);
    QCOMPARE(line("+DIR_LIST_END:"), TSdListing::TLine::End);
    QCOMPARE(listing.pending,
             (QStringList{u"/MY MUSIC/A B.WAV , 10"_s, u"+PNAME:X.WAV"_s, u"+DIR_LIST_END:"_s}));
    // Start and error lines are recognised from their cleaned text.
    QVERIFY(TSdListing::IsListStart(u"+LIST:"_s));
    QVERIFY(TSdListing::IsListError(u"+LIST_ERR:"_s));
}

// A listing that never ends stops at a cap on entries, on text or on time,
// keeping what came before it.
void tst_SdTree::listingCutOff_data()
{
    QTest::addColumn<int>("maxEntries");
    QTest::addColumn<qint64>("maxChars");
    QTest::addColumn<qint64>("maxMs");
    QTest::addColumn<QString>("reason");
    // Far keeps a limit from ever being reached.
    constexpr qint64 Far = 1000000000;
    QTest::newRow("entries") << 50 << Far << Far << u"too long"_s;
    // 200 characters end the listing long before the entry cap.
    QTest::newRow("text") << 1000000 << qint64(200) << Far << u"too long"_s;
    // 30 ms ends it by time, with a different reason text.
    QTest::newRow("time") << 1000000 << Far << qint64(30) << u"no end after"_s;
}

void tst_SdTree::listingCutOff()
{
    QFETCH(int, maxEntries);
    QFETCH(qint64, maxChars);
    QFETCH(qint64, maxMs);
    QFETCH(QString, reason);
    TSdListing listing;
    listing.MaxEntries = maxEntries;
    listing.MaxChars = maxChars;
    listing.MaxMs = maxMs;
    auto line = [&listing](const QByteArray& raw) {
        return listing.Collect(RemoveWhiteSpace(FromWire(raw)), raw);
    };
    QCOMPARE(line("+LIST:"), TSdListing::TLine::Skipped);
    // Lines keep coming, as from a board that never sends the end line.
    TSdListing::TLine last = TSdListing::TLine::Collected;
    // The loop stops after ten seconds, so a listing that never cuts off fails the QCOMPARE
    // instead of hanging.
    QDeadlineTimer deadline(10000);
    for (int i = 0; last == TSdListing::TLine::Collected && !deadline.hasExpired(); ++i)
        last = line("/F/T" + QByteArray::number(i) + ".WAV,1");
    QCOMPARE(last, TSdListing::TLine::CutOff);
    QVERIFY2(listing.CutOffText().contains(reason), qPrintable(listing.CutOffText()));
    // The cut-off text names how many entries were kept.
    QVERIFY(listing.CutOffText().contains(QString::number(listing.pending.size())));
    QVERIFY(listing.pending.size() <= maxEntries);
    // The entries before the cut-off stay, starting with the first.
    QCOMPARE(listing.pending.first(), u"/F/T0.WAV,1"_s);
    // The next listing starts afresh once the pending list is taken.
    listing.Clear();
    QCOMPARE(line("+LIST:"), TSdListing::TLine::Skipped);
    QCOMPARE(line("/X.WAV,1"), TSdListing::TLine::Collected);
    QCOMPARE(line("+DIR_LIST_END:"), TSdListing::TLine::End);
    QCOMPARE(listing.pending, QStringList{u"/X.WAV,1"_s});
}

QTEST_GUILESS_MAIN(tst_SdTree)
#include "tst_sdtree.moc"
