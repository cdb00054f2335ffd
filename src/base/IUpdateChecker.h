#pragma once

#include <QString>
#include <functional>
#include <memory>

class TUpdateInfo;

// Asks whether a newer version of the program exists.
class IUpdateChecker
{
public:
    struct Answer
    {
        bool newer = false;
        QString version; // the newer version's text, when there is one
        // What the update wizard needs, when the checker knows it.
        std::shared_ptr<const TUpdateInfo> info;
    };

    virtual ~IUpdateChecker() = default;
    // Asks once per run, on the main thread. `done` runs on the main thread exactly
    // once, possibly before this returns; never after the checker is destroyed.
    virtual void CheckForNewer(std::function<void(const Answer&)> done) = 0;
};
