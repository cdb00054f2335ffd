#pragma once

#include "base/IUpdateChecker.h"

// A checker that never finds a newer version (tests, start-up probes).
class TNoUpdateChecker : public IUpdateChecker
{
public:
    void CheckForNewer(std::function<void(const Answer&)> done) override { done({}); }
};
