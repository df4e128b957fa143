#include "view/hub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using plotter::Drawing;
using plotter::Point;
using testing::ElementsAre;

// The events in a piece of the stream, in order, with their ids.
struct Sse {
    std::uint64_t id;
    json data;
};
std::vector<Sse> parse(const std::string& text) {
    std::vector<Sse> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find("\n\n", at);
        EXPECT_NE(end, std::string::npos) << "an event that never ends: " << text.substr(at);
        if (end == std::string::npos) break;
        const std::string event = text.substr(at, end - at);
        const auto nl = event.find('\n');
        EXPECT_EQ(event.rfind("id: ", 0), 0u) << event;
        EXPECT_EQ(event.compare(nl + 1, 6, "data: "), 0) << event;
        out.push_back({std::stoull(event.substr(4, nl - 4)), json::parse(event.substr(nl + 7))});
        at = end + 2;
    }
    return out;
}

std::vector<std::string> types(const std::vector<Sse>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.data["type"]);
    return out;
}

class HubTest : public testing::Test {
  protected:
    plotter::SvgOptions picture() const {
        plotter::SvgOptions o;
        o.title = "what it drew";
        return o;
    }
    void draw(Point from, Point to, int pen = 1) {
        drawing.line(pen, from, to);
        hub.drawing(drawing, picture());
    }
    std::vector<Sse> read(view::Cursor& c, std::chrono::milliseconds wait = 0ms) {
        return parse(hub.read(c, wait));
    }
    // Every event there is, however many takes that needs.
    std::vector<Sse> readAll(view::Cursor& c) {
        std::string text;
        do text += hub.read(c, 0ms);
        while (c.behind);
        return parse(text);
    }

    Drawing drawing;
    view::Hub hub;
};

TEST_F(HubTest, ANewReaderGetsTheDrawingSoFarThenTheLiveMoves) {
    draw({0, 0}, {100, 0});
    draw({100, 0}, {100, 50});  // the same stroke grows
    hub.pen({100, 50}, 1, true);
    hub.screen("TECT PA1175\nSUBTEST?");

    view::Cursor c = hub.resume(std::nullopt);
    auto snap = read(c);
    ASSERT_THAT(types(snap), ElementsAre("snapshot"));
    const json& s = snap[0].data;
    EXPECT_EQ(snap[0].id, hub.nextId() - 1);
    ASSERT_EQ(s["strokes"].size(), 1u);
    EXPECT_EQ(s["strokes"][0]["points"], json({0, 0, 100, 0, 100, 50}));
    EXPECT_EQ(s["pen"]["x"], 100);
    EXPECT_EQ(s["screen"], json({"TECT PA1175"}));
    EXPECT_EQ(s["screen_open"], "SUBTEST?");

    draw({100, 50}, {0, 50});  // grows on: the event repeats the joint
    draw({10, 10}, {20, 20}, 2);
    drawing.newSheet();
    draw({1, 1}, {2, 2});
    auto live = readAll(c);
    ASSERT_THAT(types(live), ElementsAre("stroke", "stroke", "sheet", "stroke"));
    EXPECT_EQ(live[0].data["n"], 0);
    EXPECT_EQ(live[0].data["more"], true);
    EXPECT_EQ(live[0].data["points"], json({100, 50, 0, 50}));
    EXPECT_EQ(live[1].data["pen"], 2);
    EXPECT_EQ(live[1].data["more"], false);
    EXPECT_EQ(live[2].data["sheets"], 2);
    EXPECT_EQ(live[3].data["sheet"], 2);
    for (std::size_t i = 1; i < live.size(); ++i) EXPECT_EQ(live[i].id, live[i - 1].id + 1);
    EXPECT_EQ(live[0].id, snap[0].id + 1);
}

TEST_F(HubTest, ThePictureIsTheSimulatorsDrawingAsThePlotFileHasIt) {
    drawing.beginLabel({1, {5, 5}, 30, 0, "AB"});
    draw({5, 5}, {10, 40});
    drawing.endLabel();
    draw({10, 40}, {80, 40}, 3);
    drawing.travel({80, 40}, {0, 0});
    drawing.mark({{0, 0}, 'A', 0x21, 4, 0});
    hub.drawing(drawing, picture());
    drawing.newSheet();
    draw({0, 0}, {30, 30});
    draw({30, 30}, {30, 60});
    plotter::SvgOptions withTravel = picture();
    withTravel.travel = true;
    hub.drawing(drawing, withTravel);
    EXPECT_EQ(hub.svg(), plotter::toSvg(drawing, withTravel));
}

// Coordinates go out to the tenth the picture draws (%.1f, no ".0", no "-0"), whatever the
// double holds: ties, sums a hair off a whole unit, values past the quick way.
TEST_F(HubTest, CoordinatesAreTheTenthsThePictureDraws) {
    const std::vector<double> values = {0,
                                        8398,
                                        -200,
                                        5033.333333333333,
                                        3200.0000000000005,
                                        0.05,
                                        0.15,
                                        0.25,
                                        0.35,
                                        -0.04,
                                        -0.05,
                                        -2.55,
                                        1e-7,
                                        123456.75,
                                        -0.96,
                                        999999999.95,
                                        1234567890123.45};
    std::string expected;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i + 1 < values.size()) drawing.line(1, {values[i], 1}, {values[i + 1], 1});
        char text[64];
        std::snprintf(text, sizeof text, "%.1f", values[i]);
        std::string v = text;
        if (v.ends_with(".0")) v.resize(v.size() - 2);
        if (v == "-0") v = "0";
        expected += (i ? "," : "") + v + ",1";
    }
    view::Cursor c = hub.resume(std::nullopt);
    read(c);
    hub.drawing(drawing, picture());
    const std::string text = hub.read(c, 0ms);
    EXPECT_NE(text.find("\"points\":[" + expected + "]"), std::string::npos)
        << text << "\nexpected " << expected;
}

// Snapshots made and sent change nothing of the hub's drawing: the picture made after them is
// still the drawing's own, to the last fraction and label.
TEST_F(HubTest, ThePictureIsTheDrawingsOwnOnceSnapshotsHoldItsStrokes) {
    drawing.beginLabel({1, {5, 5}, 30, 0, "AB"});
    draw({5.25, 5}, {10, 40.125});
    drawing.endLabel();
    draw({0, 40}, {80, 1e-7}, 3);
    drawing.travel({80, 40}, {0, 0});
    drawing.mark({{0, 0}, 'A', 0x21, 4, 0});
    hub.drawing(drawing, picture());
    plotter::SvgOptions withTravel = picture();
    withTravel.travel = true;
    view::Cursor c = hub.resume(std::nullopt);
    read(c);
    drawing.newSheet();
    draw({0, 0}, {30, 30});
    draw({30, 30}, {30, 60});
    drawing.travel({30, 60}, {1, 1});
    hub.drawing(drawing, withTravel);
    for (int i = 0; i < 5000; ++i) hub.wire("a snapshot anew");
    view::Cursor again = hub.resume(std::nullopt);
    const auto snap = read(again);
    ASSERT_THAT(types(snap), ElementsAre("snapshot"));
    EXPECT_EQ(snap[0].data["strokes"].size(), drawing.strokes().size());
    EXPECT_EQ(snap[0].data["travels"].size(), drawing.travels().size());
    EXPECT_EQ(snap[0].data["strokes"][2]["points"], json({0, 0, 30, 30, 30, 60}));
    EXPECT_EQ(hub.svg(), plotter::toSvg(drawing, withTravel));
}

// A snapshot's text is written as it goes out, a bounded piece at a time, from the points that
// every snapshot shares: a reader that takes one piece and leaves costs that piece, the pieces
// together are the very text one read writes whole (strokes cut anywhere, grown over several
// looks, travels, marks), and a snapshot half sent stays what it was, whatever is drawn after.
TEST_F(HubTest, ASnapshotIsWrittenPieceByPieceAsItGoesOut) {
    view::Hub::Limits small;
    small.snapshotBytes = 1000;
    view::Hub pieces(small), whole;
    Drawing d;
    auto both = [&] {
        pieces.drawing(d, picture());
        whole.drawing(d, picture());
    };
    for (int i = 0; i < 300; ++i) {
        d.line(1 + i % 8, {i * 1.0, 0.5}, {i + 0.5, 1000.5});
        both();
        if (i % 7 == 0) {
            d.line(1 + i % 8, {i + 0.5, 1000.5}, {i * 2.0, 3});  // it grows at the next look
            both();
        }
        if (i % 5 == 0) d.travel({i * 2.0, 3}, {i + 1.0, 0.5});
        if (i % 50 == 0) d.mark({{i * 1.0, 0}, 'A', 0x21, static_cast<std::uint64_t>(i), 0});
    }
    both();
    pieces.screen("TECT PA1175\n");
    whole.screen("TECT PA1175\n");
    view::Cursor c = pieces.resume(std::nullopt);
    std::string text, all;
    int taken = 0;
    do {
        const view::Piece p = pieces.take(c, 0ms);
        std::size_t bytes = p.text.size();
        for (const auto& part : p.shared) {
            text += *part;
            bytes += part->size();
        }
        text += p.text;
        EXPECT_LE(bytes, small.snapshotBytes + 256) << "piece " << taken;
        if (++taken == 1) {
            view::Cursor w = whole.resume(std::nullopt);
            all = whole.read(w, 0ms);
        }
        if (taken == 3) {
            // Drawn meanwhile, and past what the ring keeps: the next reader's snapshot.
            d.line(2, {0, 0}, {7, 7});
            both();
            for (int i = 0; i < 5000; ++i) pieces.wire("a snapshot anew");
        }
    } while (c.sending);
    EXPECT_GT(taken, 20);
    const auto got = parse(text);
    ASSERT_THAT(types(got), ElementsAre("snapshot"));
    const json& s = got[0].data;
    ASSERT_EQ(s["strokes"].size(), 300u);
    EXPECT_EQ(s["strokes"][7]["points"], json({7, 0.5, 7.5, 1000.5, 14, 3}));
    EXPECT_EQ(s["travels"].size(), 60u);
    EXPECT_EQ(s["marks"].size(), 6u);
    EXPECT_EQ(s["screen"], json({"TECT PA1175"}));
    EXPECT_TRUE(text == all) << "the same text as one read writes, and the drawing as it was "
                                "when the snapshot began";

    view::Cursor later = pieces.resume(std::nullopt);
    const auto next = parse(pieces.read(later, 0ms));
    EXPECT_EQ(pieces.snapshotsBuilt(), 2u);
    EXPECT_EQ(next[0].data["strokes"].size(), 301u);
}

TEST_F(HubTest, LastEventIdResumesWhileTheEventIsKeptElseASnapshot) {
    view::Hub::Limits small;
    small.events = 8;
    view::Hub h(small);
    for (int i = 0; i < 5; ++i) h.tally(0, i);
    // 1 to 5 are out; the client saw up to 3.
    view::Cursor c = h.resume(3);
    EXPECT_FALSE(c.fresh);
    auto rest = parse(h.read(c, 0ms));
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].id, 4u);
    EXPECT_EQ(rest[1].data["cycles"], 4);

    for (int i = 5; i < 20; ++i) h.tally(0, i);
    EXPECT_TRUE(h.resume(3).fresh) << "event 4 is gone from the ring";
    EXPECT_TRUE(h.resume(999).fresh) << "an id this hub never gave (an earlier process's)";
    view::Cursor fromStart = h.resume(std::nullopt);
    EXPECT_TRUE(fromStart.fresh);
    auto snap = parse(h.read(fromStart, 0ms));
    ASSERT_THAT(types(snap), ElementsAre("snapshot"));
    EXPECT_EQ(snap[0].id, 20u);
    EXPECT_EQ(snap[0].data["tallies"].back()["cycles"], 19);
}

TEST_F(HubTest, AReaderThatFellBehindGetsAFreshSnapshotNotTheBacklog) {
    view::Hub::Limits small;
    small.events = 16;
    view::Hub h(small);
    view::Cursor c = h.resume(std::nullopt);
    parse(h.read(c, 0ms));  // the snapshot
    Drawing d;
    // Far more than the ring holds, while the reader reads nothing.
    for (int i = 0; i < 10000; ++i) {
        d.line(1, {0, double(i)}, {1, double(i)});
        h.drawing(d, picture());
        h.wire("> block " + std::to_string(i));
    }
    auto next = parse(h.read(c, 0ms));
    ASSERT_THAT(types(next), ElementsAre("snapshot"));
    EXPECT_EQ(next[0].data["strokes"].size(), 10000u);
    EXPECT_EQ(next[0].data["wire"].size(), view::Hub::Limits{}.wireLines);
    EXPECT_EQ(next[0].data["wire"].back(), "> block 9999");
    EXPECT_TRUE(parse(h.read(c, 0ms)).empty()) << "then nothing until something new";
}

TEST_F(HubTest, ReadersThatComeAndGoShareOneSnapshotAndMissNothing) {
    view::Hub::Limits slow;
    slow.snapshotAge = std::chrono::hours(1);  // nothing here outlives it
    view::Hub h(slow);
    Drawing d;
    d.line(1, {0, 0}, {10, 10});
    h.drawing(d, picture());
    std::string first;
    for (int i = 0; i < 50; ++i) {
        view::Cursor c = h.resume(std::nullopt);
        const std::string got = h.read(c, 0ms);
        if (i == 0) first = got;
        EXPECT_EQ(got, first);
    }
    EXPECT_EQ(h.snapshotsBuilt(), 1u) << "one for every reader while nothing changed";

    // Changed since: a reader starts from the snapshot it shares, then takes what came after.
    d.line(1, {10, 10}, {20, 0});
    h.tally(0, 7);
    view::Cursor late = h.resume(std::nullopt);
    auto got = parse(h.read(late, 0ms));
    ASSERT_THAT(types(got), ElementsAre("snapshot"));
    EXPECT_EQ(h.snapshotsBuilt(), 1u);
    auto rest = parse(h.read(late, 0ms));
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back().data["cycles"], 7);
    EXPECT_EQ(rest.back().id, h.nextId() - 1);

    // A snapshot whose events after it have left the ring is built anew.
    for (int i = 0; i < 5000; ++i) h.wire("> " + std::to_string(i));
    view::Cursor after = h.resume(std::nullopt);
    got = parse(h.read(after, 0ms));
    EXPECT_EQ(h.snapshotsBuilt(), 2u);
    EXPECT_EQ(got[0].id, h.nextId() - 1);
    EXPECT_EQ(got[0].data["tallies"].back()["cycles"], 7);
}

// The ring holds at most its bytes of events (4 MiB), however few they are: a reader that
// resumes gets at most that much backlog, and an event pushed out by the bytes, not by the
// count, sends it to a snapshot. Big wire lines and strokes of many points alike.
TEST_F(HubTest, TheRingKeepsNoMoreThanItsBytes) {
    const std::size_t bound = view::Hub::Limits{}.eventBytes;
    ASSERT_EQ(bound, std::size_t{4} << 20);
    for (const bool strokes : {false, true}) {
        SCOPED_TRACE(strokes ? "strokes" : "wire lines");
        view::Hub h;
        Drawing d;
        const std::uint64_t first = h.nextId();
        // 12 MiB or so in 200 events, far below the count bound.
        for (int i = 0; i < 200; ++i) {
            if (strokes) {
                for (int p = 0; p < 4000; ++p)
                    d.line(1, {double(p), double(i)}, {p + 1.0, double(i)});
                h.drawing(d, picture());
            } else {
                h.wire(std::string(64 << 10, static_cast<char>('a' + i % 26)));
            }
        }
        const std::uint64_t last = h.nextId() - 1;
        ASSERT_LT(last - first, view::Hub::Limits{}.events);
        EXPECT_TRUE(h.resume(first).fresh) << "the oldest went for the bytes";
        // The oldest still kept, and everything after it, read as a resuming reader would.
        std::uint64_t kept = first;
        while (kept < last && h.resume(kept).fresh) ++kept;
        view::Cursor c = h.resume(kept);
        ASSERT_FALSE(c.fresh);
        std::size_t bytes = 0, events = 0;
        do {
            const std::string piece = h.read(c, 0ms);
            ASSERT_FALSE(piece.empty());
            bytes += piece.size();
            events += parse(piece).size();
        } while (c.behind);
        EXPECT_EQ(events, last - kept);
        EXPECT_LE(bytes, bound);
        // A wire line's text is what it takes; a stroke counts its points' memory, more
        // than its text.
        if (!strokes) {
            EXPECT_GT(bytes, bound / 2) << "it keeps what it may";
        }
    }
}

TEST_F(HubTest, AReaderTakesABoundedPieceAndIsToldWhenMoreWaits) {
    view::Hub::Limits small;
    small.readBytes = 1000;
    view::Hub h(small);
    view::Cursor c = h.resume(std::nullopt);
    parse(h.read(c, 0ms));  // the snapshot
    Drawing d;
    for (int i = 0; i < 100; ++i) {
        d.line(1, {0, double(i)}, {1, double(i) + 0.5});  // a stroke of its own each
        h.drawing(d, picture());
    }
    std::vector<Sse> all;
    int pieces = 0;
    do {
        auto piece = parse(h.read(c, 0ms));
        ASSERT_FALSE(piece.empty());
        all.insert(all.end(), piece.begin(), piece.end());
        ++pieces;
    } while (c.behind);
    EXPECT_GT(pieces, 1);
    ASSERT_EQ(all.size(), 100u) << "every stroke once, none lost between the pieces";
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].data["n"], i);
        EXPECT_EQ(all[i].data["points"], json({0, i, 1, i + 0.5}));
    }
    EXPECT_EQ(all.back().id, h.nextId() - 1);
}

TEST_F(HubTest, AReadWaitsBoundedAndWakesOnAnEventOrTheEnd) {
    view::Cursor c = hub.resume(std::nullopt);
    read(c);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(hub.read(c, 30ms).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    std::thread teller([&] {
        std::this_thread::sleep_for(20ms);
        hub.verdict("fail", "fail: 2 errors counted in subtest 4 (command syntax)", 2, 1, "normal");
        hub.end();
    });
    auto got = read(c, 10s);
    teller.join();
    ASSERT_THAT(types(got), ElementsAre("verdict"));
    EXPECT_EQ(got[0].data["verdict"], "fail");
    EXPECT_EQ(got[0].data["status"], 1);
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_TRUE(hub.read(c, 30ms).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - ended, 30ms)
        << "a reader at the end does not spin";
    hub.release();
    EXPECT_TRUE(hub.read(c, 10s).empty()) << "a stopping server's reads wait no more";
}

TEST_F(HubTest, PanelActionsAreQueuedForTheSessionAndBadOnesChangeNothing) {
    int woken = 0;
    hub.onAsked([&] { ++woken; });
    struct Case {
        std::string action;
        bool taken;
    };
    for (const Case& k : std::vector<Case>{{"manual", true},
                                           {"fault=parity", true},
                                           {"explode", false},
                                           {"fault=fire", false},
                                           {"", false},
                                           {"MANUAL", false}}) {
        auto error = hub.ask(k.action);
        EXPECT_EQ(!error, k.taken) << k.action << ": " << (error ? error->why : "");
        if (error) {
            EXPECT_EQ(error->kind, view::Refusal::Kind::wrong) << k.action;
        }
    }
    EXPECT_EQ(woken, 2);
    auto asked = hub.takeAsked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].action, plotter::PanelAction::manual);
    EXPECT_EQ(asked[1].action, plotter::PanelAction::fault);
    EXPECT_TRUE(hub.takeAsked().empty());

    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(hub.ask("plot"));
    EXPECT_FALSE(hub.ask("manual"));
    EXPECT_EQ(hub.takeAsked().size(), 2u) << "the picture written once however often asked";

    for (std::size_t i = 0; i < view::Hub::Limits{}.asked; ++i) EXPECT_FALSE(hub.ask("computer"));
    const auto full = hub.ask("computer");
    ASSERT_TRUE(full) << "a session that takes none fills no memory";
    EXPECT_EQ(full->kind, view::Refusal::Kind::busy) << "to be asked again, not corrected";
    hub.takeAsked();
    hub.end();
    EXPECT_TRUE(hub.ask("computer"));
    EXPECT_TRUE(hub.takeAsked().empty());
}

TEST_F(HubTest, StateEventsGoOutOnlyWhenTheyChange) {
    const auto before = hub.nextId();
    hub.panel({});
    hub.panel({});
    hub.line({"channel 1 (simulator): 2400 baud 7N1"});
    hub.line({"channel 1 (simulator): 2400 baud 7N1"});
    hub.pen({0, 0}, 1, false);
    hub.pen({0, 0}, 1, false);
    hub.drawing(drawing, picture());  // nothing drawn
    EXPECT_EQ(hub.nextId(), before + 3);
}

TEST_F(HubTest, TheSnapshotKeepsTheLastScreenLinesAndCutsEndlessOnes) {
    for (int i = 0; i < 1000; ++i) hub.screen("line " + std::to_string(i) + "\n");
    hub.screen(std::string(10000, 'x'));
    view::Cursor c = hub.resume(std::nullopt);
    const json s = read(c)[0].data;
    EXPECT_LE(s["screen"].size(), view::Hub::Limits{}.screenLines);
    EXPECT_EQ(s["screen"][s["screen"].size() - 3], "line 999");
    EXPECT_LT(s["screen_open"].get<std::string>().size(), 10000u);
}

}  // namespace

// The screen, wire and progress events are written by hand, not through a json value: byte
// for byte what the JSON library writes, for every kind of text the PC may show.
TEST(HubEventText, IsWhatTheJsonLibraryWrites) {
    const std::vector<std::string> texts = {
        "",
        "TECT PA1175\n",
        "\xD0\xA1\xD0\xA2\xD0\x90\xD0\x9D\xD0\x94\xD0\x90\xD0\xA0\xD0\xA2?(Y/N):[Y]",  // Cyrillic
        "quote \" backslash \\ slash / del \x7F",
        std::string("controls \x01\x08\t\n\x0B\x0C\r\x1B\x1F end") + '\0' + "after nul",
        "\xF0\x9F\x98\x80 four bytes, \xEF\xBF\xBF at the top of the plane",
        "lone \xC0 lead",
        "cut short \xD0",
        "surrogate \xED\xA0\x80",
        "overlong \xE0\x80\xAF",
        "past U+10FFFF \xF4\x90\x80\x80",
        "stray \x80 continuation",
    };
    auto dumped = [](const char* type, json j) {
        j["type"] = type;
        return j.dump(-1, ' ', false, json::error_handler_t::replace);
    };
    for (const std::string& t : texts) {
        SCOPED_TRACE(testing::PrintToString(t));
        view::Hub h;
        view::Cursor c = h.resume(std::nullopt);
        h.read(c, 0ms);  // the snapshot
        h.screen(t);
        h.screenOpen(t);
        h.wire(t);
        view::ProgressState p;
        p.subtest = "E";
        p.what = t;
        p.block = 3;
        p.blocks = 86;
        p.cycle = 1;
        p.cycles = 8;
        p.errors = 2;
        p.secondsLeft = 620.152197357;
        p.text = t;
        h.progress(p);
        p.blocks.reset();
        p.secondsLeft.reset();
        h.progress(p);
        h.panel({true, false, true, t});
        h.line({t, "panel: " + t});
        h.verdict("fail", t, 3, -1, t);
        const std::string got = h.read(c, 0ms);
        std::vector<std::string> data;
        for (std::size_t at = got.find("data: "); at != std::string::npos;
             at = got.find("data: ", at + 1))
            data.push_back(got.substr(at + 6, got.find("\n\n", at) - at - 6));
        ASSERT_EQ(data.size(), 8u);
        EXPECT_EQ(data[0], dumped("screen", {{"text", t}}));
        EXPECT_EQ(data[1], dumped("screen_open", {{"text", t}}));
        EXPECT_EQ(data[2], dumped("wire", {{"line", t}}));
        json j = {{"subtest", "E"}, {"what", t},   {"block", 3},  {"blocks", 86},
                  {"cycle", 1},     {"cycles", 8}, {"errors", 2}, {"seconds_left", 620.152197357},
                  {"text", t}};
        EXPECT_EQ(data[3], dumped("progress", j));
        j["blocks"] = nullptr;
        j["seconds_left"] = nullptr;
        EXPECT_EQ(data[4], dumped("progress", j));
        EXPECT_EQ(data[5],
                  dumped("panel",
                         {{"manual", true}, {"low_speed", false}, {"power", true}, {"fault", t}}));
        EXPECT_EQ(data[6], dumped("line", {{"lines", {t, "panel: " + t}}}));
        EXPECT_EQ(
            data[7],
            dumped("verdict",
                   {{"verdict", "fail"}, {"text", t}, {"errors", 3}, {"status", -1}, {"end", t}}));
    }
}

// The session writes the strokes' text a reader has yet to take once it has ended: the stream
// is the same to the byte as when the reader writes them.
TEST(HubWriteLast, GivesTheStreamTheReaderWouldHaveWritten) {
    std::string streams[2];
    for (int ahead = 0; ahead < 2; ++ahead) {
        view::Hub h;
        Drawing d;
        view::Cursor c = h.resume(std::nullopt);
        h.read(c, 0ms);  // the snapshot
        d.line(1, {0, 0}, {10, 10});
        h.drawing(d);
        std::string& got = streams[ahead];
        got = h.read(c, 0ms);
        for (int i = 0; i < 3; ++i) {
            d.line(1, {10.0 + i, 10}, {20.5 + i, 0.25});  // a stroke of its own each
            d.travel({20.5 + i, 0.25}, {30, 30});
            h.drawing(d);
            h.tally(0, i);
        }
        h.end();
        if (ahead) h.writeLast();
        do got += h.read(c, 0ms);
        while (c.behind);
    }
    EXPECT_EQ(streams[1], streams[0]);
    EXPECT_EQ(parse(streams[1]).size(), 1u + 3 * 3);
}
