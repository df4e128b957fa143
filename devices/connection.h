#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// How one part is connected to another, the one way for every hook and observer in the kit:
// connecting gives a Connection, and the connection lasts exactly as long as that object. Its
// owner keeps it beside whatever the connection calls, so that neither side can reach the
// other once either has gone, whichever goes first.
namespace devices {

namespace detail {
// What a connection undoes: an entry of one list.
class ConnectedList {
  public:
    virtual ~ConnectedList() = default;
    virtual void drop(std::uint64_t id) = 0;
};
}  // namespace detail

// A scoped connection: movable, not copyable; disconnects when it goes. The list it joined may
// go first, and then it undoes nothing.
class [[nodiscard]] Connection {
  public:
    Connection() = default;
    Connection(std::weak_ptr<detail::ConnectedList> list, std::uint64_t id)
        : list_(std::move(list)), id_(id) {}
    Connection(Connection&& other) noexcept
        : list_(std::exchange(other.list_, {})), id_(other.id_) {}
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            disconnect();
            list_ = std::exchange(other.list_, {});
            id_ = other.id_;
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { disconnect(); }

    void disconnect() {
        if (auto list = list_.lock()) list->drop(id_);
        list_.reset();
    }
    // Whether it still connects anything: neither disconnected nor outlived by its list.
    bool connected() const { return !list_.expired(); }

  private:
    std::weak_ptr<detail::ConnectedList> list_;
    std::uint64_t id_ = 0;
};

// Several connections kept together, all undone when it goes.
class Connections {
  public:
    void operator+=(Connection c) { list_.push_back(std::move(c)); }
    void clear() { list_.clear(); }

  private:
    std::vector<Connection> list_;
};

// What is connected to one part (callbacks, observers), visited in the order they came; each
// entry stays while its Connection lives. An entry may disconnect itself, or another, while
// the list is being visited; connecting then is a mistake.
template <typename T>
class Connected {
  public:
    Connected() : state_(std::make_shared<State>()) {}
    Connected(const Connected&) = delete;
    Connected& operator=(const Connected&) = delete;

    Connection add(T item) {
        State& s = *state_;
        assert(s.visiting == 0 && "connected while the list is told");
        s.entries.push_back({++s.lastId, std::move(item), true});
        ++s.live;
        return Connection(std::weak_ptr<detail::ConnectedList>(state_), s.lastId);
    }
    bool empty() const { return state_->live == 0; }
    std::size_t size() const { return state_->live; }

    template <typename F>
    void each(F&& f) const {
        State& s = *state_;
        // A callback may end the session by throwing: the visit ends all the same.
        struct Visit {
            State& s;
            explicit Visit(State& state) : s(state) { ++s.visiting; }
            ~Visit() {
                if (--s.visiting == 0) s.compact();
            }
        } visit(s);
        for (std::size_t i = 0; i < s.entries.size(); ++i)
            if (s.entries[i].live) f(s.entries[i].item);
    }

  private:
    struct Entry {
        std::uint64_t id;
        T item;
        bool live;
    };
    struct State final : detail::ConnectedList {
        std::vector<Entry> entries;
        std::uint64_t lastId = 0;
        std::size_t live = 0;
        int visiting = 0;
        bool dropped = false;
        void drop(std::uint64_t id) override {
            for (Entry& e : entries)
                if (e.id == id && e.live) {
                    e.live = false;
                    --live;
                    dropped = true;
                }
            // An entry being called is let go only once the visit is over.
            if (visiting == 0) compact();
        }
        void compact() {
            if (!dropped) return;
            std::erase_if(entries, [](const Entry& e) { return !e.live; });
            dropped = false;
        }
    };
    std::shared_ptr<State> state_;
};

// A hook: every connected callback hears every call, in the order they were connected.
template <typename... Args>
class Hook {
  public:
    using Slot = std::function<void(Args...)>;
    Connection connect(Slot slot) { return slots_.add(std::move(slot)); }
    // Whether anyone listens: a caller may skip work that only a listener needs.
    bool empty() const { return slots_.empty(); }
    void operator()(Args... args) const {
        slots_.each([&](const Slot& slot) { slot(args...); });
    }

  private:
    Connected<Slot> slots_;
};

}  // namespace devices
