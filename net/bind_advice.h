#pragma once

#include <cerrno>
#include <string>

namespace net {

// What to do about a port that could not be bound, after the system's own words. Inline so
// the bench's server module, which links nothing of net, says the same as --listen.
inline std::string bindAdvice(int error) {
    if (error == EADDRINUSE)
        return "; another program has that port: give another one, or 0 for any free port";
    if (error == EACCES) return "; ports below 1024 are the superuser's: give one from 1024";
    if (error == EADDRNOTAVAIL) return "; that address is none of this computer's";
    return "";
}

}  // namespace net
