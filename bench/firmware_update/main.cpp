// UPLOAD on the firmware page of the real window (offscreen), against the
// virtual board at 115200 baud with a 4.5 ms page write: the time from the
// click to "Upload OK", and to the main link connected again, against the
// least time the exchange can take.
//   bench_firmware_update [RUNS] [LATENCY_MS]
// LATENCY_MS holds the board's bytes like an FT232R's latency timer.
#include "app/TForm1.h"
#include "firmware/TmxStorage.h"
#include "gui/TfrmFirmwareUpload.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;

namespace {
constexpr int Baud = 115200;
constexpr int PageDelayUs = 4500;
constexpr int PageSize = 128;
const QByteArray Info = "*64,0x7C00,atmega328p,24000000,1&";

void say(const QString& s)
{
    std::printf("%s\n", s.toUtf8().constData());
    std::fflush(stdout);
}

// Serves events until `done` holds or ms pass; true when it held.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || t.elapsed() > ms)
            loop.quit();
    });
    poll.start(1);
    if (!done())
        loop.exec();
    return done();
}
} // namespace

int main(int argc, char* argv[])
{
    // Offscreen, and settings in a folder of the run's own.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int latencyMs = argc > 2 ? std::max(0, atoi(argv[2])) : 0;

    TmxStorage store;
    const QByteArray fw = store.ItemByName(u"QLS-WAV.bin"_s)->GetAsStream()->readAll();
    const qint64 pages = (fw.size() + PageSize - 1) / PageSize;
    // The bound of the upload benchmark: every byte each way at 10 bits,
    // every page write, and the pauses the protocol prescribes.
    const qint64 toBoard = 8 + 1 + 1 + 1 + pages * (1 + PageSize) + 1;
    const qint64 toHost = 1 + Info.size() + pages + 1;
    const double bound =
        double(toBoard + toHost) * 10.0 / Baud + pages * PageDelayUs / 1e6 + 0.050 + 0.100 + 1.000;

    double bestUpload = 0;
    double bestReconnect = 0;
    for (int i = 0; i < runs; ++i) {
        QProcess board;
        QStringList options{u"--baud"_s, QString::number(Baud), u"--bls-page-delay-us"_s,
                            QString::number(PageDelayUs)};
        if (latencyMs > 0)
            options << u"--latency"_s << QString::number(latencyMs);
        board.start(QStringLiteral(QLSWAV_BOARD), options);
        if (!board.waitForStarted(5000)) {
            say(u"cannot start the virtual board"_s);
            return 1;
        }
        while (!board.canReadLine() && board.waitForReadyRead(5000)) {
        }
        const QString port = QString::fromLocal8Bit(board.readLine().trimmed());

        TForm1::Options o;
        o.port = port;
        auto form = std::make_unique<TForm1>(o);
        form->show();
        form->findChild<QTabWidget*>(u"PageControl1"_s)->setCurrentIndex(1);
        TfrmFirmwareUpload* page = form->FirmwareUpload();
        form->StatusPanel(0)->click();
        // Connected, and the configuration query answered.
        if (!waitFor([&] { return form->PanelText(0) == u"connected"_s; }, 5000) ||
            !waitFor([&] { return !form->findChild<QTimer*>(u"Timer2"_s)->isActive(); }, 2000)) {
            say(u"the link did not come up on "_s + port);
            return 1;
        }
        waitFor([] { return false; }, 300);

        QElapsedTimer t;
        t.start();
        page->btnUpload->click();
        const bool ok = waitFor(
            [&] {
                const QString s = page->lbUploadStat1->text();
                return s == u"Upload OK"_s || s == u"Upload ERROR"_s || s == u"BLS error"_s;
            },
            60000);
        const double upload = t.nsecsElapsed() / 1e9;
        if (!ok || page->lbUploadStat1->text() != u"Upload OK"_s) {
            say(u"upload failed: "_s + page->Memo3->toPlainText().replace(u'\n', u" | "_s));
            return 1;
        }
        if (!waitFor([&] { return form->PanelText(0) == u"connected"_s; }, 10000)) {
            say(u"the link did not come back"_s);
            return 1;
        }
        const double reconnect = t.nsecsElapsed() / 1e9;
        form.reset();
        board.terminate();
        board.waitForFinished(3000);
        say(u"run %1: upload %2 s, reconnected %3 s"_s.arg(i + 1)
                .arg(upload, 0, 'f', 3)
                .arg(reconnect, 0, 'f', 3));
        bestUpload = i == 0 ? upload : std::min(bestUpload, upload);
        bestReconnect = i == 0 ? reconnect : std::min(bestReconnect, reconnect);
    }
    say(u"image %1 bytes, %2 pages, board latency %3 ms; goals: upload <= %4 s, reconnected "
        u"<= %5 s"_s.arg(fw.size())
            .arg(pages)
            .arg(latencyMs)
            .arg(1.05 * bound, 0, 'f', 3)
            .arg(bound + 1.5, 0, 'f', 3));
    say(u"RESULT upload_s=%1 bound_s=%2 reconnected_s=%3"_s.arg(bestUpload, 0, 'f', 3)
            .arg(bound, 0, 'f', 3)
            .arg(bestReconnect, 0, 'f', 3));
    return 0;
}
