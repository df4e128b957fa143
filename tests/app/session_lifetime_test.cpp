// A session and what watches it go in every order the programs let them: the bench view (the
// real one, its server's threads running), an observer hooked onto the session's parts, and
// the session itself. Run by the asan and tsan presets as well.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "app/bench_view.h"
#include "app/panel.h"
#include "app/session.h"
#include "app/sim_session.h"
#include "devices/connection.h"
#include "host/session_signals.h"
#include "machine/session_end.h"
#include "tests/support/redirected.h"

namespace {

using testing_support::Redirected;

app::Options fullCheck() {
    app::Options opt;
    opt.programs = {"plottest"};
    opt.clockMode = machine::ClockMode::fast;
    return opt;
}

// Whatever counts ends, so a test can see that one came.
struct Ends final : app::SessionObserver {
    void ended(int, const std::string&) override { ++count; }
    int count = 0;
};

// An observer that hooks itself onto the session's parts as the bench view does: the
// plotter's verdicts and the panel's asked actions. Whatever reaches it once it has gone is
// caught by a flag it leaves behind, with or without a sanitizer.
struct Hooked final : app::SessionObserver {
    explicit Hooked(std::shared_ptr<bool> alive) : alive_(std::move(alive)) { *alive_ = true; }
    ~Hooked() override { *alive_ = false; }
    void plotterReady(int, plotter::Simulator& s, app::Panel& p) override {
        sim = &s;
        panel = &p;
        hooked_ += s.onVerdict([alive = alive_, this](const plotter::Simulator::Verdict&) {
            if (!*alive) return ADD_FAILURE() << "a verdict reached a gone observer";
            ++verdicts;
        });
        hooked_ += p.takeAsked([alive = alive_]() -> std::vector<plotter::PanelCommand> {
            if (!*alive) ADD_FAILURE() << "the panel asked a gone observer";
            return {};
        });
    }
    void ended(int, const std::string&) override {
        if (!*alive_) ADD_FAILURE() << "the end reached a gone observer";
        ++ends;
    }
    plotter::Simulator* sim = nullptr;
    app::Panel* panel = nullptr;
    int verdicts = 0, ends = 0;

  private:
    std::shared_ptr<bool> alive_;
    devices::Connections hooked_;
};

// The orders in which the programs let the session and its observers go: the view made
// before the session (as ados and pa1175sim do) or after it, its watch let go first; a
// session that runs or one refused before its board. The
// observer that goes first is told nothing more, and the session's own parts, which point
// at one another, go without touching what has gone (asan and tsan run this too).
// The bench view itself, on a free loopback port; null when its module is not built.
std::unique_ptr<app::BenchView> benchView() {
#ifndef VIEW_MODULE_BUILT
    return nullptr;
#endif
    app::ViewAddress address;
    auto opened = app::BenchView::open(address, "ados", false);
    if (auto* error = std::get_if<std::string>(&opened)) {
        ADD_FAILURE() << *error;
        return nullptr;
    }
    return std::move(std::get<0>(opened));
}

TEST(SessionLifetime, EveryOrderOfGoingIsSafe) {
    enum class Order { viewsFirstMade, sessionFirstMade };
    for (const bool refused : {false, true})
        for (const Order order : {Order::viewsFirstMade, Order::sessionFirstMade}) {
            SCOPED_TRACE(testing::Message() << "order " << static_cast<int>(order)
                                            << (refused ? ", refused" : ", run"));
            app::Options opt = fullCheck();
            if (refused) opt.channels[1].kind = app::ChannelPlan::Kind::none;
            if (refused) opt.panel.push_back({10, {}});
            Redirected io("Y\rK");
            auto alive = std::make_shared<bool>(false);
            Ends seen;
            int status = -1;
            if (order == Order::viewsFirstMade) {
                // As the programs do: the session, which tells the views, goes before them.
                auto bench = benchView();
                Hooked hooked(alive);
                app::Session session(opt);
                devices::Connections watching;
                if (bench) watching += session.observe(*bench);
                watching += session.observe(hooked);
                watching += session.observe(seen);
                status = session.run();
                EXPECT_EQ(hooked.ends, 1);
            } else {
                app::Session session(opt);
                auto also = session.observe(seen);
                plotter::Simulator* sim = nullptr;
                app::Panel* panel = nullptr;
                {
                    auto bench = benchView();
                    Hooked hooked(alive);
                    devices::Connections watching;
                    if (bench) watching += session.observe(*bench);
                    watching += session.observe(hooked);
                    status = session.run();
                    EXPECT_EQ(hooked.ends, 1);
                    EXPECT_EQ(hooked.verdicts, refused ? 0 : 86);
                    sim = hooked.sim;
                    panel = hooked.panel;
                }
                // The views have gone; the session's plotter and panel stay and go on.
                ASSERT_EQ(sim != nullptr, !refused);
                if (panel) {
                    panel->act({plotter::PanelAction::manual, {}});
                    panel->actOnAsked();
                    panel->act({plotter::PanelAction::computer, {}});
                }
            }
            io.restore();
            EXPECT_EQ(status, refused ? machine::status::usage : 0);
            EXPECT_EQ(seen.count, 1);
        }
}

// Ends the simulator's session as soon as its plotter is ready, as a signal does.
struct EndsOnceReady final : app::SessionObserver {
    void plotterReady(int, plotter::Simulator&, app::Panel&) override { ::raise(SIGTERM); }
};

// pa1175sim's session alike, on a pty of its own: the views made before it (as its main
// does) or after it and gone first.
TEST(SessionLifetime, EveryOrderOfGoingIsSafeForTheSimulatorToo) {
    for (const bool viewsFirst : {true, false}) {
        SCOPED_TRACE(viewsFirst ? "views made first" : "session made first");
        host::SessionSignals signals;
        app::SimOptions opt;
        opt.pty = true;
        Redirected io("");
        auto alive = std::make_shared<bool>(false);
        EndsOnceReady ender;
        int status = -1;
        if (viewsFirst) {
            auto bench = benchView();
            Hooked hooked(alive);
            app::SimSession session(opt);
            devices::Connections watching;
            if (bench) watching += session.observe(*bench);
            watching += session.observe(hooked);
            watching += session.observe(ender);
            status = session.run();
            EXPECT_EQ(hooked.ends, 1);
        } else {
            app::SimSession session(opt);
            auto ends = session.observe(ender);
            app::Panel* panel = nullptr;
            {
                auto bench = benchView();
                Hooked hooked(alive);
                devices::Connections watching;
                if (bench) watching += session.observe(*bench);
                watching += session.observe(hooked);
                status = session.run();
                EXPECT_EQ(hooked.ends, 1);
                panel = hooked.panel;
            }
            ASSERT_NE(panel, nullptr);
            panel->act({plotter::PanelAction::manual, {}});
            panel->actOnAsked();
        }
        io.restore();
        EXPECT_EQ(status, app::kSimEnded) << io.err();
    }
}

}  // namespace
