#pragma once

#include <memory>

#include "machine/program.h"
#include "plottest/control.h"
#include "plottest/image.h"

namespace plottest {

// The PA1175 test program. Its image is built from the layout table and carries every
// variable; the routines behind its traps are those of TestControl.
class Plottest : public machine::Program {
  public:
    // The program with its fourteen subtests.
    Plottest();

    std::string_view name() const override { return "plottest"; }
    std::vector<std::uint8_t> buildImage(machine::Platform& machine,
                                         std::uint16_t segment) override;

    // Subtest bodies plug in here, before or after the image is built.
    void setSubtestBody(int k, TestControl::SubtestBody body);
    // Told of the run as it goes (see RunObserver); before or after the image is built.
    void setObserver(RunObserver* observer);

    const ImageLayout& layout() const { return layout_; }
    // The test control of the built image; only after buildImage.
    TestControl& control();

  private:
    ImageLayout layout_;
    std::unique_ptr<TestControl> control_;
    std::array<TestControl::SubtestBody, 14> pending_;
    RunObserver* observer_ = nullptr;
};

}  // namespace plottest
