#include "ui/tick_log.h"

#include <algorithm>
#include <cstdio>
#include <utility>

TickLog::TickLog(std::string path, std::size_t capacity)
    : path_(std::move(path))
    , times_(capacity)
{
}

bool TickLog::Write() const
{
    if (count_ == 0)
        return true;
    std::FILE* out = std::fopen(path_.c_str(), "w");
    if (out == nullptr)
        return false;
    bool ok = true;
    for (std::size_t i = 0; i < count_ && ok; ++i)
        ok = std::fprintf(out, "%lld\n", static_cast<long long>(times_[i])) > 0;
    return std::fclose(out) == 0 && ok;
}

TickStalls::TickStalls(std::int64_t periodNs, std::int64_t thresholdNs, std::size_t capacity)
    : period_(periodNs)
    , threshold_(thresholdNs)
    , stalls_(capacity)
{
}

void TickStalls::Report(std::FILE* out) const
{
    const std::size_t kept = std::min(count_, stalls_.size());
    for (std::size_t i = 0; i < kept; ++i)
        std::fprintf(out, "aurelo: the window's thread stalled: a tick came %.1f ms late, %.3f s after the first\n",
                     static_cast<double>(stalls_[i].late) / 1e6, static_cast<double>(stalls_[i].at - first_) / 1e9);
    if (count_ > kept)
        std::fprintf(out, "aurelo: and %zu stalls more\n", count_ - kept);
}
