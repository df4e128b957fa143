#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "machine/program.h"
#include "machine/regs.h"

namespace monitor {

// The test monitor: loads the plottest image at a paragraph of its own, reads its header and
// far-calls it on the operator's single-key commands, serving INT 80h (keys) and INT 82h
// (counted messages) from the same console; INT 80h's keys are the platform's keyWaiting and
// readKey. Ends with 1 when a run returned 0102h, else 0.
class Monitor : public machine::Program {
  public:
    explicit Monitor(std::unique_ptr<machine::Program> test);
    ~Monitor() override;

    std::string_view name() const override { return "monitor"; }
    std::vector<std::uint8_t> buildImage(machine::Platform& platform,
                                         std::uint16_t segment) override;

    // The paragraph where the test's image lies, once loaded.
    std::uint16_t testSegment() const { return testSeg_; }

  private:
    void session();
    void greet();
    // The next command key, echoed.
    std::uint8_t echoedCommand();
    // Carries out one command; false once it ended the monitor.
    bool obey(std::uint8_t key);
    void setUp(bool atZero);
    void runChosenSubtest();
    void loadTest();
    void print(const std::string& text);
    // A command key for the monitor itself.
    std::uint8_t command();
    void keyService(machine::Regs& r);
    void messageService(machine::Regs& r);
    // One far call into the test, followed by the line of returned registers.
    machine::Regs call(std::uint16_t offset, std::uint16_t ax, bool probe);
    void runAt(std::uint16_t entry);
    void showDirectory();
    bool jumpRewritten() const;

    std::unique_ptr<machine::Program> test_;
    machine::Platform* platform_ = nullptr;
    std::uint16_t segment_ = 0;
    std::uint16_t testSeg_ = 0;
    std::uint16_t buffer_ = 0;                // where texts are put for DOS to write
    std::uint64_t printed_ = 0;               // INT 82h calls served
    std::optional<std::uint16_t> setupWord_;  // BX of the last set-up
    bool failedRun_ = false;
};

}  // namespace monitor
