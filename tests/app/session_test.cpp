#include "app/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "app/sim_session.h"
#include "host/session_signals.h"
#include "machine/session_end.h"
#include "tests/support/redirected.h"

namespace {

using testing_support::Redirected;

struct Recorder final : app::SessionObserver {
    std::vector<std::pair<int, std::string>> wire;
    std::vector<std::string> messages;
    std::vector<int> subtests;
    std::vector<std::pair<int, int>> tallies;
    int errors = 0;
    bool built = false;
    std::vector<std::pair<int, std::string>> ends;

    void boardBuilt(app::Board& board) override { built = board.simulator(1) != nullptr; }
    void wireLine(int channel, const std::string& line) override {
        wire.emplace_back(channel, line);
    }
    void screen(std::span<const std::uint8_t> b) override { screenText.append(b.begin(), b.end()); }
    void message(const std::string& text) override { messages.push_back(text); }
    void subtestStarted(int k, int) override { subtests.push_back(k); }
    void errorCounted(const plottest::CountedError&) override { ++errors; }
    void tallyPrinted(std::uint8_t e, std::uint8_t c) override { tallies.emplace_back(e, c); }
    void ended(int status, const std::string& reason) override {
        ends.emplace_back(status, reason);
    }
    std::string screenText;

    // Lines of channel 1 of one kind: ">" blocks, "<" replies.
    int count(char kind) const {
        const std::regex mark(std::string("^[0-9]+\\.[0-9]{3} \\") + kind + " ");
        int n = 0;
        for (const auto& [ch, line] : wire) n += ch == 1 && std::regex_search(line, mark);
        return n;
    }
};

app::Options fullCheck() {
    app::Options opt;
    opt.programs = {"plottest"};
    opt.clockMode = machine::ClockMode::fast;
    return opt;
}

// A whole session with `seen` watching, its standard streams `io`; the status it ends with.
int runObserved(const app::Options& opt, Recorder& seen, Redirected& io) {
    int status = -1;
    {
        app::Session session(opt);
        auto watching = session.observe(seen);
        status = session.run();
    }
    io.restore();
    return status;
}

// An observer sees what the session's own outputs show, without any of them asked for.
TEST(SessionObserver, SeesTheWholeFullCheck) {
    const app::Options opt = fullCheck();
    Recorder seen;
    Redirected io("Y\rK");
    const int status = runObserved(opt, seen, io);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(seen.built);
    EXPECT_EQ(seen.screenText, io.out());
    EXPECT_EQ(seen.count('>'), 86);
    EXPECT_EQ(seen.count('<'), 86);
    EXPECT_EQ(seen.subtests.size(), 6u);
    EXPECT_EQ(seen.errors, 0);
    EXPECT_EQ(seen.tallies, (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_EQ(seen.ends, (std::vector<std::pair<int, std::string>>{{0, "normal"}}));
}

// Our own lines reach the observer as they reach standard error, and a session that cannot
// start tells its end too.
TEST(SessionObserver, HearsOurLinesAndAnEndBeforeTheRun) {
    app::Options opt = fullCheck();
    opt.panel.push_back({10, {}});
    opt.channels[1].kind = app::ChannelPlan::Kind::none;
    Recorder seen;
    Redirected io("");
    const int status = runObserved(opt, seen, io);
    EXPECT_EQ(status, machine::status::usage);
    ASSERT_EQ(seen.messages.size(), 1u);
    EXPECT_NE(io.err().find(seen.messages[0]), std::string::npos);
    EXPECT_TRUE(seen.wire.empty());
    EXPECT_FALSE(seen.built);
    EXPECT_EQ(seen.ends, (std::vector<std::pair<int, std::string>>{{status, "refused"}}));
}

// pa1175sim's session tells its observers the end on every path, also when it never served:
// without a watch for signals (a host failure), and with a device it cannot serve.
TEST(SimSessionObserver, HearsTheEndOfASessionThatNeverServed) {
    struct Case {
        bool signalsWatched;
        int status;
        std::string reason;
    };
    for (const Case& c :
         {Case{false, app::kSimHostFailed, "host failed"}, Case{true, app::kSimUsage, "refused"}}) {
        std::optional<host::SessionSignals> signals;
        if (c.signalsWatched) signals.emplace();
        app::SimOptions opt;
        opt.device = "/dev/null";
        Recorder seen;
        Redirected io("");
        int status = -1;
        {
            app::SimSession session(opt);
            auto watching = session.observe(seen);
            status = session.run();
        }
        io.restore();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(seen.ends, (std::vector<std::pair<int, std::string>>{{c.status, c.reason}}));
    }
}

}  // namespace
