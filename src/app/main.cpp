#include "UpdatePublicKey.h"
#include "app/TForm1.h"
#include "base/TInstanceGuard.h"
#include "base/TNoUpdateChecker.h"
#include "gui/GuiUtils.h"
#include "gui/TWidgetHostServices.h"
#include "serial/PortPath.h"
#include "update/THttpUpdateChecker.h"
#include "update/TUpdateInstaller.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;

namespace {
// Reports the window's first paint on stdout, then closes it.
class TShownProbe : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !FDone) {
            FDone = true;
            std::fputs("shown\n", stdout);
            std::fflush(stdout);
            QTimer::singleShot(0, watched, [w = static_cast<QWidget*>(watched)] { w->close(); });
        }
        return false;
    }

private:
    bool FDone = false;
};

QString ExecutablePath(const char* argv0)
{
    const QFileInfo self(u"/proc/self/exe"_s);
    if (self.exists())
        return self.canonicalFilePath();
    return QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath();
}
} // namespace

// qls-wav [--port PATH]
//   --port PATH       pre-fills the port box for this run (nothing is stored)
//   --quit-when-shown prints "shown" at the window's first paint and quits (start-up timing)
//   --after-update    started by the update: waits for the copy that started it to end
int main(int argc, char* argv[])
{
    bool afterUpdate = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--after-update") == 0)
            afterUpdate = true;

    // Before anything else: a second copy ends at once, without a word; it only
    // asks the first to come to the front. The copy an update restarts waits a
    // while for the one that started it to close.
    const QString exe = ExecutablePath(argc > 0 ? argv[0] : "qls-wav");
    std::optional<TInstanceGuard> guard;
    for (int tries = afterUpdate ? 300 : 1; tries > 0; --tries) {
        guard.emplace(exe);
        if (guard->Acquired())
            break;
        if (!afterUpdate)
            guard->AskRunningToActivate();
        guard.reset();
        if (tries > 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!guard)
        return 0;
    // The install an update switched away from is kept until now.
    TUpdateInstaller::RemovePreviousInstall(exe);

    QApplication app(argc, argv);
    SetHost(std::make_unique<TWidgetHostServices>());

    TForm1::Options options;
    bool quitWhenShown = false;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == u"--port"_s && i + 1 < args.size())
            options.port = ResolvePortPath(args.at(++i));
        else if (args.at(i).startsWith(u"--port="_s))
            options.port = ResolvePortPath(args.at(i).mid(7));
        else if (args.at(i) == u"--quit-when-shown"_s)
            quitWhenShown = true;
    }
    // A start-up probe asks no server.
    if (quitWhenShown)
        options.updateChecker = std::make_shared<TNoUpdateChecker>();
    else
        options.updateChecker = std::make_shared<THttpUpdateChecker>(
            THttpUpdateChecker::DefaultSettings(kUpdatePublicKeyHex));

    TForm1 form(options);
    TShownProbe probe;
    if (quitWhenShown)
        form.installEventFilter(&probe);
    guard->OnActivateRequest([&form] { BringToFront(&form); });
    form.show();
    const int rc = app.exec();
    guard->OnActivateRequest(nullptr);
    return rc;
}
