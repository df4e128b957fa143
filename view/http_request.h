#pragma once

// An HTTP/1.1 request read as its bytes come, with every part bounded: the server's loop feeds
// it what each connection sent and hands on only a whole request.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace view::http {

struct Request {
    std::string method, target;
    std::string path, query;                                   // the target split at '?'
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;                                          // decoded when chunked

    // The value of a header (lower-case name), or nullptr.
    const std::string* header(std::string_view name) const;
    // A query parameter, percent-decoded; empty when absent.
    std::string param(std::string_view name) const;
};

struct Limits {
    std::size_t head = 8192;  // request line and headers
    std::size_t body = 4096;  // after decoding, however it is framed
};

class RequestReader {
  public:
    enum class State { more, done, failed };

    explicit RequestReader(Limits limits = {}) : limits_(limits) {}

    // Takes what the connection sent next. Past `done` or `failed` it takes nothing more.
    State feed(std::string_view bytes);
    State state() const { return state_; }
    // True once the request line and headers are in (a refusal may then be given at once).
    bool headed() const { return phase_ != Phase::head; }

    const Request& request() const { return request_; }
    Request take() { return std::move(request_); }
    // When failed: the status to answer and what was wrong.
    int status() const { return status_; }
    const std::string& why() const { return why_; }

  private:
    enum class Phase { head, body, chunkSize, chunkData, chunkEnd, trailer, finished };
    State fail(int status, std::string why);
    State parseHead();
    State parseRequestLine(std::string_view& text);
    State parseHeaders(std::string_view& text);
    State parseFraming();
    State bodyBytes(std::string_view& bytes);
    // Takes bytes into line_ up to a newline; false while the line is unfinished or past
    // `limit` (line_ tells which).
    bool takeLine(std::string_view& bytes, std::size_t limit, std::string_view& line);
    void takeData(std::string_view& bytes, Phase then);
    State chunkSizeLine(std::string_view& bytes);
    State chunkEndLine(std::string_view& bytes);
    State trailerLine(std::string_view& bytes);

    Limits limits_;
    State state_ = State::more;
    Phase phase_ = Phase::head;
    std::string line_;         // the head, then a chunk's size line or a trailer line
    std::size_t left_ = 0;     // bytes of the body or of the chunk still to come
    std::size_t trailer_ = 0;  // bytes of trailers so far
    Request request_;
    int status_ = 0;
    std::string why_;
};

}  // namespace view::http
