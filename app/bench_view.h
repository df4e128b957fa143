#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/board.h"
#include "app/screen_log.h"
#include "app/session_output.h"
#include "devices/connection.h"
#include "view/hub.h"
#include "view/server.h"

namespace app {

// Where --view listens: [HOST:]PORT.
struct ViewAddress {
    std::string host = "127.0.0.1";
    int port = 0;
    bool open = false;  // a HOST was given: others than this computer may reach it
};
// Gives what is wrong with `text` instead.
std::optional<std::string> parseViewAddress(const std::string& text, ViewAddress& out);

// What --help says of --view: the option and the API it serves.
std::string viewOptionHelp();

// --view's value: the view started, with its start-up lines told on standard error, or the
// status to exit with (told too); nullptr when no --view was given.
// `realTime`: a person follows the session as it happens: the wire is shown and every block
// drawn as it ends. A fast session shows no wire (it would run many times slower) and draws
// in batches.
// `tokenFile`: --view-token's value, empty for new tokens.
std::variant<std::unique_ptr<class BenchView>, int> startBenchView(const std::string& value,
                                                                   const std::string& tokenFile,
                                                                   const std::string& program,
                                                                   bool realTime);

// The tokens kept in `path` (two lines: the one that acts, the one that watches), made with
// random ones when the file is missing; what failed otherwise.
std::variant<std::pair<std::string, std::string>, std::string> keptTokens(const std::string& path);

// The bench in a browser (--view): watches the session, tells its hub, and serves the hub
// through the HTTP server module. It only looks; the panel's actions a browser asks for are
// carried out by the session's own panel when it next catches up.
class BenchView final : public SessionObserver {
  public:
    // Loads the server module and starts it; what failed, and what to do, instead.
    static std::variant<std::unique_ptr<BenchView>, std::string> open(
        const ViewAddress& address, const std::string& program, bool realTime,
        std::pair<std::string, std::string> tokens = {});
    ~BenchView() override;
    // The line to print at the start: the address with its token, and a warning when open.
    std::string startLines() const;

    void boardBuilt(Board& board) override { board_ = &board; }
    void plotterReady(int channel, plotter::Simulator& sim, Panel& panel) override;
    void lineDescribed(int channel, std::function<std::string()> describe) override;
    void realLineReady(int channel, LineJudge& judge) override;
    void replayedPlotterReady(int channel, plotter::Simulator& sim) override;
    void answered(int channel, const Answer& answer) override;
    bool wantsWire() const override { return realTime_; }
    void wireLine(int channel, const std::string& line) override;
    void keyboardReady(std::function<bool(std::string_view)> type) override {
        hub_.onTyped(std::move(type));
    }
    void inputLooked() override { log_.tellOpen(); }
    void screen(std::span<const std::uint8_t> bytes) override { log_.screen(bytes); }
    void message(const std::string& text) override { log_.message(text); }
    void panel(int channel, const plotter::PanelEvent& event) override;
    void errorCounted(const plottest::CountedError& error) override;
    void tallyPrinted(std::uint8_t errors, std::uint8_t cycles) override;
    void progress(const Progress& progress) override;
    void verdict(const Verdict& verdict) override { verdict_ = verdict; }
    void ended(int status, const std::string& reason) override;
    // Readable once a browser asked for a panel action.
    int wakeFd() const override { return asked_; }
    void woken() override;
    void clockOffered(const std::string& refusal) override;
    const std::atomic<bool>* pauseAsked() const override { return &hub_.pauseAsked(); }
    void clockPaused(bool paused, devices::Nanos at) override;

  private:
    BenchView(const ViewAddress& address, std::string program, bool realTime);
    // The first plotter's drawing and pen as they stand; its picture's legend, switches and
    // the line's state too when `all` or when they were last told 100 ms ago (they go with
    // every block, which in a fast session is far more often than anyone reads).
    void publish(bool all = true);

    ViewAddress address_;
    std::string program_;
    bool realTime_;  // hears the wire and shows every block; fast: in batches
    view::Hub hub_;
    ScreenLog log_;
    Board* board_ = nullptr;
    plotter::Simulator* sim_ = nullptr;  // the first plotter: the one --plot pictures
    // Without one, the first real line's: the sheet a sound plotter draws from its blocks.
    LineJudge* judge_ = nullptr;
    // A replay's: the recorded simulator's sheet, drawn again.
    const plotter::Simulator* replayed_ = nullptr;
    const plotter::Simulator* shown() const {
        return sim_ ? sim_ : replayed_ ? replayed_ : judge_ ? judge_->model() : nullptr;
    }
    void tellLine(const plotter::Simulator& shown);
    int channel_ = 0;
    std::function<std::string()> describeLine_;    // pa1175sim's, which has no board
    std::pair<std::size_t, std::size_t> drawn_{};  // strokes and the last one's points
    std::uint64_t errors_ = 0;
    std::optional<Verdict> verdict_;  // the kit's, once the session has one
    std::string pauseRefusal_;        // why the clock cannot stand still; empty: it can
    std::chrono::steady_clock::time_point told_{};
    std::chrono::steady_clock::time_point drew_{};
    // Often enough that the server writes the text of what was drawn while the session runs
    // on, and not a whole stretch of drawing after the session has ended.
    static constexpr auto kDrawEvery = std::chrono::microseconds(250);
    int asked_ = -1;                        // an eventfd the hub's readers write to
    std::unique_ptr<view::Server> server_;  // it stops before the hub goes, and the eventfd
    // The plotter's verdicts and the panel's asked actions: undone first, so that a session
    // that outlives the view calls nothing of it.
    devices::Connections hooked_;
};

}  // namespace app
