#include "ui/tick_log.h"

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
