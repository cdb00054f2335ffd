/*
 * Implements the player commands info, play, stop, next and vol, each of which sends one command
 * to the board over a CliLink on ctx.port. Each command builds a CliArgs, declares its options and
 * exit codes, and returns early with any code from Parse or NeedPositional before it opens the
 * port. play, stop, next and vol go through SendAndShow, which prints every reply line and turns
 * no answer into exit 3 and an ERROR line into exit 4. info instead waits for a +GCFG: line,
 * parses it with TGcfgReply and prints the fields as NAME=VALUE lines or as JSON.
 */
#include "base/Utils.h"
#include "cli/CliArgs.h"
#include "cli/CliCommand.h"
#include "cli/CliLink.h"
#include "player/DeviceCommands.h"
#include "player/TGcfgReply.h"

#include <QJsonObject>
#include <string>

using namespace Qt::StringLiterals;

namespace {
// Exit code for no reply at all within the wait.
constexpr int kNoReply = 3;
// Exit code when any reply line was exactly ERROR.
constexpr int kRefused = 4;

// The usage of a command that reports the board's answer in its exit code.
std::string WithExits(const char* usage)
{
    // Appends the exit-code note to a help line; play, stop, next and vol use it.
    return std::string(usage) +
           "\n                             exits 3 no answer, 4 the board answered ERROR";
}

// Sets volume even on failure; " 42 " gives 42 and true, while "300" gives 300 and false, and
// "abc" gives 0 and false.
bool ReadVolume(const QString& text, int& volume)
{
    bool ok = false;
    volume = text.trimmed().toInt(&ok);
    return ok && volume >= 0 && volume <= 255;
}

// Sends one command and prints whatever the board says back. The first reply
// may take a while (a file to open); the rest follow closely.
int SendAndShow(CliContext& ctx, const QString& command)
{
    CliLink link(ctx.port);
    if (!link.Open())
        return CliExit::PortFailed;
    link.Send(command);
    bool answered = false;
    bool refused = false;
    // show marks that an answer came, and returns false so that the 300 ms follow-up keeps
    // collecting lines.
    auto show = [&](const QByteArray& line) {
        const QString text = FromWire(line);
        Out(Printable(text));
        answered = true;
        // Sticky: replies "OK" and then "ERROR" still give refused, and the command exits 4.
        refused = refused || text.trimmed() == u"ERROR"_s;
        return false;
    };
    // The first wait is up to 2000 ms; this handler returns true after the first line it shows.
    link.Follow(2000, [&](const QByteArray& line) {
        show(line);
        return true;
    });
    // The short follow-up runs only after a first line came, to pick up the replies that follow
    // closely.
    if (answered)
        link.Follow(300, show);
    // No answer is checked before ERROR, so silence always gives code 3.
    if (!answered) {
        Err(u"no answer from the board to "_s + command);
        return kNoReply;
    }
    if (refused) {
        Err(u"the board answered ERROR to "_s + command);
        return kRefused;
    }
    return CliExit::Ok;
}

// The exit codes of a command that reports the board's answer.
void playerExits(CliArgs& args)
{
    // Every command that uses SendAndShow needs the port and documents exit codes 3 and 4.
    args.UsesPort();
    args.AddExit(kNoReply, u"no answer from the board"_s);
    args.AddExit(kRefused, u"the board answered ERROR"_s);
}

int runInfo(CliContext& ctx)
{
    CliArgs args(u"info"_s, u"[--json]"_s,
                 u"Prints the player's state: volume, fade, mute, playing and title, one "
                 u"NAME=VALUE a line."_s);
    args.UsesPort();
    args.AddJson();
    args.AddExit(kNoReply, u"no +GCFG: reply from the board"_s);
    if (const auto code = args.Parse(ctx))
        return *code;
    // info takes no positional arguments.
    if (const auto code = args.NeedPositional(0))
        return *code;
    CliLink link(ctx.port);
    if (!link.Open())
        return CliExit::PortFailed;
    link.Send(DeviceCmd::GetConfig());
    // Read as the player panel reads it: white space removed first.
    QString reply;
    // Whitespace is removed before the prefix test, so "+GCFG: 1, 2" is kept as "+GCFG:1,2"; the
    // handler returns true once a reply is held.
    link.Follow(2000, [&reply](const QByteArray& line) {
        const QString s = RemoveWhiteSpace(FromWire(line));
        if (s.left(6) == u"+GCFG:"_s)
            reply = s;
        return !reply.isEmpty();
    });
    if (reply.isEmpty()) {
        Err(u"no +GCFG: reply from the board"_s);
        return kNoReply;
    }
    // Only a reply that starts with +GCFG: reaches the parser.
    const TGcfgReply r = TGcfgReply::Parse(reply);
    if (args.IsSet(u"json"_s)) {
        OutJson(QJsonDocument(QJsonObject{{u"volume"_s, r.volume},
                                          {u"fade"_s, r.fadeField},
                                          {u"mute"_s, r.mute},
                                          {u"playing"_s, r.playing},
                                          {u"title"_s, r.title}}));
        return CliExit::Ok;
    }
    Out(u"volume="_s + QString::number(r.volume));
    Out(u"fade="_s + Printable(r.fadeField));
    // The flags print as 1 or 0 in the text form, and as JSON booleans with --json.
    Out(u"mute="_s + (r.mute ? u"1"_s : u"0"_s));
    Out(u"playing="_s + (r.playing ? u"1"_s : u"0"_s));
    Out(u"title="_s + Printable(r.title));
    return CliExit::Ok;
}

int runPlay(CliContext& ctx)
{
    CliArgs args(u"play"_s, u"FOLDER FILE [--vol N]"_s,
                 u"Plays a file of the SD card and prints the board's replies."_s);
    playerExits(args);
    // The default "110" is read through ReadVolume like a given value.
    args.Add(
        QCommandLineOption(u"vol"_s, u"The volume, 0 to 255 (default 110)."_s, u"N"_s, u"110"_s));
    args.AddPositional(u"FOLDER"_s, u"The file's folder; \"\" or / for the root."_s);
    args.AddPositional(u"FILE"_s, u"The file's name."_s);
    if (const auto code = args.Parse(ctx))
        return *code;
    int volume = 0;
    // The volume is checked before the positional count, so a bad --vol is reported first.
    if (!ReadVolume(args.Value(u"vol"_s), volume))
        return args.Fail(u"--vol needs a volume from 0 to 255"_s);
    if (const auto code = args.NeedPositional(2))
        return *code;
    const QStringList words = args.Positional();
    if (words.at(1).trimmed().isEmpty())
        return args.Fail(u"no file name"_s);
    // Folder slashes are normalised: "//music/" becomes "/music", while "", "/" or "//" become ""
    // for the root.
    QString folder = words.at(0).trimmed();
    while (folder.startsWith(u'/'))
        folder.remove(0, 1);
    while (folder.endsWith(u'/'))
        folder.chop(1);
    if (!folder.isEmpty())
        folder.prepend(u'/');
    QString refused;
    // An empty command means DeviceCmd::Play refused the name and put the reason in refused; the
    // board never hears of it.
    const QString command = DeviceCmd::Play(volume, folder, words.at(1).trimmed(), refused);
    if (command.isEmpty()) {
        Err(refused);
        return CliExit::Usage;
    }
    return SendAndShow(ctx, command);
}

int runNoArgs(CliContext& ctx, const QString& name, const QString& description,
              const QString& command)
{
    // Shared by stop and next: no options, no positionals, one fixed command.
    CliArgs args(name, QString(), description);
    playerExits(args);
    if (const auto code = args.Parse(ctx))
        return *code;
    if (const auto code = args.NeedPositional(0))
        return *code;
    return SendAndShow(ctx, command);
}

int runVol(CliContext& ctx)
{
    CliArgs args(u"vol"_s, u"N"_s, u"Sets the volume and prints the board's replies."_s);
    playerExits(args);
    args.AddPositional(u"N"_s, u"The volume, 0 to 255."_s);
    if (const auto code = args.Parse(ctx))
        return *code;
    if (const auto code = args.NeedPositional(1))
        return *code;
    int volume = 0;
    // NeedPositional(1) has already made sure there is a first positional.
    if (!ReadVolume(args.Positional().first(), volume))
        return args.Fail(u"the volume goes from 0 to 255"_s);
    return SendAndShow(ctx, DeviceCmd::Volume(volume));
}

const CliCommand info("info",
                      "info [--json]              the player's state: volume, fade, mute, "
                      "playing, title",
                      runInfo);
const CliCommand play("play",
                      WithExits("play FOLDER FILE [--vol N] play a file (FOLDER \"\" for the "
                                "root; volume 110 unless given)")
                          .c_str(),
                      runPlay);
// The lambda adapts runNoArgs to the single-argument handler that CliCommand takes.
const CliCommand stop("stop", WithExits("stop                       stop playing").c_str(),
                      [](CliContext& c) {
                          return runNoArgs(c, u"stop"_s, u"Stops playing."_s, DeviceCmd::PlayOff());
                      });
const CliCommand next("next", WithExits("next                       play the next file").c_str(),
                      [](CliContext& c) {
                          return runNoArgs(c, u"next"_s, u"Plays the next file."_s,
                                           DeviceCmd::Next());
                      });
const CliCommand vol("vol", WithExits("vol N                      set the volume (0..255)").c_str(),
                     runVol);
} // namespace
