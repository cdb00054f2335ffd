#pragma once

#include "base/TTerminalLogFile.h"

#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QPlainTextEdit>
#include <QTimer>
#include <memory>

// The terminal's log: one line per event, appended at the end; the owner
// applies the line limit when it chooses (only after received data).
//
// The count and the limit follow every call at once; the text reaches the
// document in frames (the first change after a quiet spell on the next pass of
// the event loop, then at most every FrameMs), so a stream of thousands of
// lines a second costs a few document edits and paints, not one per line.
class TTerminalLog : public QPlainTextEdit
{
    Q_OBJECT
public:
    static constexpr int FrameMs = 40;

    enum class Direction
    {
        Received,
        Sent
    };
    static inline const QColor ReceivedColor{0, 255, 0};
    static inline const QColor SentColor{255, 200, 0};

    explicit TTerminalLog(QWidget* parent = nullptr);
    ~TTerminalLog() override;

    // Adds `text` as a new line and returns the number of lines now held.
    // A CR or LF inside the text starts a further line, as in the document.
    // Sent and received lines differ in colour only, unless timestamps are on.
    int AddLine(const QString& text, Direction direction = Direction::Received);
    // Lines held; an empty log holds none.
    int LineCount() const { return FCount; }
    // Deletes lines from the top while more than `maxLines` are held.
    void CutTo(int maxLines);
    // Shows the last line.
    void ScrollToEnd();
    void Clear();

    // Brings the document up to date now.
    void Flush();

    // Lines added from now on start with the time ("03:01:32.123 ").
    void SetTimestamps(bool on) { FTimestamps = on; }
    bool Timestamps() const { return FTimestamps; }

    // Appends every line added from now on to a file of the day in `folder`
    // (see TTerminalLogFile); an empty folder stops it.
    void SetLogFolder(const QString& folder);
    // The reason the log file could not be written, empty while it can.
    QString LogFileError() const;

    // The "BIN [ … ]" form of a packet with its first 30 bytes in hex.
    static QString HexBinText(const QByteArray& packet);

private:
    struct Entry
    {
        QString text;
        Direction direction;
    };
    void Schedule();

    int FCount = 0;
    int FDocLines = 0; // lines in the document
    QList<Entry> FPending;
    bool FTimestamps = false;
    std::unique_ptr<TTerminalLogFile> FLogFile;
    bool FScrollPending = false;
    QTimer FFrame;
    QElapsedTimer FLastFlush;
};
