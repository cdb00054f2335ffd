#include "serial/PortPath.h"

#include <QDir>

QString ResolvePortPath(const QString& port)
{
    QString trimmed = port.trimmed();
    // Without a separator the serial layer looks in /dev, which is what a bare
    // name means.
    if (!trimmed.contains(u'/') || QDir::isAbsolutePath(trimmed))
        return trimmed;
    return QDir::cleanPath(QDir::current().absoluteFilePath(trimmed));
}
