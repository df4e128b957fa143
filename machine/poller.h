#pragma once

#include <cstdint>

#include "devices/time.h"

namespace machine {

// How a poll loop ended: the turns it counted, and whether the last one found its condition.
struct PollResult {
    std::uint64_t turns = 0;
    bool met = false;
};

// What a program's poll loop asks of the machine, for the services that sit below it (the
// BIOS's serial service); the machine implements it (see Machine, where the rules are).
class Poller {
  public:
    // A turn of a loop, without owning it or allocating.
    class TurnRef {
      public:
        template <typename F>
        explicit TurnRef(F& f)
            : object_(&f),
              call_([](void* o) { return static_cast<bool>((*static_cast<F*>(o))()); }) {}
        bool operator()() const { return call_(object_); }

      private:
        void* object_;
        bool (*call_)(void*);
    };

    // Runs `turn` until it returns true or `budget` turns have run; repeats charged at once.
    // A turn depends on nothing but what it reads and the clock (no state of its own), so a
    // turn whose reads all promise to hold stands for every turn until then.
    template <typename Turn>
    PollResult poll(std::uint64_t budget, Turn&& turn) {
        return pollTurns(budget, TurnRef(turn));
    }
    // Inside a poll turn, a service that reads state off the port bus (the BIOS's own line)
    // says until when what it read stays as it is: `until()` gives the time, asked only then.
    template <typename Until>
    void readsHoldUntil(Until&& until) {
        if (inTurn_) [[unlikely]]
            noteHold(until());
    }

    // Whether what is promised to hold may stand for looks not taken; off, every turn of a
    // loop and every look of a service runs (what skipping is checked against).
    bool skips() const { return skips_; }
    // Whether a turn of a program's poll loop is running now.
    bool polling() const { return inTurn_; }

  protected:
    explicit Poller(bool skips) : skips_(skips) {}
    ~Poller() = default;
    // Kept by the implementation as its turns begin and end: asked on every service call.
    bool inTurn_ = false;

  private:
    virtual PollResult pollTurns(std::uint64_t budget, TurnRef turn) = 0;
    virtual void noteHold(devices::Nanos t) = 0;

    bool skips_;
};

}  // namespace machine
