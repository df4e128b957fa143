#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Standard input, output and error of this process swapped for files while a session runs
// in it: the keys are read from `keys`, the screen and our lines go to files kept here.
class Redirected {
  public:
    explicit Redirected(const std::string& keys) {
        // Each test has files of its own, so tests may run side by side.
        const std::string dir =
            ::testing::TempDir() + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        in_ = dir + "session_test_in";
        out_ = dir + "session_test_out";
        err_ = dir + "session_test_err";
        std::ofstream(in_, std::ios::binary) << keys;
        std::fflush(nullptr);
        swap(0, in_, O_RDONLY);
        swap(1, out_, O_WRONLY | O_CREAT | O_TRUNC);
        swap(2, err_, O_WRONLY | O_CREAT | O_TRUNC);
    }
    ~Redirected() { restore(); }
    void restore() {
        std::fflush(nullptr);
        for (auto& [fd, saved] : saved_) {
            ::dup2(saved, fd);
            ::close(saved);
        }
        saved_.clear();
    }
    std::string out() const { return read(out_); }
    std::string err() const { return read(err_); }

  private:
    void swap(int fd, const std::string& path, int flags) {
        const int file = ::open(path.c_str(), flags, 0600);
        ASSERT_GE(file, 0);
        saved_.emplace_back(fd, ::dup(fd));
        ::dup2(file, fd);
        ::close(file);
    }
    static std::string read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
    std::string in_, out_, err_;
    std::vector<std::pair<int, int>> saved_;
};

}  // namespace testing_support
