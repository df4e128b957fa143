#pragma once

#include "machine/program.h"

namespace endbanner {

// Prints the framed end-of-run banner, makes its one serial call and ends with 0.
class EndBanner : public machine::Program {
  public:
    std::string_view name() const override { return "endbanner"; }
    std::vector<std::uint8_t> buildImage(machine::Platform& machine,
                                         std::uint16_t segment) override;
};

}  // namespace endbanner
