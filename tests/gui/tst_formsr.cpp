/*
 * Checks TRvFormSR, which stores a window's size, position and maximized state in TRvRegStore
 * under a key built from the window's name and brings them back when the window is next shown.
 * Window builds a 467x366 widget named Form1 with a TRvFormSR attached. Closing it saves and
 * showing it restores, so each test closes in an inner scope and then opens a fresh Window. Stored
 * values are written by hand to check that unreadable values fall back one by one and absurd ones
 * end up inside the screen. Two GuiUtils helpers are checked at the end.
 */
#include "base/TRvRegStore.h"
#include "gui/GuiUtils.h"
#include "gui/TRvFormSR.h"

#include <QCheckBox>
#include <QScreen>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>
#include <memory>

using namespace Qt::StringLiterals;

namespace {
struct Window
{
    // sr is created with w as its parent; the struct keeps only the raw pointer.
    std::unique_ptr<QWidget> w = std::make_unique<QWidget>();
    TRvFormSR* sr;
    explicit Window(const QString& name = u"Form1"_s)
    {
        w->setObjectName(name);
        w->resize(467, 366);
        sr = new TRvFormSR(w.get());
        // Loaded is called once the name and the default size are set. The tests expect Form1 in
        // the key and 467x366 as the fallback size.
        sr->Loaded();
    }
};
} // namespace

class TestFormSR : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void firstRunCentred();
    void placementRoundTrip();
    void maximizedReopensMaximized();
    void minimizedReopensNormal();
    void restoreOnlyPosition();
    void badValueFallsBackAlone();
    void absurdPlacementClamped_data();
    void absurdPlacementClamped();
    void refusedCloseSavesNothing();
    void iniFileNameRules();
    void checkedSilently();
    void findTreeNode();
};

void TestFormSR::init()
{
    // Each test starts from a first run with no stored placement.
    QFile::remove(TRvRegStore::StoreFilePath());
}

void TestFormSR::firstRunCentred()
{
    Window win;
    win.w->show();
    const QRect sg = win.w->screen()->geometry();
    QCOMPARE(win.w->size(), QSize(467, 366));
    // With nothing stored the window is centred on the screen. On a 1920x1080 screen that gives
    // (1920-467)/2 = 726 and (1080-366)/2 = 357.
    QCOMPARE(win.w->pos(), QPoint((sg.width() - 467) / 2, (sg.height() - 366) / 2));
}

void TestFormSR::placementRoundTrip()
{
    {
        Window win;
        win.w->show();
        win.w->resize(500, 400);
        win.w->move(40, 50);
        QVERIFY(win.w->close());
    }
    // Values live under the application's main key plus the window name, so each named window has
    // its own set.
    const QString key = TRvRegStore(TRvRegStore::ApplicationName()).MainKey() + u"/Form1/"_s;
    QString v;
    QVERIFY(TRvRegStore::ReadText(key + u"Width"_s, v));
    QCOMPARE(v, u"500"_s);
    // The maximized state is stored as the text "0" or "1".
    QVERIFY(TRvRegStore::ReadText(key + u"maximized"_s, v));
    QCOMPARE(v, u"0"_s);
    Window again;
    again.w->show();
    QCOMPARE(again.w->size(), QSize(500, 400));
    QCOMPARE(again.w->pos(), QPoint(40, 50));
}

void TestFormSR::maximizedReopensMaximized()
{
    {
        Window win;
        win.w->show();
        win.w->resize(500, 400);
        win.w->move(40, 50);
        win.w->setWindowState(Qt::WindowMaximized);
        QVERIFY(win.w->close());
    }
    const QString key = TRvRegStore(TRvRegStore::ApplicationName()).MainKey() + u"/Form1/"_s;
    // A bogus stored width shows that a window reopened maximized does not take on the stored
    // size.
    TRvRegStore::WriteText(key + u"Width"_s, u"123"_s);
    Window again;
    again.w->show();
    QVERIFY(again.w->windowState().testFlag(Qt::WindowMaximized));
    QVERIFY(again.w->width() != 123);
}

void TestFormSR::minimizedReopensNormal()
{
    {
        Window win;
        win.w->show();
        win.w->resize(480, 380);
        win.w->move(60, 70);
        win.w->setWindowState(Qt::WindowMinimized);
        QVERIFY(win.w->close());
    }
    QString v;
    const QString key = TRvRegStore(TRvRegStore::ApplicationName()).MainKey() + u"/Form1/"_s;
    QVERIFY(TRvRegStore::ReadText(key + u"maximized"_s, v));
    // A window closed while minimized stores maximized as "1". It still reopens normal, not
    // minimized, with the size it had before.
    QCOMPARE(v, u"1"_s);
    Window again;
    again.w->show();
    QVERIFY(!again.w->windowState().testFlag(Qt::WindowMinimized));
    QCOMPARE(again.w->geometry().size(), QSize(480, 380));
}

void TestFormSR::restoreOnlyPosition()
{
    {
        Window win;
        win.w->show();
        win.w->resize(600, 500);
        win.w->move(40, 50);
        win.w->close();
    }
    Window again;
    // This is set before show because restoring happens there. The size stays at the default
    // 467x366 while the position 40,50 comes back.
    again.sr->RestoreOnlyPosition = true;
    again.w->show();
    QCOMPARE(again.w->size(), QSize(467, 366));
    QCOMPARE(again.w->pos(), QPoint(40, 50));
}

void TestFormSR::badValueFallsBackAlone()
{
    const QString key = TRvRegStore(TRvRegStore::ApplicationName()).MainKey() + u"/Form1/"_s;
    // Only Width is unreadable, so it alone falls back to 467 while Height and Left apply. Top is
    // absent, so y is centred: on a 1080-high screen, (1080-300)/2 = 390.
    TRvRegStore::WriteText(key + u"Width"_s, u"abc"_s);
    TRvRegStore::WriteText(key + u"Height"_s, u"300"_s);
    TRvRegStore::WriteText(key + u"Left"_s, u"15"_s);
    Window win;
    win.w->show();
    QCOMPARE(win.w->width(), 467);
    QCOMPARE(win.w->height(), 300);
    QCOMPARE(win.w->x(), 15);
    QCOMPARE(win.w->y(), (win.w->screen()->geometry().height() - 300) / 2);
}

void TestFormSR::absurdPlacementClamped_data()
{
    QTest::addColumn<QStringList>("stored"); // Width, Height, Left, Top
    QTest::addColumn<bool>("onlyPosition");
    // The extreme int values, as text, check that adding size to position cannot overflow the
    // placement.
    const QString max = u"2147483647"_s;
    const QString min = u"-2147483648"_s;
    QTest::newRow("huge size") << QStringList{max, max, u"10"_s, u"10"_s} << false;
    QTest::newRow("far right and down") << QStringList{u"300"_s, u"200"_s, max, max} << false;
    QTest::newRow("far left and up") << QStringList{u"300"_s, u"200"_s, min, min} << false;
    // A zero width and a negative height must still yield a window with area.
    QTest::newRow("no size") << QStringList{u"0"_s, min, u"0"_s, u"0"_s} << false;
    QTest::newRow("position only") << QStringList{max, max, max, min} << true;
}

void TestFormSR::absurdPlacementClamped()
{
    QFETCH(QStringList, stored);
    QFETCH(bool, onlyPosition);
    const QString key = TRvRegStore(TRvRegStore::ApplicationName()).MainKey() + u"/Form1/"_s;
    const QStringList names{u"Width"_s, u"Height"_s, u"Left"_s, u"Top"_s};
    for (int i = 0; i < names.size(); ++i)
        TRvRegStore::WriteText(key + names.at(i), stored.at(i));
    Window win;
    win.sr->RestoreOnlyPosition = onlyPosition;
    win.w->show();
    const QRect area = win.w->screen()->availableGeometry();
    const QRect placed(win.w->pos(), win.w->size());
    // Whatever was stored, the window must lie wholly inside the available area and must not be
    // empty.
    QVERIFY2(area.contains(placed) && !placed.isEmpty(), qPrintable(u"%1,%2 %3x%4"_s.arg(placed.x())
                                                                        .arg(placed.y())
                                                                        .arg(placed.width())
                                                                        .arg(placed.height())));
    if (onlyPosition)
        QCOMPARE(placed.size(), QSize(467, 366));
    // A sane 300x200 size is kept even when the position has to be pulled back in.
    if (stored.first() == u"300"_s)
        QCOMPARE(placed.size(), QSize(300, 200));
}

// A window that refuses to close keeps no placement from that close.
class Stubborn : public QWidget
{
protected:
    // Ignoring the event makes close() return false.
    void closeEvent(QCloseEvent* e) override { e->ignore(); }
};

void TestFormSR::refusedCloseSavesNothing()
{
    Stubborn w;
    w.setObjectName(u"Form1"_s);
    auto* sr = new TRvFormSR(&w);
    sr->Loaded();
    w.show();
    QVERIFY(!w.close());
    QString v;
    // The close was refused, so no Width was written for this window.
    QVERIFY(!TRvRegStore::ReadText(sr->WindowKey() + u"/Width"_s, v));
}

void TestFormSR::iniFileNameRules()
{
    Window win;
    // By default the ini name ends in the test program's name plus ".ini".
    QVERIFY(win.sr->IniFileName().endsWith(u"tst_formsr.ini"_s));
    QCOMPARE(win.sr->TypeIniName(), TApplicationIniName::asAppIniName);
    // A custom name is kept exactly, leading blank included, and is joined to the window key with
    // an underscore.
    win.sr->SetIniFileName(u" my.ini"_s);
    QCOMPARE(win.sr->TypeIniName(), TApplicationIniName::asCustom);
    QCOMPARE(win.sr->IniFileName(), u" my.ini"_s);
    QVERIFY(win.sr->WindowKey().endsWith(u"/Form1_ my.ini"_s));
    // Switching back to the application name derives the ini name again.
    win.sr->SetTypeIniName(TApplicationIniName::asAppIniName);
    QVERIFY(win.sr->IniFileName().endsWith(u".ini"_s));
    QCOMPARE(win.sr->Version(), u"1.2"_s);
}

void TestFormSR::checkedSilently()
{
    QCheckBox box;
    int handled = 0;
    connect(&box, &QCheckBox::toggled, this, [&] { ++handled; });
    // The box becomes checked without toggled reaching any handler.
    SetCheckedSilently(&box, true);
    QVERIFY(box.isChecked());
    QCOMPARE(handled, 0);
}

void TestFormSR::findTreeNode()
{
    QTreeWidget tree;
    // An empty tree has nothing to find.
    QVERIFY(!FindTreeNode(&tree, u"x"_s, true, true));
    auto* music = new QTreeWidgetItem(&tree, {u"Music"_s});
    auto* inner = new QTreeWidgetItem(music, {u" żółw.wav "_s});
    new QTreeWidgetItem(&tree, {u"a.txt"_s});
    // The match ignores letter case, including non-ASCII letters, and the blanks around the item
    // text. It selects the nested item and expands its parent.
    QVERIFY(FindTreeNode(&tree, u"ŻÓŁW.WAV"_s, true, false));
    QCOMPARE(tree.currentItem(), inner);
    QVERIFY(music->isExpanded());
    QVERIFY(!FindTreeNode(&tree, u"none"_s, false, false));
    // After this failed search the current item is the top-level Music, not the earlier match.
    QCOMPARE(tree.currentItem(), music);
}

QTEST_MAIN(TestFormSR)
#include "tst_formsr.moc"
