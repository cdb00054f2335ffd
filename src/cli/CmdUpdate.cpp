#include "UpdatePublicKey.h"
#include "base/Utils.h"
#include "cli/CliCommand.h"
#include "update/THttpUpdateChecker.h"

#include <QEventLoop>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace {
constexpr int kNoNetwork = 2;
constexpr int kBadInformation = 3;

int runUpdateCheck(CliContext& ctx)
{
    THttpUpdateChecker::Settings settings =
        THttpUpdateChecker::DefaultSettings(kUpdatePublicKeyHex);
    const QStringList& args = ctx.args;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == u"--url"_s && i + 1 < args.size()) {
            settings.url = QUrl(args.at(++i));
        } else if (args.at(i).startsWith(u"--url="_s)) {
            settings.url = QUrl(args.at(i).mid(6));
        } else {
            Err(u"usage: qls-wav-cli update-check [--url URL]"_s);
            return CliExit::Usage;
        }
    }

    // The reason is printed once, below, not also as debug output.
    QLoggingCategory::setFilterRules(u"qlswav.update.debug=false"_s);
    THttpUpdateChecker checker(settings);
    TUpdateCheckResult result;
    bool answered = false;
    QEventLoop loop;
    checker.Fetch([&](const TUpdateCheckResult& r) {
        result = r;
        answered = true;
        loop.quit();
    });
    if (!answered)
        loop.exec();

    switch (result.status) {
    case TUpdateCheckResult::Ok:
        break;
    case TUpdateCheckResult::Unreachable:
        Err(u"no update information: "_s + result.reason);
        return kNoNetwork;
    case TUpdateCheckResult::Invalid:
        Err(u"update information ignored: "_s + result.reason);
        return kBadInformation;
    }
    const QString current = FileVersionDotted();
    Out(u"current="_s + current + u" latest="_s + result.info.version + u" newer="_s +
        (TUpdateInfo::IsNewer(result.info.version, current) ? u"yes"_s : u"no"_s));
    return CliExit::Ok;
}

const CliCommand
    updateCheck("update-check",
                "update-check [--url URL]   ask the update service for a newer version",
                runUpdateCheck);
} // namespace
