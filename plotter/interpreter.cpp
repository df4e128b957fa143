#include "plotter/interpreter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "plotter/font.h"

namespace plotter {

namespace {

// An open command longer than this is noise, not a command.
constexpr std::size_t kMaxCommand = 1024;
constexpr std::size_t kMaxPairs = 255;

enum class Form : std::uint8_t { none, one, pair, pairs, pairsDollar, five, three, text };

struct Mnemonic {
    std::string_view name;
    Form form;
};

constexpr std::array<Mnemonic, 10> kMnemonics = {{
    {"SP", Form::one},
    {"MA", Form::pair},
    {"MR", Form::pair},
    {"DA", Form::pairsDollar},
    {"DR", Form::pairs},
    {"AA", Form::five},
    {"SO", Form::none},
    {"PS", Form::none},
    {"DT", Form::three},
    {"TX", Form::text},
}};

bool isSyntaxClass(PanelCode c) {
    return c == PanelCode::unknownCommand || c == PanelCode::badOperands || c == PanelCode::syntax;
}

}  // namespace

struct Interpreter::Command {
    std::string_view name;
    std::vector<std::int32_t> numbers;
    std::vector<std::array<std::optional<std::int32_t>, 2>> pairs;  // nullopt stands for "$"
    std::string text;
};

namespace {

enum class State : std::uint8_t { complete, incomplete, error };

// Recursive descent over the open command; running out of text is "incomplete", never an error.
class Parser {
  public:
    explicit Parser(std::string_view s) : s_(s) {}

    State parse(Interpreter::Command& c, PanelCode& code) {
        run(c);
        code = code_;
        return state_;
    }

  private:
    bool out() {
        if (i_ < s_.size()) return false;
        state_ = State::incomplete;
        return true;
    }
    bool fail(PanelCode c) {
        state_ = State::error;
        code_ = c;
        return false;
    }
    bool expect(char c) {
        if (out()) return false;
        if (s_[i_] != c) return fail(PanelCode::syntax);
        ++i_;
        return true;
    }
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool number(std::optional<std::int32_t>& v, bool dollar) {
        if (out()) return false;
        if (dollar && s_[i_] == '$') {
            ++i_;
            v.reset();
            return true;
        }
        const bool negative = s_[i_] == '-';
        if (negative) {
            ++i_;
            if (out()) return false;
        }
        if (!digit(s_[i_])) return fail(PanelCode::syntax);
        std::int32_t n = 0;
        int digits = 0;
        // A number ends at the first non-digit, so one at the end of the text may go on.
        while (!out() && digit(s_[i_])) {
            if (++digits > 5) return fail(PanelCode::badOperands);
            n = n * 10 + (s_[i_] - '0');
            ++i_;
        }
        if (state_ == State::incomplete) return false;
        v = negative ? -n : n;
        return true;
    }
    bool plain(std::vector<std::int32_t>& into) {
        std::optional<std::int32_t> v;
        if (!number(v, false)) return false;
        into.push_back(*v);
        return true;
    }
    bool numbers(std::vector<std::int32_t>& into, int count) {
        for (int k = 0; k < count; ++k) {
            if (k > 0 && !expect(' ')) return false;
            if (!plain(into)) return false;
        }
        return true;
    }
    bool pairList(Interpreter::Command& c, bool many, bool dollar) {
        for (;;) {
            auto& p = c.pairs.emplace_back();
            if (!number(p[0], dollar) || !expect(' ') || !number(p[1], dollar)) return false;
            if (!many) return true;
            if (out()) return false;
            if (s_[i_] != '#') return true;
            if (c.pairs.size() >= kMaxPairs) return fail(PanelCode::badOperands);
            ++i_;
        }
    }

    void run(Interpreter::Command& c) {
        for (int k = 0; k < 2; ++k) {
            if (out()) return;
            if (s_[k] < 'A' || s_[k] > 'Z') {
                fail(PanelCode::syntax);
                return;
            }
            ++i_;
        }
        const auto m = std::find_if(kMnemonics.begin(), kMnemonics.end(),
                                    [&](const Mnemonic& m) { return m.name == s_.substr(0, 2); });
        if (m == kMnemonics.end()) {
            fail(PanelCode::unknownCommand);
            return;
        }
        c.name = m->name;
        if (m->form != Form::none) {
            if (out()) return;
            if (s_[i_] == ' ') ++i_;
        }
        bool ok = true;
        switch (m->form) {
            case Form::none:
                break;
            case Form::one:
                ok = numbers(c.numbers, 1);
                break;
            case Form::three:
                ok = numbers(c.numbers, 3);
                break;
            case Form::five:
                ok = numbers(c.numbers, 5);
                break;
            case Form::pair:
                ok = pairList(c, false, false);
                break;
            case Form::pairs:
                ok = pairList(c, true, false);
                break;
            case Form::pairsDollar:
                ok = pairList(c, true, true);
                break;
            case Form::text:
                ok = numbers(c.numbers, 4) && expect(' ');
                if (ok && (c.numbers[3] < 0 || c.numbers[3] > 255))
                    ok = fail(PanelCode::badOperands);
                if (ok) {
                    const auto n = static_cast<std::size_t>(c.numbers[3]);
                    if (s_.size() - i_ < n) {
                        state_ = State::incomplete;
                        return;
                    }
                    c.text = std::string(s_.substr(i_, n));
                    i_ += n;
                }
                break;
        }
        if (ok && expect(';')) state_ = State::complete;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    State state_ = State::error;
    PanelCode code_ = PanelCode::none;
};

}  // namespace

Interpreter::Interpreter(const Settings& settings, Drawing& drawing)
    : settings_(settings), drawing_(drawing) {}

void Interpreter::note(Outcome& out, PanelCode code) const {
    if (code == PanelCode::none) return;
    if (!settings_.syntaxCheck && isSyntaxClass(code)) return;
    if (out.code == PanelCode::none) out.code = code;
}

Interpreter::Outcome Interpreter::feed(std::string_view text) {
    Outcome out;
    // The open command as it stands after `last`: run, refused, or left open.
    auto settle = [&](char last) {
        Command c;
        PanelCode code = PanelCode::none;
        const State s = Parser(pending_).parse(c, code);
        if (s == State::incomplete) {
            if (pending_.size() <= kMaxCommand) return;
            code = PanelCode::syntax;
        }
        if (s == State::complete) {
            note(out, execute(c, out.travel));
            pending_.clear();
            return;
        }
        note(out, code);
        pending_.clear();
        skipping_ = last != ';';
    };
    // Only a ";" completes a command, and a fault found later than the character that made it
    // changes nothing before the next ";" (what follows it is skipped up to there either way):
    // so the open command is parsed at each ";", at the bound, and where the block ends.
    for (char ch : text) {
        if (skipping_) {
            skipping_ = ch != ';';
            continue;
        }
        pending_ += ch;
        if (ch == ';' || pending_.size() > kMaxCommand) settle(ch);
    }
    if (!pending_.empty()) settle(pending_.back());
    return out;
}

Interpreter::Outcome Interpreter::endStream() {
    Outcome out;
    skipping_ = false;
    if (pending_.empty()) return out;
    Command c;
    PanelCode code = PanelCode::none;
    if (Parser(pending_ + ";").parse(c, code) == State::complete) note(out, execute(c, out.travel));
    pending_.clear();
    return out;
}

PanelCode Interpreter::go(Point to, bool draw, double& travel) {
    const Point from = pos_;
    const double maxX = settings_.limitX;
    const double maxY = settings_.limitY;
    // How far along the way the carriage may go before a sensor, and which one.
    double t = 1;
    std::uint8_t sensor = 0;
    auto limitAt = [&](double a, double b, double lo, double hi, std::uint8_t low,
                       std::uint8_t high) {
        if (b < lo && (lo - a) / (b - a) < t) {
            t = (lo - a) / (b - a);
            sensor = low;
        } else if (b > hi && (hi - a) / (b - a) < t) {
            t = (hi - a) / (b - a);
            sensor = high;
        }
    };
    limitAt(from.x, to.x, 0, maxX, sensorMinusX, sensorPlusX);
    limitAt(from.y, to.y, 0, maxY, sensorMinusY, sensorPlusY);
    PanelCode result = PanelCode::none;
    // Clamped even when no sensor trips: a point a rounding error outside the field (an arc
    // ending on its edge) leaves the ratios above at 1 and must not put the pen beyond it.
    Point end{std::clamp(to.x, 0.0, maxX), std::clamp(to.y, 0.0, maxY)};
    // A dead sensor stops nothing: the carriage runs on to the end of its travel.
    if (sensor != 0 && !(settings_.deadSensors & sensor)) {
        t = std::max(t, 0.0);
        end = {from.x + t * (to.x - from.x), from.y + t * (to.y - from.y)};
        end = {std::clamp(end.x, 0.0, maxX), std::clamp(end.y, 0.0, maxY)};
        result = PanelCode::limit;
    }
    travel += std::hypot(end.x - from.x, end.y - from.y) * (slow_ ? 4 : 1);
    if (!(end == from)) {
        if (draw && pen_ != 0) {
            drawing_.line(pen_, from, end);
        } else {
            drawing_.travel(from, end);
        }
    }
    pos_ = end;
    return result;
}

PanelCode Interpreter::arc(const Command& c, double& travel) {
    const auto& n = c.numbers;
    const double sx = n[0], sy = n[1], ex = n[2], ey = n[3];
    const double r = std::hypot(sx, sy);
    if (r == 0 || (n[4] != 0 && n[4] != 1)) return PanelCode::badOperands;
    const bool anticlockwise = n[4] == 1;
    const Point centre{pos_.x - sx, pos_.y - sy};
    const double a0 = std::atan2(sy, sx);
    constexpr double kTurn = 2 * std::numbers::pi;
    double sweep = kTurn;
    if (ex != 0 || ey != 0) {
        sweep = std::fmod(std::atan2(ey, ex) - a0 + 2 * kTurn, kTurn);
        // An end where the pen stands closes the circle.
        if (sweep == 0) sweep = kTurn;
        if (!anticlockwise && sweep != kTurn) sweep = kTurn - sweep;
    }
    if (!anticlockwise) sweep = -sweep;
    // Chords of about a millimetre, enough for any pen.
    const int steps = std::clamp(static_cast<int>(std::ceil(std::abs(sweep) * r / 20)), 8, 2000);
    for (int k = 1; k <= steps; ++k) {
        const double a = a0 + sweep * k / steps;
        const PanelCode e =
            go({centre.x + r * std::cos(a), centre.y + r * std::sin(a)}, true, travel);
        if (e != PanelCode::none) return e;
    }
    return PanelCode::none;
}

PanelCode Interpreter::text(const Command& c, double& travel) {
    const auto& n = c.numbers;
    if (n[2] < -360 || n[2] > 360) return PanelCode::badOperands;
    const Point origin{static_cast<double>(n[0]), static_cast<double>(n[1])};
    if (PanelCode e = go(origin, false, travel); e != PanelCode::none) return e;
    const double angle = n[2] * std::numbers::pi / 180;
    const double cosA = std::cos(angle), sinA = std::sin(angle);
    const double unit = textHeight_ / font::kHeight;
    const double lean = std::cos(textSlant_ * std::numbers::pi / 180) /
                        std::sin(textSlant_ * std::numbers::pi / 180);
    const double advance = font::kAdvance * unit + textGap_;
    auto place = [&](double x, double y) {
        return Point{origin.x + x * cosA - y * sinA, origin.y + x * sinA + y * cosA};
    };
    std::string utf8;
    for (char ch : c.text) utf8 += font::toUtf8(static_cast<std::uint8_t>(ch));
    drawing_.beginLabel({pen_, origin, textHeight_, static_cast<double>(n[2]), utf8});
    PanelCode result = PanelCode::none;
    for (std::size_t i = 0; i < c.text.size() && result == PanelCode::none; ++i) {
        for (const auto& stroke : font::glyph(static_cast<std::uint8_t>(c.text[i]))) {
            for (std::size_t k = 0; k < stroke.size() && result == PanelCode::none; ++k) {
                const double x = i * advance + (stroke[k].x + stroke[k].y * lean) * unit;
                result = go(place(x, stroke[k].y * unit), k > 0, travel);
            }
            if (result != PanelCode::none) break;
        }
    }
    drawing_.endLabel();
    if (result != PanelCode::none) return result;
    return go(place(c.text.size() * advance, 0), false, travel);
}

PanelCode Interpreter::execute(const Command& c, double& travel) {
    const auto& n = c.numbers;
    if (c.name == "SP") {
        if (n[0] < 1 || n[0] > 5) return PanelCode::penNumber;
        pen_ = n[0];
    } else if (c.name == "MA" || c.name == "MR") {
        const Point base = c.name == "MA" ? Point{} : pos_;
        return go({base.x + *c.pairs[0][0], base.y + *c.pairs[0][1]}, false, travel);
    } else if (c.name == "DA" || c.name == "DR") {
        for (const auto& p : c.pairs) {
            const Point to = c.name == "DA" ? Point{p[0] ? *p[0] : pos_.x, p[1] ? *p[1] : pos_.y}
                                            : Point{pos_.x + *p[0], pos_.y + *p[1]};
            if (PanelCode e = go(to, true, travel); e != PanelCode::none) return e;
        }
    } else if (c.name == "AA") {
        return arc(c, travel);
    } else if (c.name == "SO") {
        slow_ = true;
    } else if (c.name == "PS") {
        pen_ = 0;
        const PanelCode e = go({0, 0}, false, travel);
        slow_ = false;
        return e;
    } else if (c.name == "DT") {
        if (n[0] < 1 || n[0] > 2000 || n[1] < -1000 || n[1] > 1000 || n[2] < 30 || n[2] > 150) {
            return PanelCode::badOperands;
        }
        textHeight_ = n[0];
        textGap_ = n[1];
        textSlant_ = n[2];
    } else if (c.name == "TX") {
        return text(c, travel);
    }
    return PanelCode::none;
}

}  // namespace plotter
