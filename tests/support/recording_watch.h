#pragma once
// Devices that come and go, for tests: the test sets which devices are there
// and announces a change; the recorder's list follows, with a wanted device
// that is not there kept at its end, failing to open.
#include "engine/device_watch.h"
#include "support/recording_output.h"

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

class RecordingWatch final : public DeviceWatch {
public:
    explicit RecordingWatch(RecordingMidiOutput& rec, std::vector<std::string> there)
        : rec_(rec)
        , there_(std::move(there))
    {
        if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0)
            fds_[0] = fds_[1] = -1;
        Rebuild();
    }
    ~RecordingWatch() override
    {
        for (int fd : fds_)
            if (fd >= 0)
                close(fd);
    }

    // The devices there from now on; the watch's descriptor becomes readable.
    void Set(std::vector<std::string> there)
    {
        there_ = std::move(there);
        const char c = 1;
        [[maybe_unused]] const ssize_t n = write(fds_[1], &c, 1);
    }
    int refreshes = 0;

    int ChangeFd() override { return fds_[0]; }
    bool Refresh() override
    {
        ++refreshes;
        char buf[64];
        while (read(fds_[0], buf, sizeof buf) > 0) { }
        const std::vector<std::string> before = rec_.names;
        const std::size_t wasThere = there_before_;
        Rebuild();
        return before != rec_.names || wasThere != there_.size();
    }
    void Want(const std::string& name) override
    {
        wanted_ = name;
        Rebuild();
    }
    bool Present(int index) override { return index >= 0 && index < static_cast<int>(there_.size()); }

private:
    void Rebuild()
    {
        there_before_ = there_.size();
        rec_.names = there_;
        rec_.failing.clear();
        if (!wanted_.empty() && std::find(there_.begin(), there_.end(), wanted_) == there_.end()) {
            rec_.failing.push_back(static_cast<int>(rec_.names.size()));
            rec_.names.push_back(wanted_);
        }
    }

    RecordingMidiOutput& rec_;
    std::vector<std::string> there_;
    std::string wanted_;
    std::size_t there_before_ = 0;
    int fds_[2] = {-1, -1};
};
