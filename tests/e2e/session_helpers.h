#pragma once

// Small helpers that several end-to-end suites share: a block exchanged with a simulator over
// a serial device, and the figures of ados --stats.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include "host/serial_device.h"

namespace testing_support {

// Sends `block` to the simulator and collects its reply, waiting a bounded time.
inline std::string exchange(host::SerialDevice& dev, const std::string& block) {
    for (char c : block) dev.send(static_cast<std::uint8_t>(c));
    std::string reply;
    for (int i = 0; i < 200 && reply.find('\r') == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        while (auto r = dev.receive()) reply += static_cast<char>(r->value);
    }
    return reply;
}

// "emulated S.SSS s, host S.SSS s, ..." from --stats.
inline std::pair<double, double> stats(const std::string& err) {
    std::smatch m;
    if (!std::regex_search(err, m, std::regex("emulated ([0-9.]+) s, host ([0-9.]+) s"))) {
        ADD_FAILURE() << "no --stats line in: " << err;
        return {0, 0};
    }
    return {std::stod(m[1]), std::stod(m[2])};
}

}  // namespace testing_support
