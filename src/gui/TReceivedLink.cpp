/*
 * A hidden rich-text label that, after a download, names the file and links its folder. Activating
 * the link opens the folder kept in FFolder, whatever the link's href says.
 */
#include "gui/TReceivedLink.h"

#include "base/HostServices.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

TReceivedLink::TReceivedLink(QWidget* parent) : QLabel(parent)
{
    setObjectName(u"lbReceived"_s);
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // A long folder must not widen the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    hide();
    connect(this, &QLabel::linkActivated, this, [this] { ExploreFolder(FFolder); });
}

void TReceivedLink::ShowFile(const QString& filePath)
{
    const QFileInfo info(filePath);
    FFolder = info.absolutePath();
    const QString shown = QDir::toNativeSeparators(FFolder);
    // Names are HTML-escaped, so a name holding '<' or '&' shows as typed and forms no markup.
    setText(u"File received OK: "_s + info.fileName().toHtmlEscaped() +
            u" in <a href=\"folder\">"_s + shown.toHtmlEscaped() + u"</a>"_s);
    setToolTip(QDir::toNativeSeparators(info.absoluteFilePath()));
    show();
}
