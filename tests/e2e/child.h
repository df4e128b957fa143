#pragma once

// A program started in the background with its keys on a pipe, for the end-to-end tests.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

inline std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A program with its keys on a pipe and its output in files, so a test can watch it run, end
// its input when it chooses, and never wait for it without limit.
class Child {
  public:
    Child(const std::string& path, const std::vector<std::string>& args, const std::string& keys,
          bool endInput = true) {
        static int serial = 0;
        const std::string stem = testing::TempDir() + "kit-serial-" + std::to_string(::getpid()) +
                                 "-" + std::to_string(serial++);
        out_ = stem + ".out";
        err_ = stem + ".err";
        // A child that ended early must not take the test down with SIGPIPE, and no other
        // child may inherit the keys' pipe and keep it open.
        ::signal(SIGPIPE, SIG_IGN);
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || e < 0) ::_exit(127);
            ::dup2(in[0], 0);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::close(in[0]);
            ::close(in[1]);
            std::vector<char*> argv{const_cast<char*>(path.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(path.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        input_ = in[1];
        if (!keys.empty() && ::write(input_, keys.data(), keys.size()) < 0) std::abort();
        if (endInput) endKeys();
    }
    ~Child() {
        endKeys();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::remove(out_.c_str());
        std::remove(err_.c_str());
    }

    void type(const std::string& keys) {
        if (::write(input_, keys.data(), keys.size()) < 0) ADD_FAILURE() << "keys not written";
    }
    void endKeys() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    void signal(int sig) const {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }
    // Waits at most `ms` for `needle` on standard output.
    bool awaitOutput(const std::string& needle, int ms) const {
        for (int waited = 0; waited < ms; waited += 10) {
            if (out().find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The exit status, waiting at most `ms`; -1 if it still runs.
    int wait(int ms) {
        for (int waited = 0; pid_ > 0 && waited <= ms; waited += 10) {
            int ws = 0;
            if (::waitpid(pid_, &ws, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

  private:
    int pid_ = -1;
    int input_ = -1;
    int status_ = -1;
    std::string out_, err_;
};

}  // namespace testing_support
