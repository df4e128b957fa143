#pragma once

#include <cstdint>
#include <string_view>

#include "plottest/control.h"
#include "plottest/scripts.h"

namespace plottest {

// Result codes of the device link.
namespace result {
inline constexpr std::uint8_t replyRead = 0;
inline constexpr std::uint8_t outputError = 5;
inline constexpr std::uint8_t inputError = 6;
inline constexpr std::uint8_t mismatch = 7;
}  // namespace result

// Empty receives of each reply position before the plotter counts as silent.
inline constexpr std::uint16_t kReplyAttempts = 150;

// The device link: command blocks out, status replies in, through the serial service on the
// channel of the line parameters. Failures are reported and counted where they are found.
class DeviceLink {
  public:
    explicit DeviceLink(TestControl& control) : t_(control) {}

    std::uint8_t sendBlock(Block block);
    std::uint8_t sendEmptyBlock() { return sendBlock(Block::emptyBlock); }
    void awaitTransmitReady();
    // Reads the reply into replyBuffer; does not return when the plotter stays silent.
    std::uint8_t receiveReply();
    std::uint8_t checkReply();

    // The ready check with which subtests 4 to D open: true when the plotter is ready.
    bool readyCheck();

    // The two checksum digits of a stored block, tens in the high byte (public for tests).
    static std::uint16_t trailer(std::string_view stored, bool sevenBit, bool raiseTens);

  private:
    machine::Regs serial(std::uint8_t function, std::uint8_t al = 0);
    // Reads away what arrived outside any reception, a few characters at most.
    void discardStale();
    bool sendByte(std::uint8_t value);  // false after a reported output error
    void lineErrorReport(Slot statusSlot, std::uint8_t status);
    [[noreturn]] void noAnswer();

    TestControl& t_;
};

}  // namespace plottest
