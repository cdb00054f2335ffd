#pragma once

#include <QLabel>

// Where the last complete download went: the file's name and its folder as a
// link that opens the folder. Hidden until a file has been received.
class TReceivedLink : public QLabel
{
    Q_OBJECT
public:
    explicit TReceivedLink(QWidget* parent = nullptr);

    void ShowFile(const QString& filePath);
    QString Folder() const { return FFolder; }

private:
    QString FFolder;
};
