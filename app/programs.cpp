#include "app/programs.h"

#include <cassert>
#include <functional>
#include <map>

#include "endbanner/endbanner.h"
#include "int14drv/int14drv.h"
#include "plottest/plottest.h"

namespace app {

namespace {

using ProgramFactory = std::function<std::unique_ptr<machine::Program>()>;

const std::map<std::string, ProgramFactory>& programTable() {
    static const std::map<std::string, ProgramFactory> table = {
        {"endbanner", [] { return std::make_unique<endbanner::EndBanner>(); }},
        {"int14drv", [] { return std::make_unique<int14drv::Int14Drv>(); }},
        {"plottest", [] { return std::make_unique<plottest::Plottest>(); }},
    };
    return table;
}

}  // namespace

const std::vector<std::string>& programNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const auto& [name, _] : programTable()) all.push_back(name);
        return all;
    }();
    return names;
}

std::unique_ptr<machine::Program> makeProgram(const std::string& name) {
    const auto found = programTable().find(name);
    assert(found != programTable().end() && "a program of the kit");
    return found->second();
}

}  // namespace app
