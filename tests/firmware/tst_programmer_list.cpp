/*
 * Checks how TProgrammerList orders its entries as USB arrivals, USB removals and FT232R port
 * reports come in. Each accepted USB arrival goes to the front, the FT232R entry stays last while
 * some chip has a known port, and a removal takes off the most recent arrival whatever name it
 * carries.
 */
#include "firmware/TProgrammerList.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestProgrammerList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void usbaspGoesOnTopOnce()
    {
        TProgrammerList l;
        l.FT232RReport({u"/dev/ttyUSB0"_s});
        // A second argument of 1 reports an arrival. The call returns true for a name the list
        // accepts and false for other devices, as the mouse below shows.
        QVERIFY(l.UsbReport(u"USBasp 0001"_s, 1));
        QCOMPARE(l.Entries(), (QStringList{u"USBasp 0001"_s, u"QLS-FT232R"_s}));
        // The same name again changes nothing.
        QVERIFY(l.UsbReport(u"USBasp 0001"_s, 1));
        QCOMPARE(l.Entries(), (QStringList{u"USBasp 0001"_s, u"QLS-FT232R"_s}));
        // Letter case of the name does not matter; other devices are ignored.
        QVERIFY(l.UsbReport(u"usbASP 0002"_s, 1));
        QVERIFY(!l.UsbReport(u"Some Mouse"_s, 1));
        QCOMPARE(l.Entries(), (QStringList{u"usbASP 0002"_s, u"USBasp 0001"_s, u"QLS-FT232R"_s}));
    }

    void removalTakesTheLastPlugged()
    {
        TProgrammerList l;
        l.UsbReport(u"USBasp A"_s, 1);
        l.UsbReport(u"USBasp B"_s, 1);
        // Whatever name the removal carries, the last arrival goes.
        l.UsbReport(u"USBasp A"_s, 0);
        QCOMPARE(l.Entries(), QStringList{u"USBasp A"_s});
    }

    void removalBeforeAnyArrivalKeepsTheList()
    {
        TProgrammerList l;
        l.FT232RReport({u"/dev/ttyUSB0"_s});
        l.UsbReport(u"USBasp"_s, 0);
        QCOMPARE(l.Entries(), QStringList{u"QLS-FT232R"_s});
        // The list holds only the FT232R entry, so removing by an empty name finds nothing and
        // reports false.
        QVERIFY(!l.Remove(QString()));
    }

    void ft232rMovesToTheEndAndLeavesWithItsPort()
    {
        TProgrammerList l;
        // Only the /dev/ttyUSB3 report counts as a chip with a port; the "COM?" one is ignored, as
        // the comment below states.
        l.FT232RReport({u"COM?"_s, u"/dev/ttyUSB3"_s});
        l.UsbReport(u"USBasp"_s, 1);
        QCOMPARE(l.Entries(), (QStringList{u"USBasp"_s, u"QLS-FT232R"_s}));
        l.UsbReport(u"USBasp"_s, 0);
        l.UsbReport(u"USBasp 2"_s, 1);
        l.FT232RReport({u"/dev/ttyUSB3"_s});
        QCOMPARE(l.Entries(), (QStringList{u"USBasp 2"_s, u"QLS-FT232R"_s}));
        QCOMPARE(l.Count(), 2);
        // Chips without a known port count as none.
        l.FT232RReport({u"COM?"_s, QString()});
        QCOMPARE(l.Entries(), QStringList{u"USBasp 2"_s});
        l.FT232RReport({});
        QCOMPARE(l.Entries(), QStringList{u"USBasp 2"_s});
    }
};

QTEST_GUILESS_MAIN(TestProgrammerList)
#include "tst_programmer_list.moc"
