#include "machine/trace_log.h"

#include <cinttypes>
#include <cstdio>

namespace machine {

std::string TraceLog::stamp(devices::Nanos at) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRId64 ".%06" PRId64, at / 1'000'000'000,
                  at % 1'000'000'000 / 1000);
    return buf;
}

void TraceLog::write(devices::Nanos at, std::string_view text) {
    out_ << stamp(at) << ' ' << text << '\n';
}

void TraceLog::addPartial(devices::Nanos at, std::string_view text) {
    if (partialSize_ == partial_.size()) partial_.emplace_back();
    partial_[partialSize_].at = at;
    partial_[partialSize_].text.assign(text);
    ++partialSize_;
}

void TraceLog::writeHeld() {
    if (held_) write(held_->at, held_->text);
    held_.reset();
}

void TraceLog::endRun() {
    if (period_ == 1) {
        const std::string& text = recent(1).text;
        const std::uint64_t n = matched_ + (headHeld_ ? 1 : 0);
        if (n == 1) {
            write(headAt_, text);
        } else {
            write(headAt_,
                  text + " (" + std::to_string(n) + " times, last at " + stamp(lastRoundAt_) + ")");
        }
    } else {
        const std::uint64_t rounds = matched_ / period_;
        if (rounds > 0) {
            write(lastRoundAt_, "(last " + std::to_string(period_) + " lines " +
                                    std::to_string(rounds + 1) + " times, first at " +
                                    stamp(headAt_) + ")");
        }
        // The last line stays held: the line that ended the run may repeat it.
        for (std::size_t i = 0; i + 1 < partialSize_; ++i) write(partial_[i].at, partial_[i].text);
        if (partialSize_ > 0) held_ = partial_[partialSize_ - 1];
    }
    partialSize_ = 0;
    period_ = 0;
    matched_ = 0;
}

void TraceLog::line(devices::Nanos at, std::string_view text) {
    auto remember = [&] {
        Pending& slot = recent_[fed_ % kMaxGroup];
        slot.at = at;
        slot.text.assign(text);
        ++fed_;
    };
    if (period_ > 0) {
        if (text == recent(period_).text) {
            ++matched_;
            if (matched_ % period_ == 0) {
                lastRoundAt_ = at;
                partialSize_ = 0;
            } else {
                addPartial(at, text);
            }
            remember();
            return;
        }
        endRun();
    }
    // The shortest group that this line starts to repeat.
    for (std::size_t q = 1; q <= remembered(); ++q) {
        if (recent(q).text != text) continue;
        period_ = q;
        matched_ = 1;
        if (q == 1) {
            // A line that repeats is written once, with its count, when the run ends.
            headHeld_ = held_.has_value();
            headAt_ = held_ ? held_->at : at;
            held_.reset();
            lastRoundAt_ = at;
        } else {
            writeHeld();
            headAt_ = recent(q).at;
            addPartial(at, text);
        }
        remember();
        return;
    }
    writeHeld();
    held_ = Pending{at, std::string(text)};
    remember();
}

void TraceLog::repeat(std::span<const std::string> lines, std::uint64_t times,
                      const RepeatTime& at) {
    const std::uint64_t k = lines.size();
    const std::uint64_t total = k * times;
    auto timeOf = [&](std::uint64_t i) { return at(i / k, static_cast<std::size_t>(i % k)); };
    auto repeatsEvery = [&](std::size_t p) {
        if (p == 0 || k % p != 0) return false;
        for (std::size_t j = p; j < k; ++j)
            if (lines[j] != lines[j - p]) return false;
        return true;
    };
    bool steady = false;
    std::size_t checked = 0;  // the period `steady` was worked out for
    for (std::uint64_t i = 0; i < total;) {
        // In a run of period p, where p divides k and the k lines repeat every p, every line
        // of the rest matches the line p before it: only the count moves. The last lines
        // are fed one by one so that what is remembered and the times come out as they would.
        if (steady && period_ > 0 && total - i > kMaxGroup + k) {
            // Whole groups, so that the lines remembered keep their place in the group.
            const std::uint64_t jump = (total - i - kMaxGroup) / period_ * period_;
            matched_ += jump;
            i += jump;
            const std::uint64_t open = matched_ % period_;
            partialSize_ = 0;
            for (std::uint64_t j = i - open; j < i; ++j)
                addPartial(timeOf(j), lines[static_cast<std::size_t>(j % k)]);
            lastRoundAt_ = timeOf(i - open - 1);
            continue;
        }
        line(timeOf(i), lines[static_cast<std::size_t>(i % k)]);
        ++i;
        if (period_ != checked) {
            checked = period_;
            steady = repeatsEvery(period_);
        }
    }
}

void TraceLog::flush() {
    if (period_ > 0) endRun();
    writeHeld();
    fed_ = 0;
    out_.flush();
}

}  // namespace machine
