#include "app/output_file.h"

#include <variant>

namespace app {

std::optional<std::string> OutputFile::open(const std::string& path, const std::string& what) {
    auto opened = host::LogFile::open(path, what);
    if (auto* error = std::get_if<std::string>(&opened)) return *error;
    file_ = std::move(std::get<0>(opened));
    return std::nullopt;
}

std::optional<std::string> OutputFile::close() {
    if (!file_) return std::nullopt;
    return file_->close();
}

}  // namespace app
