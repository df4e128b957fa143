// The subtest guide: README and both manual pages read every message of plottest in English,
// each quoted as the image holds it, and say what each of the fourteen subtests is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "plottest/texts.h"

namespace {

std::string sourceFile(const std::string& path) {
    std::ifstream f(std::string(KIT_SOURCE_DIR) + "/" + path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The message's first line that is not blank, without the spaces around it.
std::string firstLine(std::u8string_view text) {
    std::string s(reinterpret_cast<const char*>(text.data()), text.size());
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = s.find_first_of("\r\n", at);
        std::string line = s.substr(at, end - at);
        const auto b = line.find_first_not_of(' ');
        if (b != std::string::npos) return line.substr(b, line.find_last_not_of(' ') - b + 1);
        if (end == std::string::npos) return {};
        at = end + 1;
    }
}

std::string roff(std::string s) {
    for (std::size_t at = 0; (at = s.find('-', at)) != std::string::npos; at += 2)
        s.insert(at, "\\");
    return s;
}

TEST(Guide, EveryMessageOfTheImageHasItsGlossaryEntry) {
    const std::string readme = sourceFile("README.md");
    const std::string ados = sourceFile("app/ados.h2m");
    const std::string sim = sourceFile("app/pa1175sim.h2m");
    ASSERT_FALSE(readme.empty());
    for (std::size_t i = 0; i < plottest::kTextSource.size(); ++i) {
        const std::string line = firstLine(plottest::kTextSource[i]);
        SCOPED_TRACE(line);
        ASSERT_FALSE(line.empty());
        EXPECT_THAT(readme, testing::HasSubstr("| `" + line + "` | "));
        EXPECT_THAT(ados, testing::HasSubstr(".TP\n" + roff(line) + "\n"));
        EXPECT_THAT(sim, testing::HasSubstr(".TP\n" + roff(line) + "\n"));
    }
    // The fourteen subtests, 1 to E, each a row with its title.
    for (const char* key : {"1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", "C", "D", "E"})
        EXPECT_THAT(readme, testing::HasSubstr(std::string("\n| ") + key + " `")) << key;
    // And the guide is as its script writes it.
    EXPECT_EQ(
        std::system(
            ("python3 " + std::string(KIT_SOURCE_DIR) + "/tools/subtest_guide.py --check").c_str()),
        0);
}

}  // namespace
