#pragma once

// Small helpers that several end-to-end suites share: a block exchanged with a simulator over
// a serial device, and the figures of ados --stats.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "host/serial_device.h"

namespace testing_support {

// The serial device at `path` opened as the PC's end, on `time`; null, the reason told as a
// failure, if it cannot be.
inline std::unique_ptr<host::SerialDevice> openLine(const std::string& path,
                                                    const devices::TimeSource& time) {
    auto opened = host::SerialDevice::open(path, time, {});
    if (auto* error = std::get_if<std::string>(&opened)) {
        ADD_FAILURE() << *error;
        return nullptr;
    }
    return std::move(std::get<0>(opened));
}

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
