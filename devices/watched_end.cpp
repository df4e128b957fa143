#include "devices/watched_end.h"

namespace devices {

WatchedEnd::WatchedEnd(LineEnd& inner, LineWatcher& watcher, const TimeSource& time)
    : inner_(inner), watcher_(watcher), time_(time) {
    showCounts(inner.countsShown());
}

void WatchedEnd::setFrame(const Frame& f) {
    inner_.setFrame(f);
    watcher_.frameSet(f, time_.now());
}

void WatchedEnd::send(std::uint8_t v) {
    inner_.send(v);
    watcher_.sent(v, time_.now(), inner_.sentUntil());
    seePresence();
}

void WatchedEnd::sendFrom(std::uint8_t v, Nanos at) {
    inner_.sendFrom(v, at);
    watcher_.sent(v, time_.now(), inner_.sentUntil());
    seePresence();
}

void WatchedEnd::notePresence() {
    present_ = !present_;
    if (present_) {
        watcher_.lineBack(time_.now());
    } else {
        watcher_.lineLost(time_.now());
    }
}

void WatchedEnd::setOutputs(bool dtr, bool rts) {
    inner_.setOutputs(dtr, rts);
    // A UART restates its outputs with every command; only a change is news.
    if (outputs_ == std::pair{dtr, rts}) return;
    outputs_ = {dtr, rts};
    watcher_.outputsSet(dtr, rts, time_.now());
}

bool WatchedEnd::replaceQueued(std::uint8_t v) {
    const bool done = inner_.replaceQueued(v);
    if (done) watcher_.replaced(v, time_.now(), inner_.sentUntil());
    return done;
}

std::optional<Received> WatchedEnd::receive() {
    auto r = inner_.receive();
    if (r) watcher_.received(*r, time_.now());
    seePresence();
    return r;
}

bool WatchedEnd::pollArrived() {
    if (inner_.pollArrived()) return true;
    seePresence();  // as the receive it stands for
    return false;
}

void WatchedEnd::setBreak(bool on) {
    inner_.setBreak(on);
    // A UART restates its break with every command; only a change is news.
    if (on == breakOut_) return;
    breakOut_ = on;
    watcher_.breakSent(on, time_.now());
}

void WatchedEnd::seeBreak(bool on) {
    if (on == breakIn_) return;
    breakIn_ = on;
    watcher_.breakSeen(on, time_.now());
}

void WatchedEnd::seeModem(const ModemInputs& in) {
    if (modemKnown_ && in == modem_) return;
    modemKnown_ = true;
    modem_ = in;
    watcher_.modemSeen(in, time_.now());
}

bool WatchedEnd::pollBreakDetected() {
    const bool on = inner_.pollBreakDetected();
    seePresence();
    seeBreak(on);
    return on;
}

ModemInputs WatchedEnd::pollModemInputs() {
    const ModemInputs in = inner_.pollModemInputs();
    seePresence();
    seeModem(in);
    return in;
}

LineState WatchedEnd::pollState() {
    const LineState s = inner_.pollState();
    seePresence();
    seeBreak(s.breakDetected);
    seeModem(s.inputs);
    return s;
}

}  // namespace devices
