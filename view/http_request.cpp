/*
 * Turns a connection's bytes, cut at arbitrary points, into one Request by way of a state machine.
 * feed() gathers the head in line_ until a blank line, and parseHead() then reads the request
 * line, the headers and the framing in that order, since the framing is decided from stored
 * headers. The framing picks the next phase, and bodyBytes() sends later bytes to the handler of
 * the current phase. Handlers share line_, left_ and phase_, and a refusal goes through fail(),
 * which stops the loop in feed().
 */
#include "view/http_request.h"

#include <algorithm>
#include <cctype>

namespace view::http {

namespace {

// Headers a request may carry once: two of them would leave it to chance which one a check
// looked at and which one the handler used.
constexpr std::string_view kOnce[] = {"host",          "origin",        "content-length",
                                      "authorization", "last-event-id", "transfer-encoding",
                                      "cookie"};
// The line's own LF or CR LF counts towards this.
constexpr std::size_t kChunkLine = 256;  // a chunk's size with its extensions

bool isToken(char c) {
    // The cast matters: isalnum is undefined for a negative char, which a byte above 127 may be.
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes "a%2Fb+c" to "a/b c". A '%' without two hex digits after it stays as it is, so "%4" and
// "%zz" come out unchanged and decoding cannot fail.
std::string percentDecoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 &&
                   hexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Splits off the next line (without its CR LF); false when it has not ended yet.
bool nextLine(std::string_view& text, std::string_view& line) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return false;
    // The line is a view into the caller's text, so it lives only as long as that buffer is left
    // alone.
    line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    text.remove_prefix(end + 1);
    return true;
}

}  // namespace

const std::string* Request::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (n == name) return &v;
    return nullptr;
}

// The first match wins: "a=1&a=2" gives "1" for a. Names are decoded before the comparison, so
// "%61=1" matches a as well. A parameter without '=' gives the same empty string as an absent one.
std::string Request::param(std::string_view name) const {
    std::string_view q = query;
    while (!q.empty()) {
        const auto amp = q.find('&');
        const std::string_view pair = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
        const auto eq = pair.find('=');
        if (percentDecoded(pair.substr(0, eq)) == name)
            return eq == std::string_view::npos ? std::string{}
                                                : percentDecoded(pair.substr(eq + 1));
    }
    return {};
}

// Returns the failed state so that a parser can refuse and leave in one statement. The partial
// body is dropped, while the headers already read stay in request_.
RequestReader::State RequestReader::fail(int status, std::string why) {
    state_ = State::failed;
    status_ = status;
    why_ = std::move(why);
    line_.clear();
    request_.body.clear();
    return state_;
}

RequestReader::State RequestReader::feed(std::string_view bytes) {
    while (state_ == State::more && !bytes.empty()) {
        if (phase_ == Phase::head) {
            // Only the part up to the blank line is the head; the rest is the body's.
            const std::size_t had = line_.size();
            // An unfinished head over the limit has already failed, so had is at most limits_.head
            // and the subtraction cannot wrap. The 4 leaves room for the closing CR LF CR LF.
            line_.append(bytes.substr(0, std::min(bytes.size(), limits_.head + 4 - had)));
            // The search backs up three bytes because the terminator may be split between two
            // calls, such as CR LF CR in one and LF in the next.
            std::size_t end = line_.find("\r\n\r\n", had >= 3 ? had - 3 : 0);
            std::size_t endLength = 4;
            if (const auto bare = line_.find("\n\n", had >= 1 ? had - 1 : 0);
                bare != std::string::npos && (end == std::string::npos || bare < end)) {
                end = bare;
                endLength = 2;
            }
            if (end == std::string::npos) {
                if (line_.size() > limits_.head)
                    return fail(431, "the request's headers are too long");
                return state_;
            }
            if (end > limits_.head) return fail(431, "the request's headers are too long");
            // Counts only what this call contributed. With 10 bytes held before and a CR LF CR LF
            // found at 20, used is 14, and whatever follows stays in bytes for the body.
            const std::size_t used = end + endLength - had;
            line_.resize(end + endLength);
            bytes.remove_prefix(used);
            if (parseHead() != State::more) return state_;
            line_.clear();
            continue;
        }
        bodyBytes(bytes);
    }
    // Done is reported only here, once the loop has used up the bytes, so a request without a body
    // finishes in the same call as its head.
    if (state_ == State::more && phase_ == Phase::finished) state_ = State::done;
    return state_;
}

RequestReader::State RequestReader::parseHead() {
    // Parsing works on views into line_, which must stay unchanged until parseHead() returns.
    std::string_view text = line_;
    if (parseRequestLine(text) != State::more) return state_;
    if (parseHeaders(text) != State::more) return state_;
    return parseFraming();
}

RequestReader::State RequestReader::parseRequestLine(std::string_view& text) {
    std::string_view line;
    // A blank line or two before a request are allowed.
    do {
        if (!nextLine(text, line)) return fail(400, "the request has no request line");
    } while (line.empty() && !text.empty());
    const auto sp1 = line.find(' ');
    // Splitting at the first and last space leaves extra spaces inside the target, where the check
    // below refuses them: "GET /a b HTTP/1.1" gives the target "/a b".
    const auto sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1)
        return fail(400, "the request line is malformed");
    request_.method = std::string(line.substr(0, sp1));
    request_.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    const std::string_view version = line.substr(sp2 + 1);
    if (request_.method.empty() ||
        !std::all_of(request_.method.begin(), request_.method.end(), isToken))
        return fail(400, "the request's method is malformed");
    if (request_.target.empty() || request_.target.front() != '/' ||
        request_.target.find_first_of(" \t\r") != std::string::npos)
        return fail(400, "the request's target is no path");
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return fail(505, "the bench speaks HTTP/1.1 only");
    const auto q = request_.target.find('?');
    // Path and query stay percent-encoded; only param() decodes.
    request_.path = request_.target.substr(0, q);
    if (q != std::string::npos) request_.query = request_.target.substr(q + 1);
    return state_;
}

RequestReader::State RequestReader::parseHeaders(std::string_view& text) {
    std::string_view line;
    while (nextLine(text, line) && !line.empty()) {
        if (line.front() == ' ' || line.front() == '\t')
            return fail(400, "a header is folded over lines, which HTTP/1.1 forbids");
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 ||
            !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), isToken))
            return fail(400, "a header line is malformed");
        std::string name = lower(line.substr(0, colon));
        std::string_view value = trimmed(line.substr(colon + 1));
        // The length 2 is needed: without it the set would end at its leading NUL and match
        // nothing.
        if (value.find_first_of(std::string_view("\0\r", 2)) != std::string_view::npos)
            return fail(400, "a header's value holds a control character");
        // Names are already in lower case here, so "Host" and "HOST" count as the same header.
        // Headers outside the list may repeat, and header() then returns the first.
        if (std::find(std::begin(kOnce), std::end(kOnce), name) != std::end(kOnce) &&
            request_.header(name))
            return fail(400, "the request carries the " + name + " header twice");
        request_.headers.emplace_back(std::move(name), std::string(value));
    }
    return state_;
}

// Chooses how the body is delimited. Giving both headers is refused because they could disagree
// about where the body ends. With neither, left_ stays 0 and the request ends at its head,
// whatever its method.
RequestReader::State RequestReader::parseFraming() {
    const std::string* length = request_.header("content-length");
    const std::string* coding = request_.header("transfer-encoding");
    if (length && coding)
        return fail(400, "the request gives both Content-Length and Transfer-Encoding");
    if (coding) {
        if (lower(*coding) != "chunked")
            return fail(501, "the bench takes no transfer coding but chunked");
        phase_ = Phase::chunkSize;
        return state_;
    }
    if (length) {
        // Eighteen digits always fit in 64 bits, so stoull cannot throw for overflow, and the
        // digits-only test rules out signs and spaces.
        if (length->empty() || length->size() > 18 ||
            length->find_first_not_of("0123456789") != std::string::npos)
            return fail(400, "the request's Content-Length is no number");
        left_ = std::stoull(*length);
        if (left_ > limits_.body) return fail(413, "the request's body is too long");
    }
    phase_ = left_ > 0 ? Phase::body : Phase::finished;
    return state_;
}

// Bytes are consumed even when this returns false, so a line can build up over several calls. The
// limit includes the line ending. The returned line views line_, so callers must finish reading it
// before they clear line_.
bool RequestReader::takeLine(std::string_view& bytes, std::size_t limit, std::string_view& line) {
    const auto end = bytes.find('\n');
    const std::size_t n = end == std::string_view::npos ? bytes.size() : end + 1;
    line_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (line_.size() > limit || end == std::string_view::npos) return false;
    line = line_;
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

// Takes no more than left_, so bytes beyond the body or chunk remain for the next phase.
void RequestReader::takeData(std::string_view& bytes, Phase then) {
    const std::size_t n = std::min(left_, bytes.size());
    request_.body.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    left_ -= n;
    if (left_ == 0) phase_ = then;
}

// Reads "1A;x=y" as 26, ignoring the extension. A body "5 CR LF hello CR LF 0 CR LF CR LF" passes
// through size, data, end, size and trailer, leaving "hello".
RequestReader::State RequestReader::chunkSizeLine(std::string_view& bytes) {
    std::string_view line;
    if (!takeLine(bytes, kChunkLine, line)) {
        if (line_.size() > kChunkLine) return fail(400, "a chunk's size line is too long");
        return state_;
    }
    const std::string_view size = trimmed(line.substr(0, line.find(';')));
    std::size_t n = 0;
    // Eight hex digits reach at most 0xFFFFFFFF, which keeps the sum below from overflowing a
    // 32-bit size.
    if (size.empty() || size.size() > 8) return fail(400, "a chunk's size is malformed");
    for (char c : size) {
        if (hexDigit(c) < 0) return fail(400, "a chunk's size is malformed");
        n = n * 16 + static_cast<std::size_t>(hexDigit(c));
    }
    line_.clear();
    // The body never exceeds its limit, so the subtraction cannot wrap. With 4000 of 4096 bytes
    // taken, a chunk of 64 hex, or 100 bytes, is refused before any of its data is stored.
    if (n > limits_.body - request_.body.size()) return fail(413, "the request's body is too long");
    left_ = n;
    phase_ = n == 0 ? Phase::trailer : Phase::chunkData;
    return state_;
}

RequestReader::State RequestReader::chunkEndLine(std::string_view& bytes) {
    std::string_view line;
    // Two bytes are just enough for CR LF. A stray character either makes the line too long or
    // leaves it non-empty, and both are refused.
    if (!takeLine(bytes, 2, line)) {
        if (line_.size() > 2) return fail(400, "a chunk does not end where its size says");
        return state_;
    }
    if (!line.empty()) return fail(400, "a chunk does not end where its size says");
    line_.clear();
    phase_ = Phase::chunkSize;
    return state_;
}

RequestReader::State RequestReader::trailerLine(std::string_view& bytes) {
    std::string_view line;
    // All trailer lines share one allowance the size of the head's: after 8000 of 8192 bytes, the
    // next line may take 192. The closing blank line counts too.
    if (!takeLine(bytes, limits_.head - std::min(limits_.head, trailer_), line)) {
        if (trailer_ + line_.size() > limits_.head)
            return fail(431, "the request's trailers are too long");
        return state_;
    }
    trailer_ += line_.size();
    // Only the length of the view is used after this, not its characters, which are gone.
    line_.clear();
    // Trailers are read past and never used.
    if (line.empty()) phase_ = Phase::finished;
    return state_;
}

// Each call consumes at least one byte, which is what lets the loop in feed() end.
RequestReader::State RequestReader::bodyBytes(std::string_view& bytes) {
    switch (phase_) {
        case Phase::body:
            takeData(bytes, Phase::finished);
            break;
        case Phase::chunkSize:
            return chunkSizeLine(bytes);
        case Phase::chunkData:
            takeData(bytes, Phase::chunkEnd);
            break;
        case Phase::chunkEnd:
            return chunkEndLine(bytes);
        case Phase::trailer:
            return trailerLine(bytes);
        case Phase::head:
        case Phase::finished:
            // Bytes after a complete request are discarded, not kept for a following one.
            bytes = {};
            break;
    }
    return state_;
}

}  // namespace view::http
