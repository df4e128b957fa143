#pragma once

// A program run with a new pty as its terminal, so that a test types as a person does and
// reads exact bytes: its standard output and error either on the terminal too (the screen,
// read from the pty) or in files of their own. Bounded waits throughout.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/run_binary.h"
#include "tests/support/pty.h"
#include "tests/support/temp_files.h"

namespace testing_support {

// How a program is put on its terminal.
struct TerminalSetup {
    // The screen on the pty (read with awaitEnd), or standard output and error in files
    // (read with out(), err(), awaitOut(), awaitErr()).
    bool screenOnTerminal = false;
    // The child's whole locale, when given: LC_ALL and LC_CTYPE unset, LANG this.
    std::string lang;
    std::string term;  // TERM, when given
};

class OnATerminal {
  public:
    using Setup = TerminalSetup;

    OnATerminal(const std::string& path, const std::vector<std::string>& args, Setup setup = {})
        : setup_(std::move(setup)) {
        if (!pty_.ok()) return;
        if (!setup_.screenOnTerminal) {
            static int serial = 0;
            const std::string stem = ::testing::TempDir() + "on-a-terminal-" +
                                     std::to_string(::getpid()) + "-" + std::to_string(serial++);
            out_ = stem + ".out";
            err_ = stem + ".err";
        }
        pid_ = ::fork();
        if (pid_ == 0) child(path, args);
        // The screen stays readable after the program ends while the slave is open here.
        if (!setup_.screenOnTerminal) pty_.closeSlave();
    }
    ~OnATerminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!out_.empty()) std::remove(out_.c_str());
        if (!err_.empty()) std::remove(err_.c_str());
    }
    OnATerminal(const OnATerminal&) = delete;
    OnATerminal& operator=(const OnATerminal&) = delete;

    void type(const std::string& keys) { pty_.type(keys); }
    int pid() const { return pid_; }

    // The screen, when it is the terminal: read until it ends with `tail`, at most `ms`.
    bool awaitEnd(const std::string& tail, int ms = 5000) {
        return pty_.readUntil(
            screen, [&](const std::string& s) { return s.ends_with(tail); }, ms);
    }
    std::string screen;

    // Standard output and error, when in files.
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }
    bool awaitOut(const std::string& needle, int ms = 10000) const {
        return await(out_, needle, ms);
    }
    bool awaitErr(const std::string& needle, int ms = 10000) const {
        return await(err_, needle, ms);
    }

    // The exit status, waiting at most `ms`; -1 if it still runs.
    int wait(int ms = 10000) { return reapWithin(pid_, status_, ms); }

  private:
    [[noreturn]] void child(const std::string& path, const std::vector<std::string>& args) {
        ::setsid();
        ::dup2(pty_.slave(), 0);
        if (setup_.screenOnTerminal) {
            ::dup2(pty_.slave(), 1);
            ::dup2(pty_.slave(), 2);
        } else {
            const int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || e < 0) ::_exit(127);
            ::dup2(o, 1);
            ::dup2(e, 2);
        }
        ::close(pty_.slave());
        ::close(pty_.master());
        if (!setup_.lang.empty()) {
            ::unsetenv("LC_ALL");
            ::unsetenv("LC_CTYPE");
            ::setenv("LANG", setup_.lang.c_str(), 1);
        }
        if (!setup_.term.empty()) ::setenv("TERM", setup_.term.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    static bool await(const std::string& file, const std::string& needle, int ms) {
        for (int waited = 0; waited < ms; waited += 10) {
            if (slurp(file).find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    Setup setup_;
    TestPty pty_;
    int pid_ = -1;
    int status_ = -1;
    std::string out_, err_;
};

}  // namespace testing_support
