/*
 * Runs the programs under test as child processes and hands their output and exit status back to
 * the tests. Each is started by fork and exec, and a program that cannot be executed shows up as
 * status 127. One way runs to the end with files for input and output; the others leave the
 * program running, with a pipe or a terminal to talk to it. A signal's end is reported as 128 plus
 * its number throughout. The two classes set their pid to -1 once the child is reaped, so that no
 * later signal or wait can reach a process that has since taken the same number.
 */
#include "tests/e2e/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/temp_files.h"

namespace testing_support {

namespace {

// Creates a file of its own for each call and returns its name; removing it is up to the caller.
std::string tempFile(const std::string& contents) {
    // mkstemp writes the final name over the X's, so this must be a writable array.
    char name[] = "/tmp/kit-e2e-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) std::abort();
    if (!contents.empty() &&
        write(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size()))
        std::abort();
    close(fd);
    return name;
}

// In a child: becomes `path` with `args`, or ends with 127.
[[noreturn]] void execOrExit(const std::string& path, const std::vector<std::string>& args) {
    // The pointers borrow from path and args, which stay alive until execv replaces the process.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    // _exit skips exit handlers and stdio flushing, which would otherwise print the test's
    // buffered output a second time from the child.
    _exit(127);
}

}  // namespace

RunResult onBuiltInSimulator(std::vector<std::string> args, const std::string& keys) {
    args.insert(args.begin(), {"--line", "1=sim"});
    return runBinary(adosPath(), args, keys);
}

std::string adosPath() {
    return ADOS_PATH;
}

std::string simPath() {
    return SIM_PATH;
}

Background::Background(const std::string& path, const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
        // Only standard output is redirected; input and error stay those of the test.
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execOrExit(path, args);
    }
    // The parent gives up its write end, or reading would never meet end of file after the child
    // has ended.
    close(fds[1]);
    out_ = fds[0];
}

Background::~Background() {
    if (pid_ > 0) stop(SIGKILL);
    if (out_ >= 0) close(out_);
}

// One read may bring several lines or part of one, so the surplus stays in buffer_ for the next
// call.
std::string Background::readLine(int ms) {
    for (int waited = 0;; waited += 10) {
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        // Checked after the buffer, so a complete line already there is returned even with ms at
        // 0.
        if (waited >= ms) return {};
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            char buf[256];
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) return {};
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }
}

int Background::stop(int sig, int ms) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    for (int waited = 0; waited <= ms; waited += 10) {
        int ws = 0;
        if (waitpid(pid_, &ws, WNOHANG) == pid_) {
            // From here a second stop() returns -1, and the destructor sends nothing.
            pid_ = -1;
            return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        }
        usleep(10000);
    }
    // pid_ is kept, so the destructor can still end the child with SIGKILL.
    return -1;
}

RunResult runBinary(const std::string& path, const std::vector<std::string>& args,
                    const std::string& input, const std::string& outPath) {
    // Files instead of pipes: a program with much output cannot block on a full pipe while the
    // parent sits in waitpid.
    const std::string in = tempFile(input), out = tempFile({}), err = tempFile({});
    // With outPath given, the temporary file stays empty and so does the result's out.
    const std::string outTarget = outPath.empty() ? out : outPath;
    pid_t pid = fork();
    if (pid == 0) {
        int i = open(in.c_str(), O_RDONLY);
        // There is no O_CREAT, so outPath must already exist; otherwise the child ends with 127.
        int o = open(outTarget.c_str(), O_WRONLY | O_TRUNC);
        int e = open(err.c_str(), O_WRONLY | O_TRUNC);
        if (i < 0 || o < 0 || e < 0) _exit(127);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        execOrExit(path, args);
    }
    int ws = 0;
    // This wait has no time limit; a program that may hang belongs in Child.
    waitpid(pid, &ws, 0);
    RunResult r;
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = slurp(out);
    r.err = slurp(err);
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

Child::Child(const std::string& path, const std::vector<std::string>& args, const std::string& keys,
             bool endInput)
    : out_(tempFile({})), err_(tempFile({})) {
    // A child that ended early must not take the test down with SIGPIPE, and no other child
    // may inherit the keys' pipe and keep it open.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2];
    // The close-on-exec flag does not pass to the copy dup2 makes, so the child keeps its standard
    // input through exec while both original ends close.
    if (::pipe2(in, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
        const int o = ::open(out_.c_str(), O_WRONLY | O_TRUNC);
        const int e = ::open(err_.c_str(), O_WRONLY | O_TRUNC);
        if (o < 0 || e < 0) ::_exit(127);
        ::dup2(in[0], 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::close(in[0]);
        ::close(in[1]);
        execOrExit(path, args);
    }
    ::close(in[0]);
    input_ = in[1];
    // The keys go into the pipe whether or not the child reads yet; a text larger than the pipe's
    // buffer would block here until it does.
    if (!keys.empty() && ::write(input_, keys.data(), keys.size()) < 0) std::abort();
    if (endInput) endKeys();
}

Child::~Child() {
    endKeys();
    // A child that wait() has reaped is skipped; one still running is killed and reaped before its
    // files go.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::remove(out_.c_str());
    std::remove(err_.c_str());
}

// Must not follow endKeys(): the descriptor is then -1, the write fails and the test process
// aborts.
void Child::type(const std::string& keys) {
    if (::write(input_, keys.data(), keys.size()) < 0) std::abort();
}

void Child::endKeys() {
    if (input_ >= 0) ::close(input_);
    // Makes a second call harmless, as when the destructor follows an explicit endKeys().
    input_ = -1;
}

void Child::signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
}

std::string Child::out() const {
    return slurp(out_);
}

std::string Child::err() const {
    return slurp(err_);
}

bool Child::awaitOutput(const std::string& needle, int ms) const {
    for (int waited = 0; waited < ms; waited += 10) {
        // Reads the whole file afresh at each step, so text that arrived in pieces is still found.
        if (out().find(needle) != std::string::npos) return true;
        usleep(10000);
    }
    return false;
}

int reapWithin(int& pid, int& status, int ms) {
    // With ms at 0 the child is still checked once; a pid of -1 skips the loop and returns the
    // status stored earlier.
    for (int waited = 0; pid > 0 && waited <= ms; waited += 10) {
        int ws = 0;
        if (::waitpid(pid, &ws, WNOHANG) == pid) {
            pid = -1;
            status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
            break;
        }
        usleep(10000);
    }
    return status;
}

int startOnTerminal(const std::string& path, const std::vector<std::string>& args, int master,
                    int slave) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        // The copies on 0, 1 and 2 remain when the original descriptors are closed below.
        for (int fd : {0, 1, 2}) ::dup2(slave, fd);
        ::close(master);
        ::close(slave);
        execOrExit(path, args);
    }
    return pid;
}

int Child::wait(int ms) {
    // status_ starts at -1 and keeps the final value, so repeated calls give the same answer.
    return reapWithin(pid_, status_, ms);
}

}  // namespace testing_support
