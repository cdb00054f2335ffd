/*
 * A read-only terminal log that queues added lines and writes them to the document in timed
 * frames. AddLine only counts and queues, writing to the log file at once; Flush, run by the
 * single-shot frame timer at most once per FrameMs, inserts queued runs in each direction's
 * colour, drops the oldest lines beyond FCount and scrolls when asked. FCount is the number of
 * lines the log should hold and FDocLines the number of blocks the document holds; CutTo lowers
 * FCount to keep a limit.
 */
#include "gui/TTerminalLog.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>

using namespace Qt::StringLiterals;

namespace {
// Line ends the document turns into a new block when text is inserted; CR LF
// is one of them.
int Separators(const QString& text)
{
    int n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A CR that is followed by LF is not counted, since the LF counts for the pair: "a\r\nb"
        // and "a\nb" both give one.
        const bool loneCr = c == u'\r' && (i + 1 >= text.size() || text.at(i + 1) != u'\n');
        if (c == u'\n' || c == QChar::ParagraphSeparator || loneCr)
            ++n;
    }
    return n;
}

// Joins lines without letting a CR at the end of one and the joint form one
// CR LF line end.
const QChar kJoint = QChar::ParagraphSeparator;
} // namespace

TTerminalLog::TTerminalLog(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setUndoRedoEnabled(false);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::black);
    p.setColor(QPalette::Text, ReceivedColor);
    setPalette(p);
    FFrame.setSingleShot(true);
    connect(&FFrame, &QTimer::timeout, this, [this] { Flush(); });
}

TTerminalLog::~TTerminalLog() = default;

int TTerminalLog::AddLine(const QString& text, Direction direction)
{
    // The result includes this line: with 10 lines held, adding "a\nb" returns 12.
    FCount += 1 + Separators(text);
    if (FTimestamps || FLogFile) {
        const QDateTime now = QDateTime::currentDateTime();
        // The file gets the text without the on-screen time prefix, stamped with the same moment.
        if (FLogFile)
            FLogFile->Write(now, direction == Direction::Sent, text);
        if (FTimestamps) {
            FPending.append({TTerminalLogFile::TimeText(now) + u' ' + text, direction});
            Schedule();
            return FCount;
        }
    }
    FPending.append({text, direction});
    Schedule();
    return FCount;
}

void TTerminalLog::SetLogFolder(const QString& folder)
{
    // The same folder keeps the open log file, a new folder starts a new one, and an empty folder
    // stops logging.
    if (folder.isEmpty())
        FLogFile.reset();
    else if (!FLogFile || FLogFile->Folder() != folder)
        FLogFile = std::make_unique<TTerminalLogFile>(folder);
}

QString TTerminalLog::LogFileError() const
{
    return FLogFile ? FLogFile->ErrorText() : QString();
}

QString TTerminalLog::HexBinText(const QByteArray& packet)
{
    // At most 30 bytes are shown as upper-case hex pairs separated by spaces, such as "BIN [ 0A FF
    // ]"; longer packets end in "...".
    QString text =
        u"BIN [ "_s + QString::fromLatin1(packet.left(30).toHex(' ').toUpper()) + u" ]"_s;
    if (packet.size() > 30)
        text += u"..."_s;
    return text;
}

void TTerminalLog::CutTo(int maxLines)
{
    if (FCount <= maxLines)
        return;
    // This only lowers the count; the document is trimmed at the next flush, and a negative limit
    // acts as zero.
    FCount = std::max(maxLines, 0);
    Schedule();
}

void TTerminalLog::ScrollToEnd()
{
    FScrollPending = true;
    Schedule();
}

void TTerminalLog::Clear()
{
    FFrame.stop();
    FPending.clear();
    FScrollPending = false;
    FCount = 0;
    FDocLines = 0;
    clear();
}

void TTerminalLog::Schedule()
{
    if (FFrame.isActive())
        return;
    // The frame runs at once when the last flush was FrameMs or more ago, or never happened, else
    // after the rest of that interval: with a FrameMs of 50 and a flush 20 ms ago, it waits 30 ms.
    const qint64 since = FLastFlush.isValid() ? FLastFlush.elapsed() : FrameMs;
    FFrame.start(int(std::max<qint64>(0, FrameMs - since)));
}

void TTerminalLog::Flush()
{
    FFrame.stop();
    FLastFlush.start();
    QTextDocument* doc = document();
    if (!FPending.isEmpty()) {
        int total = FDocLines;
        for (const Entry& e : std::as_const(FPending))
            total += 1 + Separators(e.text);
        // The number of the oldest lines beyond the target count once all queued lines are added.
        int surplus = total - FCount;
        // Lines the limit removes anyway never enter the document.
        qsizetype first = 0;
        // When the surplus covers all the document holds, the document is cleared and whole queued
        // entries are dropped from the front while they fit in what is left. With 3 lines held,
        // five one-line entries queued and FCount 4, the document is cleared, the first entry is
        // dropped and four are inserted.
        if (surplus >= FDocLines) {
            surplus -= FDocLines;
            if (FDocLines > 0)
                doc->clear();
            FDocLines = 0;
            while (first < FPending.size()) {
                const int blocks = 1 + Separators(FPending.at(first).text);
                if (blocks > surplus)
                    break;
                surplus -= blocks;
                ++first;
            }
        }
        QTextCursor c(doc);
        c.movePosition(QTextCursor::End);
        // One insertion per run of lines of one direction, in its colour.
        qsizetype i = first;
        while (i < FPending.size()) {
            const Direction d = FPending.at(i).direction;
            QString text;
            if (FDocLines > 0)
                text = kJoint; // a new line after the last one held
            for (; i < FPending.size() && FPending.at(i).direction == d; ++i) {
                text += FPending.at(i).text;
                // Entries of the same run are joined; the run's last entry gets no joint, so the
                // next run starts its own.
                if (i + 1 < FPending.size() && FPending.at(i + 1).direction == d)
                    text += kJoint;
                FDocLines += 1 + Separators(FPending.at(i).text);
            }
            QTextCharFormat format;
            format.setForeground(d == Direction::Sent ? SentColor : ReceivedColor);
            c.insertText(text, format);
        }
        FPending.clear();
    }
    // Lines still beyond FCount, such as those left by CutTo, are cut from the start of the
    // document.
    const int extra = FDocLines - FCount;
    if (extra > 0) {
        // A target of zero clears the document instead of selecting every block.
        if (FCount == 0) {
            doc->clear();
        } else {
            // One edit for all surplus lines: the layout is updated once.
            QTextCursor c(doc);
            c.movePosition(QTextCursor::Start);
            // Moving forward extra blocks from the start selects the oldest lines together with
            // their line ends.
            c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, extra);
            c.removeSelectedText();
        }
        FDocLines = FCount;
    }
    if (FScrollPending) {
        FScrollPending = false;
        // The cursor goes to the start of the last block and is shown; the horizontal bar returns
        // to the left edge, since lines do not wrap.
        setTextCursor(QTextCursor(doc->lastBlock()));
        ensureCursorVisible();
        horizontalScrollBar()->setValue(0);
    }
}
