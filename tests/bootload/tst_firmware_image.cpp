/*
 * Data-driven checks of the static helpers behind an upload. They cover the version text found
 * after a marker in an image and building an image from BIN or HEX bytes under the size limit set
 * by the BLS at 0x7C00. They also cover choosing the kind from a file suffix, the progress text
 * with its time estimate, reading elapsed texts and the accepted target microcontroller. Each slot
 * calls the helpers directly, with no port or thread.
 */
#include "bootload/TBlsTarget.h"
#include "bootload/TFirmwareImage.h"
#include "bootload/TUploadEstimate.h"
#include "bootload/TUploadThread.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestFirmwareImage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void versionText_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("version");
        // The marker is the text 0x55AA55, and the two characters after the first marker become
        // major.minor, so 0x55AA5510 reads 1.0. A missing character leaves its side of the dot
        // empty, and 0x55AA5 is one digit short of a marker.
        QTest::newRow("no marker") << "abc0x55AA5"_ba << QString();
        QTest::newRow("digits") << "\x0c\x94...0x55AA5510rest"_ba << u"1.0"_s;
        QTest::newRow("first marker counts") << "0x55AA55120x55AA5534"_ba << u"1.2"_s;
        QTest::newRow("marker last") << "xx0x55AA55"_ba << u"."_s;
        QTest::newRow("one digit") << "0x55AA557"_ba << u"7."_s;
    }
    void versionText()
    {
        QFETCH(QByteArray, image);
        QFETCH(QString, version);
        QCOMPARE(TFirmwareImage::VersionText(image), version);
    }

    void images_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QByteArray>("bytes"); // empty: refused
        QTest::addColumn<QString>("error");
        QTest::newRow("bin") << "0x55AA5510"_ba << false << "0x55AA5510"_ba << QString();
        // The data record places AA BB at address 4, so four 0xFF bytes fill 0 to 3.
        QTest::newRow("hex placed from 0") << ":02000400AABB95\r\n:00000001FF\r\n"_ba << true
                                           << "\xFF\xFF\xFF\xFF\xAA\xBB"_ba << QString();
        // Sizes are checked after padding to 128-byte pages: 0x7C00 - 1 = 31743 bytes pad to
        // exactly 0x7C00 = 31744 and are accepted.
        QTest::newRow("last page below the BLS")
            << QByteArray(0x7C00 - 1, '\0') << false << QByteArray(0x7C00 - 1, '\0') << QString();
        // 31745 bytes pad to 249 pages = 31872, above 0x7C00, and the message shows that padded
        // size.
        QTest::newRow("padding reaches the BLS")
            << QByteArray(0x7C00 - 127, '\0') + QByteArray(127, '\0') + "x"_ba << false
            << QByteArray() << u"The image is too big for the BLS [31872 bytes, BLS at 0x7C00]"_s;
        // One byte at 0x7C00 already sits at the BLS address.
        QTest::newRow("hex over the BLS") << ":017C0000AAD9\r\n:00000001FF\r\n"_ba << true
                                          << QByteArray() << u"The image is too big for the BLS"_s;
        QTest::newRow("bad hex") << ":0100000001FF\r\n"_ba << true << QByteArray()
                                 << u"Intel HEX rejected - "_s;
        QTest::newRow("empty bin")
            << QByteArray() << false << QByteArray() << u"The image is empty, nothing to upload"_s;
        QTest::newRow("hex without data")
            << ":00000001FF\r\n"_ba << true << QByteArray() << u"The image is empty"_s;
    }
    void images()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, hex);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        const TFirmwareImage image = TFirmwareImage::FromBytes(
            content, hex ? TFirmwareImage::Kind::Hex : TFirmwareImage::Kind::Bin);
        QCOMPARE(image.ok, !bytes.isEmpty());
        QCOMPARE(image.bytes, bytes);
        // Errors match by prefix, so rows give only the start of a message, and an empty error
        // column accepts any text.
        QVERIFY2(image.error.startsWith(error), qPrintable(image.error));
        if (image.ok)
            QCOMPARE(image.version, TFirmwareImage::VersionText(bytes));
    }

    void kinds()
    {
        TFirmwareImage::Kind k = TFirmwareImage::Kind::Bin;
        // Letter case is ignored in the suffix; a name that is only "hex" has no suffix and is
        // refused.
        QVERIFY(TFirmwareImage::KindOf(u"/a/FW.HEX"_s, k));
        QCOMPARE(k, TFirmwareImage::Kind::Hex);
        QVERIFY(TFirmwareImage::KindOf(u"fw.bin"_s, k));
        QCOMPARE(k, TFirmwareImage::Kind::Bin);
        QVERIFY(!TFirmwareImage::KindOf(u"fw.elf"_s, k));
        QVERIFY(!TFirmwareImage::KindOf(u"hex"_s, k));
        // A file that cannot be read gives an image that is not ok, with an error naming the path.
        const TFirmwareImage missing =
            TFirmwareImage::FromFile(u"/nonexistent/fw.bin"_s, TFirmwareImage::Kind::Bin);
        QVERIFY(!missing.ok);
        QVERIFY(missing.error.startsWith(u"Cannot read /nonexistent/fw.bin"_s));
    }

    void estimate_data()
    {
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("text");
        // The remaining time scales the elapsed time by the share still to do. 1000 ms at 25 %
        // leaves 3000 ms. 1001 ms at 50 % leaves 1001 ms, which rounds up to 2 s. 30000 ms at 20 %
        // leaves 120000 ms, shown in minutes. At 0 %, or with elapsed -1, there is no estimate.
        QTest::newRow("start") << qint64(0) << 0 << u"0 %"_s;
        QTest::newRow("quarter") << qint64(1000) << 25 << u"25 % - 3 s left"_s;
        QTest::newRow("rounded up") << qint64(1001) << 50 << u"50 % - 2 s left"_s;
        QTest::newRow("minutes") << qint64(30000) << 20 << u"20 % - 2 min 0 s left"_s;
        QTest::newRow("done") << qint64(4000) << 100 << u"100 % - 0 s left"_s;
        QTest::newRow("unknown time") << qint64(-1) << 40 << u"40 %"_s;
    }
    void estimate()
    {
        QFETCH(qint64, elapsed);
        QFETCH(int, percent);
        QFETCH(QString, text);
        QCOMPARE(TUploadEstimate::StatusText(elapsed, percent), text);
    }

    void elapsedTexts()
    {
        // ElapsedMs reads back what ElapsedText writes and gives -1 for text it cannot read.
        QCOMPARE(TUploadEstimate::ElapsedMs(TUploadThread::ElapsedText(65042)), 65042);
        QCOMPARE(TUploadEstimate::ElapsedMs(u"00 m 00 s 007 ms"_s), 7);
        QCOMPARE(TUploadEstimate::ElapsedMs(u"soon"_s), -1);
    }

    void targets()
    {
        TBLSINFO info;
        info.Microcontroller = u"ATMEGA328P"_s;
        // The expected target is ATmega328P in any letter case; a shorter name such as atmega328
        // is refused.
        QVERIFY(TBlsTarget::IsExpected(info));
        info.Microcontroller = u"atmega328"_s;
        QVERIFY(!TBlsTarget::IsExpected(info));
        QCOMPARE(TBlsTarget::BadTargetText(u"atmega8"_s), u"Bad target microcontroller: ATmega8"_s);
        QCOMPARE(TBlsTarget::BadTargetText(u"at9"_s), u"Bad target microcontroller: ATm"_s);
        // A blank name gives no text at all.
        QCOMPARE(TBlsTarget::BadTargetText(u"  "_s), QString());
    }
};

QTEST_GUILESS_MAIN(TestFirmwareImage)
#include "tst_firmware_image.moc"
