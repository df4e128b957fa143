#include "app/output_file.h"

namespace app {

std::optional<std::string> OutputFile::open(const std::string& path, const std::string& what) {
    path_ = path;
    what_ = what;
    out_.open(path, std::ios::binary | std::ios::trunc);
    if (!out_) return "cannot write " + what + " " + path + "; choose a path in a writable folder";
    return std::nullopt;
}

std::optional<std::string> OutputFile::close() {
    if (!out_.is_open()) return std::nullopt;
    out_.flush();
    const bool ok = static_cast<bool>(out_);
    out_.close();
    if (!ok) return "writing " + what_ + " " + path_ + " failed; check the free space there";
    return std::nullopt;
}

}  // namespace app
