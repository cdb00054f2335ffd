#pragma once

// An emulated sysfs with devices and uevents for the real libudev (umockdev).
// The process must run preloaded: RunUnderUMockdev re-starts it through
// umockdev-wrapper when it is not.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <umockdev.h>
#include <unistd.h>
#include <vector>

class UMockTestbed
{
public:
    UMockTestbed() : FBed(umockdev_testbed_new()) {}
    ~UMockTestbed() { g_object_unref(FBed); }
    UMockTestbed(const UMockTestbed&) = delete;
    UMockTestbed& operator=(const UMockTestbed&) = delete;

    // Devices in the recording format (child first, "P:" starts each); every
    // device added raises its "add" uevent.
    bool add(const QString& description)
    {
        GError* error = nullptr;
        const bool ok =
            umockdev_testbed_add_from_string(FBed, description.toUtf8().constData(), &error);
        if (error) {
            std::fprintf(stderr, "umockdev: %s\n", error->message);
            g_error_free(error);
        }
        return ok;
    }
    void uevent(const QString& sysPath, const char* action)
    {
        umockdev_testbed_uevent(FBed, sysPath.toUtf8().constData(), action);
    }
    // "remove" uevents, children first, then the device leaves sysfs.
    void unplug(const QStringList& sysPathsChildFirst)
    {
        for (const QString& p : sysPathsChildFirst)
            uevent(p, "remove");
        if (!sysPathsChildFirst.isEmpty())
            umockdev_testbed_remove_device(FBed, sysPathsChildFirst.last().toUtf8().constData());
    }
    void clear() { umockdev_testbed_clear(FBed); }
    UMockdevTestbed* get() { return FBed; }

private:
    UMockdevTestbed* FBed;
};

// Sysfs paths of emulated devices start here.
inline QString SysPath(const QString& devPath)
{
    return QStringLiteral("/sys") + devPath;
}

// Re-starts this program through umockdev-wrapper unless it already runs
// preloaded; returns only in the preloaded process.
inline void RunUnderUMockdev(int argc, char** argv)
{
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload && std::strstr(preload, "libumockdev-preload"))
        return;
    std::vector<char*> args;
    static char wrapper[] = "umockdev-wrapper";
    args.push_back(wrapper);
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp(wrapper, args.data());
    std::perror("umockdev-wrapper");
    std::exit(2);
}
