#pragma once

// What passes between a program and the bench's HTTP server, which lives in a module of its
// own (loaded only when --view is given, so the programs need no HTTP library otherwise).
// Only standard types cross, and no exception. The module brings no C++ runtime: it uses the
// program's (its allocator, threads and exceptions), so both come from one build (kAbi).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace view {

// Where a client stands in the stream of events.
struct Cursor {
    std::uint64_t next = 0;  // the id of the first event it has not seen
    bool fresh = true;       // it needs a snapshot before any event
    bool behind = false;     // the last read left events it has not taken yet
    // The snapshot it is being sent, and how far, as the source keeps it; empty when none.
    std::shared_ptr<void> sending;
    // The text of a piece sent, given back for the next piece to write into: a stream then
    // allocates no buffer for each piece (on the malloc arena the session may share).
    std::string spare;
};

// What a client is sent next: a snapshot, in parts that every client starting from it shares
// (and later snapshots share most of), sent in order, or the events' text.
struct Piece {
    std::vector<std::shared_ptr<const std::string>> shared;
    std::string text;
    bool empty() const { return shared.empty() && text.empty(); }
};

// Why a panel action was not taken.
struct Refusal {
    enum class Kind {
        wrong,  // no action, or the session can no longer act
        busy,   // the session has not yet taken the ones asked before: ask again soon
    };
    Kind kind;
    std::string why;
};

// What the server serves; the program implements it. Every call may come from any of the
// server's threads at once and returns soon: none waits on the session.
class Source {
  public:
    virtual ~Source() = default;
    // Where a client starts: after `lastEventId` when that is still at hand, else with a
    // snapshot.
    virtual Cursor resume(std::optional<std::uint64_t> lastEventId) = 0;
    // The Server-Sent Events the client has not seen, a bounded piece at a time (a snapshot
    // when it fell too far behind); waits up to `wait` for one. Empty when none came.
    virtual Piece take(Cursor& cursor, std::chrono::milliseconds wait) = 0;
    // The server stops: reads wait no more.
    virtual void release() = 0;
    // The picture so far, as --plot writes it.
    virtual std::string svg() = 0;
    // Asks the session to carry out a panel action (an ACTION word of --panel); gives why not
    // instead, and then nothing changes.
    virtual std::optional<Refusal> ask(std::string_view action) = 0;
    // Keys typed into the page, for the PC as keys typed at its terminal; gives why not
    // instead, and then none is taken.
    virtual std::optional<Refusal> type(std::string_view keys) = 0;
};

struct ServerConfig {
    std::string host = "127.0.0.1";  // the address to listen on
    int port = 0;                    // 0: a free one
    std::string program;             // "ados", for the messages
    // Who may act (the panel, keys) and who may only watch; a random one each when empty.
    std::string token, watchToken;
    // A request's whole time to come in, however slowly its bytes trickle.
    std::chrono::milliseconds requestTime{5000};
};

// A running server; destroying it stops it.
class Server {
  public:
    virtual ~Server() = default;
    // The session has told its last: the streams send what is left and end, and the server
    // takes nothing more. Returns at once; the destructor then finds its threads done, or
    // nearly, instead of waking them and waiting.
    virtual void finish() = 0;
    // The port it listens on (the one chosen when 0 was asked).
    virtual int port() const = 0;
    // The page's address, with the token every request must carry; a watcher's address, whose
    // token shows the bench but works nothing.
    virtual std::string url() const = 0;
    virtual std::string watchUrl() const = 0;
};

// The module's one entry point, looked up by name: starts a server for `source` (which must
// outlive it), or gives nullptr and says why in `error`. `abi` must be kAbi.
inline constexpr int kAbi = 8;
inline constexpr const char* kStartSymbol = "pa1175_view_start";
using StartFn = Server* (*)(int abi, const ServerConfig& config, Source& source,
                            std::string& error);

}  // namespace view
