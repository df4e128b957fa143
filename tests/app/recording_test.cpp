/*
 * Checks that a recorded serial line survives the trip to disk and back, and that it can then play
 * the plotter's part. LineRecorder takes what the watchers at the two ends tell it and writes a
 * JSON header line, then lines of events or runs of bytes; readRecording turns them into a
 * Recording, or into a string that says why not. A recorder writes nothing without start(), and
 * the tests read its file after close(). ReplayPeer gets events built in memory, sits on one side
 * of an emulated line and reports a Divergence when the PC strays from them.
 */
#include "app/recording.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/replay_end.h"
#include "devices/serial_line.h"
#include "devices/watched_end.h"
#include "tests/support/temp_files.h"

namespace app {
namespace {

using ::testing::HasSubstr;
using testing_support::put;
using testing_support::slurp;
using testing_support::TempDir;

using Kind = RecordedEvent::Kind;
using By = RecordedEvent::By;

// Time stands still until a test assigns to t; the line built on this clock follows that member.
class TestClock final : public devices::TimeSource {
  public:
    TestClock() : TimeSource(t) {}
    devices::Nanos t = 0;
};

const std::string kHeader =
    R"({"format":"pa1175-line-recording","version":1,"kit":"1.0","channel":1,"line":"sim",)"
    R"("end":"plotter","plotter":"the plotter simulator","command":["ados","plottest"]})"
    "\n";

// The same, of the version that writes runs of bytes ("bytes").
const std::string kHeader2 =
    R"({"format":"pa1175-line-recording","version":2,"kit":"1.1","channel":1,"line":"sim",)"
    R"("end":"plotter","plotter":"the plotter simulator","command":["ados","plottest"]})"
    "\n";

// `end` says at which end the recording is made, and the recorder goes by it when both ends could
// tell the same byte.
RecordingHeader header(const std::string& end) {
    RecordingHeader h;
    h.kit = "1.0";
    h.end = end;
    h.command = {"ados"};
    return h;
}

// Every kind of event survives its line: what is written is what is read.
TEST(Recording, EveryEventReadsBackAsWritten) {
    std::vector<RecordedEvent> events;
    // Gives each event a time 1000 ns after the one before, taken from the vector's size before
    // the push, so the event at index 3 gets t 3000. The reference returned points into the vector
    // and is good only until the next add, which may move the elements; callers use it within the
    // same statement.
    auto add = [&](Kind k, By by) -> RecordedEvent& {
        RecordedEvent e;
        e.t = static_cast<devices::Nanos>(events.size()) * 1000;
        // `from` equal to t is the plain case, and the written line leaves it out; a later start
        // is spelled out.
        e.from = e.t;
        e.kind = k;
        e.by = by;
        return events.emplace_back(e);
    };
    add(Kind::frame, By::plotter).frame = {1200, 8, devices::Parity::even, 2};
    add(Kind::outputs, By::pc).a = true;
    add(Kind::signals, By::plotter).b = true;
    add(Kind::byte, By::pc).ch = {0x0A, true, true, true, true};
    add(Kind::byte, By::plotter).ch = {0xFF, false, true, false, false};
    events.back().from += 500;  // handed over before it may start
    add(Kind::lineBreak, By::plotter).a = true;
    add(Kind::withdraw, By::plotter);
    add(Kind::lost, By::none);
    add(Kind::back, By::none);
    add(Kind::panel, By::none).text = "fault=parity \"quoted\"";
    add(Kind::panel, By::none).text = "power-off";
    add(Kind::cut, By::none);
    // Runs of bytes, each byte `every` after the one before, its start as far after: the PC's
    // three, evenly spaced, and the plotter's reply, handed over at once to start later.
    const std::vector<std::string> runs = {
        R"({"t":20000,"ev":"bytes","by":"pc","every":3750,"value":"0A4d52"})",
        R"({"t":40000,"ev":"bytes","by":"plotter","from":45000,"every":0,"value":"54540D"})"};
    // Overrides the time add() gave, as a run's bytes take theirs from the run. With t 20000 and
    // every 3750 the PC's bytes fall at 20000, 23750 and 27500; with every 0 the plotter's three
    // share t 40000 and from 45000.
    auto byteAt = [&](devices::Nanos t, devices::Nanos from, By by, std::uint8_t v) {
        add(Kind::byte, by).ch.value = v;
        events.back().t = t;
        events.back().from = from;
    };
    // Splits the list in two: the events before this index are written by eventLine, one line
    // each, while the six after it reach the file only through the two run lines.
    const std::size_t single = events.size();
    const std::uint8_t sent[] = {0x0A, 0x4D, 0x52};
    for (int i = 0; i < 3; ++i) byteAt(20000 + 3750 * i, 20000 + 3750 * i, By::pc, sent[i]);
    for (std::uint8_t v : {0x54, 0x54, 0x0D}) byteAt(40000, 45000, By::plotter, v);
    TempDir dir("recording");
    std::string text = kHeader2;
    for (std::size_t i = 0; i < single; ++i) text += eventLine(events[i]) + "\n";
    for (const auto& run : runs) text += run + "\n";
    put(dir / "r.jsonl", text);
    auto read = readRecording(dir / "r.jsonl");
    ASSERT_TRUE(std::holds_alternative<Recording>(read)) << std::get<std::string>(read);
    const Recording& rec = std::get<Recording>(read);
    EXPECT_EQ(rec.header.command, (std::vector<std::string>{"ados", "plottest"}));
    EXPECT_EQ(rec.header.end, "plotter");
    EXPECT_EQ(rec.events, events);
    EXPECT_EQ(eventLine(events[3]),
              R"({"t":3000,"ev":"byte","by":"pc","value":"0A","errors":["parity","framing",)"
              R"("overrun","break"]})");
    // Spelled otherwise (keys in another order, spaces), each line reads the same: what the
    // reader takes as written and what it parses agree.
    std::string respelled = kHeader2;
    for (std::size_t i = 0; i < single; ++i)
        respelled +=
            " " + nlohmann::json::parse(eventLine(events[i])).dump() + "\n";  // keys sorted
    for (const auto& run : runs) respelled += " " + nlohmann::json::parse(run).dump() + "\n";
    put(dir / "r.jsonl", respelled);
    auto again = readRecording(dir / "r.jsonl");
    ASSERT_TRUE(std::holds_alternative<Recording>(again)) << std::get<std::string>(again);
    EXPECT_EQ(std::get<Recording>(again).events, events);
    // A run's digits escaped, as any JSON writer may spell them, as written.
    std::string escaped = kHeader2;
    for (std::size_t i = 0; i < single; ++i) escaped += eventLine(events[i]) + "\n";
    escaped +=
        R"({"t":20000,"ev":"bytes","by":"pc","every":3750,"value":"\u0030A4d52"})"
        "\n"
        R"({"t":40000,"ev":"bytes","by":"plotter","from":45000,"every":0,"value":"54540\u0044"})"
        "\n";
    put(dir / "r.jsonl", escaped);
    auto unescaped = readRecording(dir / "r.jsonl");
    ASSERT_TRUE(std::holds_alternative<Recording>(unescaped)) << std::get<std::string>(unescaped);
    EXPECT_EQ(std::get<Recording>(unescaped).events, events);
}

// What is no recording of ours, or one this kit cannot replay, is refused with what to do.
TEST(Recording, BadRecordingsAreRefusedWithWhatIsWrong) {
    const std::string byte = R"({"t":5,"ev":"byte","by":"pc","value":"0A"})";
    // Bytes at 10, 19 and 28 ns. What follows a run is held against its last byte, not its start,
    // hence the "4 ns after 28 ns" expected below.
    const std::string run = R"({"t":10,"ev":"bytes","by":"pc","every":9,"value":"0A4D52"})";
    // `says` is only part of the message. In the row past any time, 24 digits are 12 bytes, the
    // last of them 11 spacings of 900000000000000000 ns after the start: about 9.9e18 ns, above
    // the 9.22e18 a signed 64-bit number holds, so the run is refused before a time can overflow.
    struct Case {
        const char* name;
        std::string text;
        const char* says;
    } cases[] = {
        {"empty", "", "is empty"},
        {"not the format", "{\"hello\":1}\n" + byte + "\n", "is not a line recording"},
        {"plain text", "TTTT\r\n", "is not a line recording"},
        {"newer version",
         R"({"format":"pa1175-line-recording","version":3,"kit":"9.0","end":"pc"})"
         "\n",
         "of format version 3 (kit 9.0); this kit reads versions 1 to 2"},
        {"cut in the middle of a line", kHeader + byte + "\n" + byte.substr(0, 12),
         "ends in the middle of a line"},
        {"out of time order", kHeader + byte + "\n" + R"({"t":4,"ev":"lost"})" + "\n",
         "line 3, is earlier than the event before it"},
        {"huge line", kHeader + std::string(5000, ' ') + byte + "\n", "line 2, is longer"},
        {"unknown event", kHeader + R"({"t":4,"ev":"sneeze"})" + "\n", "line 2, is no event"},
        {"byte without a side", kHeader + R"({"t":4,"ev":"byte","value":"0A"})" + "\n",
         "is no event"},
        {"bad byte value", kHeader + R"({"t":4,"ev":"byte","by":"pc","value":"0G"})" + "\n",
         "is no event"},
        {"a number JSON does not allow", kHeader + R"({"t":04,"ev":"lost"})" + "\n", "is no event"},
        {"a side of no one", kHeader + R"({"t":4,"ev":"byte","by":"pcx","value":"0A"})" + "\n",
         "is no event"},
        // A run of bytes: only from version 2 on, whole bytes, no errors, in time order.
        {"bytes in a version 1 recording", kHeader + run + "\n",
         "line 2, is no event of a version 1 line recording"},
        {"bytes of an odd digit",
         kHeader2 + R"({"t":4,"ev":"bytes","by":"pc","every":9,"value":"0A0"})" + "\n",
         "is no event"},
        {"bytes of no digit",
         kHeader2 + R"({"t":4,"ev":"bytes","by":"pc","every":9,"value":""})" + "\n", "is no event"},
        {"bytes not hexadecimal",
         kHeader2 + R"({"t":4,"ev":"bytes","by":"pc","every":9,"value":"0AZZ"})" + "\n",
         "is no event"},
        {"bytes with errors",
         kHeader2 +
             R"({"t":4,"ev":"bytes","by":"pc","every":9,"value":"0A0A","errors":["parity"]})" +
             "\n",
         "is no event"},
        {"bytes without their spacing",
         kHeader2 + R"({"t":4,"ev":"bytes","by":"pc","value":"0A0A"})" + "\n", "is no event"},
        {"bytes spaced backwards",
         kHeader2 + R"({"t":4,"ev":"bytes","by":"pc","every":-9,"value":"0A0A"})" + "\n",
         "is no event"},
        {"bytes without a side",
         kHeader2 + R"({"t":4,"ev":"bytes","every":9,"value":"0A0A"})" + "\n", "is no event"},
        {"bytes past any time",
         kHeader2 + R"({"t":4,"ev":"bytes","by":"pc","every":900000000000000000,"value":")" +
             std::string(24, 'A') + "\"}" + "\n",
         "is no event"},
        {"bytes out of time order",
         kHeader2 + run + "\n" + R"({"t":4,"ev":"bytes","by":"pc","every":1,"value":"0A0A"})" +
             "\n",
         "line 3, is earlier than the event before it (4 ns after 28 ns)"},
        {"a huge run",
         kHeader2 + R"({"t":4,"ev":"bytes","by":"pc","every":1,"value":")" +
             std::string(5000, 'A') + "\"}\n",
         "line 2, is longer"},
    };
    TempDir dir("recording");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(dir / "r.jsonl", c.text);
        auto read = readRecording(dir / "r.jsonl");
        ASSERT_TRUE(std::holds_alternative<std::string>(read));
        EXPECT_THAT(std::get<std::string>(read), HasSubstr(c.says));
    }
    auto folder = readRecording(dir.path);
    ASSERT_TRUE(std::holds_alternative<std::string>(folder));
    EXPECT_THAT(std::get<std::string>(folder), HasSubstr("is not a regular file"));
    auto missing = readRecording(dir / "none.jsonl");
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_THAT(std::get<std::string>(missing), HasSubstr("cannot be read"));
}

// The header carries the session's command whatever its length: a long one whole, one past
// the header's bound cut so that what was written is still read back.
TEST(Recording, AnyCommandLineGivesAHeaderThatReadsBack) {
    // Longer than an event line may be, as the huge line in the test above shows. The header has a
    // bound of its own, kMaxHeaderLine, so this word must come back whole.
    const std::string longWord(5000, 'x');
    std::vector<std::string> huge = {"ados", "--sim", "pen-speed=0"};
    for (int i = 0; i < 1000; ++i) huge.push_back(std::string(3000, '\x7f'));  // 3 MB of command
    struct Case {
        const char* name;
        std::vector<std::string> command;
        std::vector<std::string> readBack;
    } cases[] = {
        {"a word longer than any event",
         {"ados", "--type", longWord},
         {"ados", "--type", longWord}},
        {"past the header's bound",
         huge,
         {"ados", "--sim", "pen-speed=0", std::string(256, '\x7f') + "..."}},
    };
    TempDir dir("recording");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = LineRecorder::open(dir / "r.jsonl", "--record r.jsonl");
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LineRecorder>>(opened));
        LineRecorder& r = *std::get<0>(opened);
        RecordingHeader h = header("plotter");
        h.command = c.command;
        r.start(h);
        EXPECT_EQ(r.close(), std::nullopt);
        auto read = readRecording(dir / "r.jsonl");
        ASSERT_TRUE(std::holds_alternative<Recording>(read)) << std::get<std::string>(read);
        const auto& got = std::get<Recording>(read).header.command;
        // std::equal below takes its length from readBack alone and would read past the end of a
        // shorter result; this assertion stops the test first.
        ASSERT_GE(got.size(), c.readBack.size());
        EXPECT_TRUE(std::equal(c.readBack.begin(), c.readBack.end(), got.begin()));
        // Fewer words back than given means the command was shortened. The header then has to fit
        // its bound, and its last word stands for those left out. The position of the first
        // newline is the header's length.
        if (got.size() < c.command.size()) {
            EXPECT_LE(slurp(dir / "r.jsonl").find('\n'), kMaxHeaderLine);
            EXPECT_THAT(got.back(), testing::MatchesRegex("\\([0-9]+ more words\\)"));
        } else {
            EXPECT_EQ(got, c.command);
        }
    }
}

// The recorder writes both ends' watchers into one file in time order, the header first even
// for what came before it, and nothing at all if never started.
TEST(Recording, RecorderWritesWhatBothEndsSeeInOrder) {
    TempDir dir("recording");
    {
        auto opened = LineRecorder::open(dir / "never.jsonl", "--record never.jsonl");
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LineRecorder>>(opened));
        std::get<0>(opened)->atPlotter().outputsSet(true, true, 0);
        EXPECT_EQ(std::get<0>(opened)->close(), std::nullopt);
    }
    // An event told to a recorder that was never started leaves no file under any name. The
    // recorder is destroyed by now, so its destructor left none either.
    EXPECT_TRUE(dir.names().empty());
    auto opened = LineRecorder::open(dir / "r.jsonl", "--record r.jsonl");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LineRecorder>>(opened));
    LineRecorder& r = *std::get<0>(opened);
    // Told before start(), so the recorder has to hold it back until the header is written; it
    // comes out right after it.
    r.atPlotter().frameSet({2400, 7, devices::Parity::none, 1}, 0);
    r.start(header("plotter"));
    r.atPc().frameSet({2400, 7, devices::Parity::none, 1}, 10);
    r.atPc().sent(0x0A, 20, 30);  // the plotter's end tells this one
    // The byte is written once, from here, at its arrival time 30; the sent() above gives no line,
    // as the recording is made at the plotter's end.
    r.atPlotter().received({0x0A}, 30);
    // Handed over at 40 but not to start before 45, which becomes `from`; the 50 does not reach
    // the file. The last argument is the byte as it arrives, and gives the parity error.
    r.atPlotter().peerSent(0x54, 40, 45, 50, {0x54, true, false, false, false});
    // 35 lies before the 40 already told. The line gets t 40, since the reader refuses times that
    // go back, and keeps 60 as its `from`.
    r.atPlotter().peerBreak(true, 35, 60);  // told late: kept in order at the time before
    r.atPc().lineLost(60);
    EXPECT_EQ(r.close(), std::nullopt);
    const std::string text = slurp(dir / "r.jsonl");
    EXPECT_EQ(text.substr(text.find('\n') + 1),
              R"({"t":0,"ev":"frame","by":"plotter","baud":2400,"bits":"7N1"})"
              "\n"
              R"({"t":10,"ev":"frame","by":"pc","baud":2400,"bits":"7N1"})"
              "\n"
              R"({"t":30,"ev":"byte","by":"pc","value":"0A"})"
              "\n"
              R"({"t":40,"ev":"byte","by":"plotter","from":45,"value":"54","errors":["parity"]})"
              "\n"
              R"({"t":40,"ev":"break","by":"plotter","from":60,"on":true})"
              "\n"
              R"({"t":60,"ev":"lost"})"
              "\n");
    EXPECT_TRUE(std::holds_alternative<Recording>(readRecording(dir / "r.jsonl")));
}

// Bytes one side sends back to back at an even spacing share a line; any other event, another
// spacing, side or delay, an error, the cap, or a second of the session's time ends the run.
// Read back, every byte is where and when it was told.
TEST(Recording, EvenRunsOfBytesShareALineAndReadBackExactly) {
    TempDir dir("recording");
    auto opened = LineRecorder::open(dir / "r.jsonl", "--record r.jsonl");
    LineRecorder& r = *std::get<0>(opened);
    r.start(header("plotter"));
    std::vector<RecordedEvent> told;
    // Tells the recorder a byte and notes in `told` the event the reader should give back for it.
    // The PC's bytes come in as received at the plotter's end; the plotter's go through peerSent,
    // whose fourth argument, here from + 1000, leaves no trace in the event.
    auto byte = [&](By by, devices::Nanos t, devices::Nanos from, devices::Received ch) {
        RecordedEvent e;
        e.t = t;
        e.from = from;
        e.kind = Kind::byte;
        e.by = by;
        e.ch = ch;
        told.push_back(e);
        if (by == By::pc) return r.atPlotter().received(ch, t);
        r.atPlotter().peerSent(ch.value, t, from, from + 1000, ch);
    };
    // At 100, 110, 120 and 130. The next byte comes at 145, 15 after the last and not 10, so it
    // starts a run of its own.
    for (int i = 0; i < 4; ++i) byte(By::pc, 100 + 10 * i, 100 + 10 * i, {0x41});  // a run
    for (int i = 0; i < 2; ++i) byte(By::pc, 145 + 15 * i, 145 + 15 * i, {0x42});  // spaced 15
    for (int i = 0; i < 3; ++i) byte(By::plotter, 170, 200, {0x54});               // handed at once
    byte(By::plotter, 170, 210, {0x0D});                                           // later start
    // A run's line has no place for errors, so this byte gets a line to itself. It also parts the
    // two 0D bytes, which agree in side, time and start and could otherwise share a line.
    byte(By::plotter, 170, 210, {0x55, true, false, false, false});                // an error
    byte(By::plotter, 170, 210, {0x0D});
    byte(By::pc, 300, 300, {0x0A});  // alone between the plotter's bytes and the outputs
    // Told at the same time as the byte before it: a run still being gathered has to be written
    // first to keep the order.
    r.atPc().outputsSet(true, true, 300);
    RecordedEvent outputs;
    outputs.t = outputs.from = 300;
    outputs.kind = Kind::outputs;
    outputs.by = By::pc;
    outputs.a = outputs.b = true;
    told.push_back(outputs);
    // 600 bytes at a spacing of 7 pass the cap of 512. The 513th falls at 1000 + 7 * 512 = 4584,
    // and its value 512 wraps to 00, so a second line starts there with 0001.
    for (int i = 0; i < 600; ++i)
        byte(By::pc, 1000 + 7 * i, 1000 + 7 * i, {static_cast<std::uint8_t>(i)});
    // Long after, another run.
    for (int i = 0; i < 3; ++i) byte(By::pc, 2'000'000'000 + i, 2'000'000'000 + i, {0x30});
    EXPECT_EQ(r.close(), std::nullopt);
    const std::string text = slurp(dir / "r.jsonl");
    EXPECT_THAT(text, HasSubstr(R"("version":2)"));
    EXPECT_THAT(
        text,
        HasSubstr(
            "\n"
            R"({"t":100,"ev":"bytes","by":"pc","every":10,"value":"41414141"})"
            "\n"
            R"({"t":145,"ev":"bytes","by":"pc","every":15,"value":"4242"})"
            "\n"
            R"({"t":170,"ev":"bytes","by":"plotter","from":200,"every":0,"value":"545454"})"
            "\n"
            R"({"t":170,"ev":"byte","by":"plotter","from":210,"value":"0D"})"
            "\n"
            R"({"t":170,"ev":"byte","by":"plotter","from":210,"value":"55","errors":["parity"]})"
            "\n"
            R"({"t":170,"ev":"byte","by":"plotter","from":210,"value":"0D"})"
            "\n"
            R"({"t":300,"ev":"byte","by":"pc","value":"0A"})"
            "\n"
            R"({"t":300,"ev":"outputs","by":"pc","dtr":true,"rts":true})"
            "\n"
            R"({"t":1000,"ev":"bytes","by":"pc","every":7,"value":"000102)"));
    EXPECT_THAT(text, HasSubstr(R"({"t":4584,"ev":"bytes","by":"pc","every":7,"value":"0001)"));
    auto read = readRecording(dir / "r.jsonl");
    ASSERT_TRUE(std::holds_alternative<Recording>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<Recording>(read).events, told);
    // The cap: 512 bytes a line, then the 88 after.
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n';
    // The header, the eight lines spelled out above (three runs, four single bytes and the
    // outputs), two lines for the 600 bytes and one for the last run: 12 in all.
    EXPECT_EQ(lines, 1u + 8 + 2 + 1);
}

// A recording at the PC's end alone (a device): its bytes both ways and what its modem
// inputs show, as the plotter's outputs.
TEST(Recording, AtThePcsEndAloneTheBytesAndModemLinesAreKept) {
    TempDir dir("recording");
    auto opened = LineRecorder::open(dir / "r.jsonl", "--record r.jsonl");
    LineRecorder& r = *std::get<0>(opened);
    r.start(header("pc"));
    // One reading of the PC's modem inputs gives two events, outputs and signals, both told as the
    // plotter's.
    r.atPc().modemSeen({true, true, true, false}, 5);
    // The same state again writes nothing: no line has t 6.
    r.atPc().modemSeen({true, true, true, false}, 6);
    // With the header's end set to pc, sent() is what records the PC's byte, at the first of its
    // two times; in a recording made at the plotter's end the same call gave no line.
    r.atPc().sent(0x0A, 10, 20);
    r.atPc().received({0x54, false, true, false, false}, 30);
    EXPECT_EQ(r.close(), std::nullopt);
    const std::string text = slurp(dir / "r.jsonl");
    EXPECT_EQ(text.substr(text.find('\n') + 1),
              R"({"t":5,"ev":"outputs","by":"plotter","dtr":true,"rts":true})"
              "\n"
              R"({"t":5,"ev":"signals","by":"plotter","carrier":true,"ring":false})"
              "\n"
              R"({"t":10,"ev":"byte","by":"pc","value":"0A"})"
              "\n"
              R"({"t":30,"ev":"byte","by":"plotter","value":"54","errors":["framing"]})"
              "\n");
}

// A recording that reaches its bound ends on whole lines in time order, with a last "cut"
// event and a note that says why: what was told, in order, up to the cut.
TEST(Recording, ACutRecordingEndsOnAWholeLineWithItsCut) {
    struct Case {
        const char* name;
        RecordingLimits limits;
        bool cuts;
    };
    RecordingLimits bound;
    bound.maxBytes = 8192;
    // The event bound counts bytes, not lines: 20000 bytes in runs of 512 fill only 40 lines, far
    // below 1000, yet this row must be cut.
    RecordingLimits eventBound;
    eventBound.maxEvents = 1000;
    // The default bound: all of it, in several writes.
    const Case cases[] = {{"size bound", bound, true},
                          {"event bound", eventBound, true},
                          {"the default bound", {}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("recording");
        auto opened = LineRecorder::open(dir / "r.jsonl", "--record r.jsonl", c.limits);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LineRecorder>>(opened));
        LineRecorder& r = *std::get<0>(opened);
        r.start(header("plotter"));
        // Evenly spaced, so in runs of kMaxRunBytes a line.
        constexpr int kBytes = 20000;
        // A microsecond apart, so the 20000 bytes span 20 ms and no run is ended by the second of
        // session time.
        for (int i = 0; i < kBytes; ++i)
            r.atPlotter().received({static_cast<std::uint8_t>(i)}, devices::Nanos{i} * 1000);
        EXPECT_EQ(r.close(), std::nullopt);
        const std::string text = slurp(dir / "r.jsonl");
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        auto read = readRecording(dir / "r.jsonl");
        ASSERT_TRUE(std::holds_alternative<Recording>(read)) << std::get<std::string>(read);
        const auto& events = std::get<Recording>(read).events;
        ASSERT_FALSE(events.empty());
        const bool cut = events.back().kind == Kind::cut;
        EXPECT_EQ(cut, r.cutNote().has_value());
        EXPECT_EQ(cut, c.cuts);
        if (c.cuts) {
            // Both bounds cover the cut itself: its line counts among the bytes and its event
            // among the events, so room for it has to be kept before the bound is reached.
            EXPECT_LE(text.size(), c.limits.maxBytes);
            EXPECT_LE(events.size(), c.limits.maxEvents);
            EXPECT_THAT(r.cutNote().value_or(""), HasSubstr("was cut there"));
        }
        // What was kept is what was told, in order, up to the cut.
        const std::size_t kept = events.size() - (cut ? 1 : 0);
        EXPECT_EQ(kept == static_cast<std::size_t>(kBytes), !cut);
        // Values repeat after 256 bytes, so the index is cast down the same way as when the bytes
        // were told.
        for (std::size_t i = 0; i < kept; ++i)
            ASSERT_EQ(events[i].ch.value, static_cast<std::uint8_t>(i)) << i;
    }
}

// The recorded plotter on a line: it answers the PC's block after the recorded delay, with
// its spoiling, and goes silent at the first byte the recording does not hold.
struct ReplayOnLine : ::testing::Test {
    RecordedEvent ev(devices::Nanos t, Kind k, By by, std::uint8_t v = 0) {
        RecordedEvent e;
        e.t = t;
        e.kind = k;
        e.by = by;
        e.ch.value = v;
        return e;
    }
    // Builds a recording in which the PC sends LF at 1 and 2 ms, the plotter answers at 7 ms, 5 ms
    // after the PC's last byte, with T and a CR that has a parity error, and the PC sends one more
    // LF at 20 ms. The plotter's frame and outputs take indexes 0 and 1; tests that edit the list
    // count on that.
    void SetUp() override {
        const devices::Frame f{9600, 8, devices::Parity::none, 1};
        rec.header.end = "plotter";
        auto frame = ev(0, Kind::frame, By::plotter);
        frame.frame = f;
        rec.events.push_back(frame);
        auto outputs = ev(0, Kind::outputs, By::plotter);
        outputs.a = outputs.b = true;
        rec.events.push_back(outputs);
        rec.events.push_back(ev(1'000'000, Kind::byte, By::pc, 0x0A));
        rec.events.push_back(ev(2'000'000, Kind::byte, By::pc, 0x0A));
        rec.events.push_back(ev(7'000'000, Kind::byte, By::plotter, 'T'));
        auto spoiled = ev(7'000'000, Kind::byte, By::plotter, 0x0D);
        spoiled.ch.parityError = true;
        rec.events.push_back(spoiled);
        rec.events.push_back(ev(20'000'000, Kind::byte, By::pc, 0x0A));
        line.end(devices::SerialLine::Side::a).setFrame(f);
    }
    Recording rec;
    TestClock clock;
    devices::SerialLine line{clock};
    std::vector<Divergence> diverged;
    std::unique_ptr<ReplayPeer> peer;
    // Kept apart from SetUp so that a test can first edit the recording or the PC's frame. The
    // peer sits on side b, the plotter's, and asks for the PC's frame through a call, so it gets
    // the setting of the moment.
    void start() {
        peer = std::make_unique<ReplayPeer>(
            rec, line.end(devices::SerialLine::Side::b),
            [this] { return line.end(devices::SerialLine::Side::a).frame(); },
            [this](const Divergence& d) { diverged.push_back(d); });
        line.attach(devices::SerialLine::Side::b, *peer);
    }
    // `peer` is declared after `line` and so destroyed before it; the line has to let go of the
    // peer while both still exist.
    void TearDown() override { line.detach(); }
    // Everything the PC's end receives until `until`, stepping the clock.
    std::vector<std::pair<devices::Nanos, devices::Received>> received(devices::Nanos until) {
        std::vector<std::pair<devices::Nanos, devices::Received>> out;
        // Steps of 10 microseconds up to and including `until`, so a time noted may be up to a
        // step late. The clock is left just past `until`, and a second call goes on from there.
        // The inner loop takes whatever is due at a step, which may be more than one byte.
        for (; clock.t <= until; clock.t += 10'000)
            while (auto r = line.end(devices::SerialLine::Side::a).receive())
                out.emplace_back(clock.t, *r);
        return out;
    }
};

TEST_F(ReplayOnLine, AnswersAtTheRecordedDelayAfterThePcsByte) {
    start();
    devices::SerialLine::End& pc = line.end(devices::SerialLine::Side::a);
    EXPECT_TRUE(pc.pollModemInputs().dsr);
    // The PC is 3 ms later than recorded: the answer follows it.
    clock.t = 3'000'000;
    pc.send(0x0A);
    pc.send(0x0A);
    const devices::Nanos ct = pc.frame().charTime();
    auto got = received(30'000'000);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second.value, 'T');
    // The second LF arrived at 3 ms + 2 character times; the reply went 5 ms later.
    EXPECT_GE(got[0].first, 3'000'000 + 2 * ct + 5'000'000 + ct);
    // A character at 9600 baud 8N1 is 10 bits, about 1.04 ms, so T is expected at about 3 + 2.08 +
    // 5 + 1.04 = 11.1 ms, the last part being its own time on the line. The 20 microseconds on top
    // are two steps of the clock in received().
    EXPECT_LT(got[0].first, 3'000'000 + 2 * ct + 5'000'000 + ct + 20'000);
    EXPECT_EQ(got[1].second, (devices::Received{0x0D, true, false, false, false}));
    EXPECT_TRUE(diverged.empty());
    // The LF recorded at 20 ms has not come from the PC, so the recording is not used up, however
    // long the wait.
    EXPECT_FALSE(peer->done());
}

TEST_F(ReplayOnLine, AnotherByteIsADivergenceAndThePlotterFallsSilent) {
    start();
    devices::SerialLine::End& pc = line.end(devices::SerialLine::Side::a);
    clock.t = 1'000'000;
    pc.send(0x0A);
    pc.send('M');
    // Waits well past the recorded 5 ms: the first LF matched, but the answer follows the second,
    // and after a wrong byte in its place nothing comes.
    EXPECT_TRUE(received(30'000'000).empty());
    ASSERT_EQ(diverged.size(), 1u);
    EXPECT_EQ(diverged[0].text(),
              "block 1 (emptyBlock), byte 2: the recording holds 0Ah (LF), the PC sent 4Dh 'M'");
    // The peer does not pick up again after a divergence, and reports no second one for what the
    // PC sends later.
    pc.send(0x0A);
    received(40'000'000);
    EXPECT_EQ(diverged.size(), 1u);
}

TEST_F(ReplayOnLine, AnotherSpeedAtThePcIsADivergence) {
    auto frame = ev(500'000, Kind::frame, By::pc);
    frame.frame = {9600, 8, devices::Parity::none, 1};
    // The fixture's recording holds no frame of the PC, so there would be no speed to compare
    // with. Index 2 puts one after the plotter's frame and outputs and before the first LF.
    rec.events.insert(rec.events.begin() + 2, frame);
    line.end(devices::SerialLine::Side::a).setFrame({4800, 8, devices::Parity::none, 1});
    start();
    clock.t = 1'000'000;
    line.end(devices::SerialLine::Side::a).send(0x0A);
    // At 4800 baud a character takes about 2.08 ms, so the LF sent at 1 ms has arrived by about
    // 3.1 ms, well within this wait.
    received(5'000'000);
    ASSERT_EQ(diverged.size(), 1u);
    EXPECT_THAT(diverged[0].text(), HasSubstr("the recording holds the PC's line at 9600 baud"));
    EXPECT_THAT(diverged[0].text(), HasSubstr("at 4800 baud 8N1"));
}

TEST_F(ReplayOnLine, MoreFromThePcThanRecordedIsADivergence) {
    rec.events.resize(3);  // one LF from the PC, nothing more
    start();
    devices::SerialLine::End& pc = line.end(devices::SerialLine::Side::a);
    clock.t = 1'000'000;
    pc.send(0x0A);
    pc.send(0x0A);
    received(10'000'000);
    ASSERT_EQ(diverged.size(), 1u);
    EXPECT_EQ(diverged[0].text(),
              "block 1, byte 2: the recording holds nothing more from the PC (it ends "
              "there), "
              "the PC sent 0Ah (LF)");
    // The one recorded LF has been matched and nothing is left to play, so the peer is done even
    // though the PC strayed afterwards.
    EXPECT_TRUE(peer->done());
}

}  // namespace
}  // namespace app
