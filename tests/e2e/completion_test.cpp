// The bash completion of app/completion.bash as a person meets it: an interactive bash on a
// pty, the line typed, Tab (or readline's insert-completions, M-*, for a list), then a key
// bound to print the line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/e2e/run_binary.h"
#include "tests/support/pty.h"
#include "tests/support/temp_files.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::adosPath;

class Bash {
  public:
    Bash() {
        if (!pty_.ok()) std::abort();
        const std::string bin = std::filesystem::path(adosPath()).parent_path();
        pid_ = testing_support::startOnTerminal(
            "/usr/bin/env",
            {"-i", "PATH=" + bin + ":/usr/bin:/bin", "INPUTRC=/dev/null", "TERM=dumb",
             "HISTFILE=/dev/null", "PS1=$ ", "bash", "--norc", "--noprofile", "-i"},
            pty_.master(), pty_.slave());
        send("source " KIT_SOURCE_DIR "/app/completion.bash\n");
        // Ctrl-O (no prefix of other keys, so readline acts at once) prints the line between
        // markers and clears it.
        send("bind -x '\"\\C-o\": printf \"\\n<<%s>>\\n\" \"$READLINE_LINE\"; READLINE_LINE='\n");
    }
    ~Bash() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        testing_support::reapWithin(pid_, status, 5000);
    }
    // The line as readline left it after `typed` and `key`: Tab, or M-* to insert every
    // completion.
    std::string complete(const std::string& typed, const std::string& key = "\t") {
        pty_.type(typed + key + "\x0f");
        auto printed = [](const std::string& s) {
            const auto end = s.rfind(">>");
            return end != std::string::npos && s.rfind("\n<<", end) != std::string::npos;
        };
        if (!pty_.readUntil(screen_, printed)) {
            ADD_FAILURE() << "no line back for " << typed << ": " << screen_;
            return {};
        }
        const auto end = screen_.rfind(">>");
        const auto start = screen_.rfind("\n<<", end);
        std::string line = screen_.substr(start + 3, end - start - 3);
        screen_.clear();
        return line;
    }
    const std::string& slaveName() const { return pty_.name(); }

  private:
    void send(const std::string& s) { pty_.type(s); }
    testing_support::TestPty pty_;
    int pid_ = -1;
    std::string screen_;
};

const std::string kAll = "\x1b*";

TEST(Completion, ValuesAfterTheEqualsSignAndTheColonAreCompleted) {
    Bash bash;
    const struct {
        std::string typed, line;
        std::string key = "\t";
    } cases[] = {
        {"ados --line 1=s", "ados --line 1=sim "},
        {"ados --line=1=n", "ados --line=1=none "},
        {"ados --line 2=t", "ados --line 2=tcp://"},
        {"ados --line 2=r", "ados --line 2=rfc2217://"},
        {"ados --sim state=m", "ados --sim state=manual "},
        {"ados --sim speed-s", "ados --sim speed-switch="},
        {"ados --sim checksum=", "ados --sim checksum=off on ", kAll},
        {"ados --sim dead-sensors=n", "ados --sim dead-sensors=none "},
        {"ados --sim reply-text=", "ados --sim reply-text="},  // free text: nothing to offer
        {"ados --panel 3000:power-o", "ados --panel 3000:power-off power-on ", kAll},
        {"ados --panel 0:fault=o", "ados --panel 0:fault=overrun "},
        {"pa1175sim --panel 0:ma", "pa1175sim --panel 0:manual "},
        {"pa1175sim --listen r", "pa1175sim --listen rfc2217://"},
        {"pa1175sim --listen t", "pa1175sim --listen tcp://"},
        {"ados --charset i", "ados --charset iso-8859-5 "},
        {"ados --cpu 4", "ados --cpu 4"},
        {"ados --li", "ados --line "},
        {"ados --sim rrrr=3 pl", "ados --sim rrrr=3 plottest "},
    };
    for (const auto& c : cases) EXPECT_EQ(bash.complete(c.typed, c.key), c.line) << c.typed;
}

// The devices include ptys; other paths complete as files, folders ending in '/'.
TEST(Completion, DevicesAndFilesAreOffered) {
    Bash bash;
    const std::string pts = bash.slaveName();
    ASSERT_THAT(pts, testing::StartsWith("/dev/pts/"));
    const std::string all = bash.complete("ados --line 1=", kAll);
    for (const char* value : {"sim", "none", "absent", "rfc2217://", "tcp://"})
        EXPECT_THAT(all, HasSubstr(std::string(" ") + value)) << all;
    EXPECT_THAT(all, HasSubstr(pts)) << all;
    EXPECT_THAT(bash.complete("ados --line 1=/dev/pt"), HasSubstr("1=/dev/pts/"));
    EXPECT_THAT(bash.complete("ados --line 1=/dev/pt", kAll), Not(HasSubstr("ptmx")));
    EXPECT_THAT(bash.complete("pa1175sim /dev/pts/", kAll), HasSubstr(pts));
    // A network port is served with --listen, never named as the device.
    EXPECT_THAT(bash.complete("pa1175sim ", kAll), Not(HasSubstr("tcp://")));

    testing_support::TempDir dir("completion");
    std::filesystem::create_directory(dir / "pictures");
    testing_support::put(dir / "line-a", "");
    EXPECT_EQ(bash.complete("ados --plot " + dir.path + "/pic"),
              "ados --plot " + dir.path + "/pictures/");
    EXPECT_EQ(bash.complete("ados --line 1=" + dir.path + "/l"),
              "ados --line 1=" + dir.path + "/line-a ");
    EXPECT_EQ(bash.complete("ados --line 1=" + dir.path + "/p"),
              "ados --line 1=" + dir.path + "/pictures/");
}

}  // namespace
