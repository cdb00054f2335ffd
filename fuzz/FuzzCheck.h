#pragma once

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>

// A broken invariant aborts, so libFuzzer keeps the input as a crash and
// prints the stack.
inline void FuzzCheck(bool ok, const char* what, const QString& detail = QString())
{
    if (ok)
        return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    if (!detail.isEmpty())
        std::fprintf(stderr, "  %s\n", detail.toLocal8Bit().constData());
    std::abort();
}

// The fuzzer's bytes as a QByteArray (a copy: the fuzzer's buffer is read-only).
inline QByteArray FuzzBytes(const unsigned char* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}
