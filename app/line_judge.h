#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "devices/connection.h"
#include "devices/watched_end.h"
#include "plotter/simulator.h"
#include "plotter/svg.h"

namespace app {

// What a sound plotter answers to a block, by its model.
struct SoundAnswer {
    char status = 0;  // 'T', 'R' or 'A'; 0 when the model did not frame the block as one
    plotter::PanelCode code = plotter::PanelCode::none;
    // In the drawing subtests a sound plotter in computer mode answers as the model does;
    // elsewhere the answer hangs on switches the kit cannot see (the operating switch the
    // operator is asked to turn, the limit sensors).
    bool certain = false;
};

// The plotter's answer to one block the computer sent, as the computer's end of the line saw it.
struct Answer {
    std::uint64_t block = 0;  // 1 = the first block the computer sent on the line
    int subtest = 0;          // the subtest that sent it, 0 for none
    // 'T', 'R' or 'A' when the reply has its own form (the letter four times, CR, no line
    // error); 0 for no answer or one that cannot be read.
    char status = 0;
    std::string received;  // what came back, as the computer took it
    bool lineError = false;
    devices::Nanos at = 0;  // when it was complete, or given up
    std::optional<SoundAnswer> expected;

    // A certain sound answer that this one differs from.
    bool diverges() const { return expected && expected->certain && expected->status != status; }
};

// The answer's letter, "no answer" or "unreadable".
std::string answerName(const Answer& answer);

// Frames what the computer sends on one line into blocks and pairs each with the reply the
// computer took, whatever the line leads to (the built-in simulator, a device, a network
// port); a block's answer is told once its reply is complete, or when the next block begins
// or the session ends without one. With a model, a sound plotter's (the simulator's own
// interpreter and drawing, its answers going nowhere) is fed the same bytes as they reach the
// plotter: its answers go with the real ones and its drawing is the expected sheet.
class LineJudge final : public devices::LineWatcher {
  public:
    using Nanos = devices::Nanos;
    using Tell = std::function<void(const Answer&)>;

    LineJudge(Tell tell, bool model);
    ~LineJudge() override;
    LineJudge(const LineJudge&) = delete;
    LineJudge& operator=(const LineJudge&) = delete;

    void sent(std::uint8_t value, Nanos at, Nanos leavesAt) override;
    void replaced(std::uint8_t value, Nanos at, Nanos leavesAt) override;
    void received(const devices::Received& ch, Nanos at) override;
    void frameSet(const devices::Frame& frame, Nanos at) override;

    // The subtest running from `at`: the blocks that follow belong to it, and the model's
    // speed switch stands as the operator is asked to set it (lowered for the limit sensors).
    void subtestStarted(int k, Nanos at);
    // The computer's tally: the model's next sheet.
    void cycleEnded();
    // The computer stopped waiting for the reply (plottest's no-answer or input error): the
    // blocks waiting are told as they stand.
    void computerGaveUp(Nanos at);
    // The computer's send failed (plottest's output error): the block being sent stops there,
    // with no reply to come.
    void sendFailed(Nanos at);
    // The session ended: the blocks whose reply is complete are told; one whose wait the end
    // cut short is not judged at all.
    void finish(Nanos at);

    // The sound plotter's model; null without one.
    const plotter::Simulator* model() const { return model_.get(); }
    // The model's drawing keeps its lines (a picture or a view wants them).
    void keepDrawing(bool on);
    // The expected sheet: the model's drawing, a mark where each block the real plotter did
    // not take would have been drawn.
    std::string expectedSvg(plotter::PictureOptions options) const;
    // How the expected sheet is laid out and what it says besides the lines.
    plotter::SvgOptions expectedOptions(plotter::PictureOptions options = {}) const;
    static constexpr const char* kExpectedTitle =
        "PA1175: the sheet a sound plotter draws from these blocks";
    // What a divergence says, as the wire and the bench give it.
    static std::string divergenceText(const Answer& answer);

    // A reply longer than this without CR is taken as it stands.
    static constexpr std::size_t kMaxReply = 16;

  private:
    struct Pending {
        Answer answer;
        bool replyDone = false;
        bool judged = false;  // the model's answer is in (or none will come)
    };
    struct Held {
        std::uint8_t value;
        Nanos arrives;
    };

    void frame(char c, Nanos at);
    void closeBlock(bool cut, Nanos at);
    void deliverHeld();
    void wakeModel(Nanos until);
    void modelVerdict(const plotter::Simulator::Verdict& v);
    void tellReady();
    void tellAll(Nanos at);
    void tellOne(Pending& p, Nanos at);

    Tell tell_;
    devices::NowherePort port_;  // the model answers nobody
    std::unique_ptr<plotter::Simulator> model_;
    devices::Frame frame_;
    bool checksum_ = false;
    int subtest_ = 0;
    std::uint64_t blocks_ = 0;
    std::optional<std::string> open_;  // the block being sent, from its opening LF
    bool openStarted_ = false;         // it began with LF
    int openSubtest_ = 0;
    std::deque<Pending> pending_;  // sent, answer not yet told
    std::optional<Held> held_;     // the last character, until it can no longer be replaced
    Nanos modelTime_ = 0;
    // Blocks the real plotter did not take (R, A) and those without a readable answer.
    std::uint64_t notTaken_ = 0, unclear_ = 0, told_ = 0;
    std::vector<std::string> legend_;
    devices::Connection modelHeard_;  // the model's verdicts; undone first
};

}  // namespace app
