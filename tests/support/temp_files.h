#pragma once

// Files of a test's own: a fresh folder removed with what it holds, and whole files read and
// written, so that builds testing side by side never share a name.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace testing_support {

class TempDir {
  public:
    // `stem` names the folder for whoever finds it left after a crash.
    explicit TempDir(const std::string& stem) {
        std::string t = testing::TempDir() + stem + "-XXXXXX";
        path = ::mkdtemp(t.data()) ? t : "";
        EXPECT_FALSE(path.empty()) << "no temporary folder for " << stem;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string operator/(const std::string& name) const { return path + "/" + name; }
    // Every name in the folder, sorted: shows what a program left behind.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(path))
            out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string path;
};

// The whole file; empty if it cannot be read.
inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void put(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

}  // namespace testing_support
