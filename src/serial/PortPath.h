#pragma once

#include <QString>

// A port given as a relative path ("dev/ttyX", "./link") is taken from the
// current folder; a bare name ("ttyUSB0") and an absolute path stay as they are.
QString ResolvePortPath(const QString& port);
