#pragma once

// A plotter simulator at the far end of a line whose near end the test drives as the PC does,
// on a clock the test moves by hand.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/serial_line.h"
#include "plotter/simulator.h"

namespace plotter::testing {

struct FakeClock : devices::TimeSource {
    devices::Nanos t = 0;
    devices::Nanos read() const override { return t; }
};

inline constexpr devices::Nanos kChar = 3'750'000;  // 7N1 at 2400 baud
inline constexpr devices::Nanos kLater = 60'000'000'000;

class OnTheLine : public ::testing::Test {
  protected:
    // A fresh plotter set by `keyValues` in place of the last; `prepare` sees it before it is
    // attached to the line.
    void plugIn(const std::vector<const char*>& keyValues,
                const std::function<void(Simulator&)>& prepare = {}) {
        Settings s;
        for (const char* kv : keyValues) {
            auto error = s.apply(kv);
            ASSERT_EQ(error, std::nullopt) << kv << ": " << *error;
        }
        line.detach();
        sim.reset();
        sim.emplace(line.end(devices::SerialLine::Side::b), s);
        if (prepare) prepare(*sim);
        line.attach(devices::SerialLine::Side::b, *sim);
    }
    void send(std::string_view wire) {
        for (char c : wire) pc.send(static_cast<std::uint8_t>(c));
    }
    // Everything the plotter has sent by a minute from now.
    std::string replies() {
        clock.t += kLater;
        std::string got;
        while (auto r = pc.receive()) got += static_cast<char>(r->value);
        return got;
    }
    std::string exchange(std::string_view wire) {
        send(wire);
        return replies();
    }

    FakeClock clock;
    devices::SerialLine line{clock};
    devices::SerialLine::End& pc = line.end(devices::SerialLine::Side::a);
    std::optional<Simulator> sim;
};

}  // namespace plotter::testing
