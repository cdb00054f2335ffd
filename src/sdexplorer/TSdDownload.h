#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <memory>

// One file read from the SD card: the "+FREAD:" header, the raw packets that
// follow and the end of the transfer. The bytes go into NAME.part inside the
// receive folder, which becomes NAME only when every byte has arrived, so an
// incomplete file never passes for (or replaces) a complete one. Neither name
// is ever written through: a link standing there is refused or replaced.
// Bytes that follow the file's end in a packet are the board's next replies
// and are handed back to the caller. Plain class: the reply handler and the command line drive
// it alike; it reports through its state and never throws.
class TSdDownload
{
public:
    enum class THeader
    {
        BadSize,  // size not a positive number: no download, the line is dropped
        NoTarget, // no file name or no receive folder: the line is an ordinary one
        Refused,  // unsafe file name: no download (see Message())
        Failed,   // the file cannot be created (see Message())
        Started,
        // A resumed read whose header does not announce exactly the missing
        // bytes: nothing is appended. While Receiving(), the transfer's bytes
        // are counted and dropped until it is stopped.
        Restart
    };

    TSdDownload();
    ~TSdDownload();
    TSdDownload(const TSdDownload&) = delete;
    TSdDownload& operator=(const TSdDownload&) = delete;

    // The file name a read command asks for: upper-cased, folders removed.
    static QString FileNameFromCommand(const QString& command);
    // A name that stays inside the receive folder when joined to it.
    static bool SafeFileName(const QString& name);
    // The receive folder joined with a name.
    static QString JoinPath(const QString& folder, const QString& name);
    static QString PartSuffix() { return QStringLiteral(".part"); }

    // Every command that goes out: a stop command ends the running download on
    // the next data, a read command names the file the next header starts (a
    // running download keeps its own file).
    void CommandSent(const QString& command);
    // The next read command of `fileName` from `offset` resumes NAME.part,
    // which holds that many bytes of a file listed as `total` bytes long.
    // Any other read command cancels the plan.
    void PlanResume(const QString& fileName, qint64 offset, qint64 total);
    // The length of NAME.part when it is a plain file that may be appended
    // to, else -1.
    static qint64 ResumableLength(const QString& partPath);
    // Ends the running download on the next data (as the stop command does).
    void RequestStop() { FFinished = true; }

    // A line holding "+FREAD:" while no download runs.
    THeader Header(const QString& S);

    // A packet while receiving. D keeps the bytes that belong to the file (as
    // the terminal shows them: control bytes replaced once the data is non-text);
    // bytes after the file's end are moved to `after`.
    void Data(QByteArray& D, QByteArray& after);

    // The end step, once Finished(): closes the file and renames a complete one.
    // True when the file is complete under its name.
    bool End();

    // Closing the program: closes an open file, keeping it as NAME.part.
    void Abandon();

    // Bytes that followed a file's end, cut into the lines the link would give.
    static QList<QByteArray> ReplyLines(const QByteArray& bytes);

    // "BIN [ " form of a packet, for the terminal.
    static QString BinText(const QByteArray& D);

    QString ReceiveFolder;

    bool Receiving() const { return FReceiving; }
    bool Finished() const { return FFinished; }
    bool Petit() const { return FPetit; }
    bool NonText() const { return FNonText; }
    bool Failed() const { return FFailed; }
    bool Complete() const { return FComplete; }
    qint64 Expected() const { return FExpected; }
    qint64 ReceivedCount() const { return FReceived; }
    // Bytes of the file already in NAME.part when this download began.
    qint64 ResumedFrom() const { return FBase; }
    // Bytes of the file held so far, a resumed part's included.
    qint64 FileBytes() const { return FBase + FReceived; }
    // The transfer is being dropped (a resume the board did not match).
    bool Discarding() const { return FDiscard; }
    // The file being received (or last received).
    QString FileName() const { return FActiveName; }
    // The text after the header's mode field (the size digits).
    QString SizeText() const { return FSizeText; }
    // The final path of the file, and the path it is received into.
    QString FilePath() const { return FActivePath; }
    QString PartPath() const { return FilePath() + PartSuffix(); }
    // The latest result text for the status bar (empty while nothing to say).
    QString Message() const { return FMessage; }
    int Percent() const;

private:
    // Creates NAME.part afresh without following a link; null with the reason
    // when something that is not a regular file stands at that name.
    static std::unique_ptr<QFile> OpenPart(const QString& path, QString& why);
    // Opens NAME.part for appending when it is still the plain, singly linked
    // file of `length` bytes the resume was planned on.
    static std::unique_ptr<QFile> AppendPart(const QString& path, qint64 length);
    static std::unique_ptr<QFile> WrapFd(const QString& path, int fd, QString& why);
    bool WriteOut(const char* data, qsizetype size);
    bool FlushBuffer();
    void Fail(const QString& text);
    void Reset();

    std::unique_ptr<QFile> FFile;
    QByteArray FBuffer;
    QString FFileName; // named by the last read command, for the next header
    QString FActiveName;
    QString FActivePath;
    QString FSizeText;
    QString FMessage;
    qint64 FExpected = 0;
    qint64 FReceived = 0;
    qint64 FBase = 0;
    struct TResume
    {
        QString name;
        qint64 offset = 0;
        qint64 total = 0;
        bool armed = false; // its read command went out
    } FResume;
    bool FReceiving = false;
    bool FWrite = false;
    bool FFinished = false;
    bool FPetit = false;
    bool FNonText = false;
    bool FFailed = false;
    bool FComplete = false;
    bool FFirstPacket = false;
    bool FDiscard = false;
};
