/*
 * Registers "update-check", which asks the update service (default settings, or --url) whether a
 * newer version exists and maps the checker's three outcomes to exit codes. A local event loop
 * turns the asynchronous Fetch into a blocking call. The fetched version is then compared with
 * this program's dotted file version.
 */
#include "UpdatePublicKey.h"
#include "base/Utils.h"
#include "cli/CliArgs.h"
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
    CliArgs args(u"update-check"_s, u"[--url URL]"_s,
                 u"Asks the update service for a newer version and prints "
                 u"\"current=V latest=V newer=yes|no\"."_s);
    args.Add(QCommandLineOption(u"url"_s, u"Where the update information is."_s, u"URL"_s));
    args.AddExit(kNoNetwork, u"the update service could not be reached"_s);
    args.AddExit(kBadInformation, u"the update information was not valid"_s);
    if (const auto code = args.Parse(ctx))
        return *code;
    if (const auto code = args.NeedPositional(0))
        return *code;
    if (args.IsSet(u"url"_s))
        settings.url = QUrl(args.Value(u"url"_s));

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
    // Fetch may invoke its callback before returning, and a quit issued before exec starts is
    // lost. The answered flag therefore stops exec from waiting for a callback that has already
    // run.
    if (!answered)
        loop.exec();

    // Ok falls through to the printed comparison. The other two statuses print the checker's
    // reason on stderr and return their own exit code.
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
    // Whether "newer" reads yes or no comes only from TUpdateInfo::IsNewer on the fetched and
    // current version strings.
    Out(u"current="_s + current + u" latest="_s + result.info.version + u" newer="_s +
        (TUpdateInfo::IsNewer(result.info.version, current) ? u"yes"_s : u"no"_s));
    return CliExit::Ok;
}

const CliCommand
    updateCheck("update-check",
                "update-check [--url URL]   ask the update service for a newer version",
                runUpdateCheck);
} // namespace
