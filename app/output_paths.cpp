#include "app/output_paths.h"

#include "host/output_file.h"

namespace app {

std::optional<std::string> outputNamedTwice(const std::vector<NamedOutput>& outputs) {
    std::vector<std::pair<const NamedOutput*, std::string>> seen;
    for (const NamedOutput& out : outputs) {
        // A path that cannot be told is refused when it is opened; only its name counts.
        const std::string file = host::landsOn(out.path).value_or("as named " + out.path);
        for (const auto& [other, otherFile] : seen) {
            if (otherFile != file) continue;
            return other->option + " " + other->path + " and " + out.option + " " + out.path +
                   " both lead to one file, so one of them would be lost; give each output a "
                   "file of its own";
        }
        seen.emplace_back(&out, file);
    }
    return std::nullopt;
}

}  // namespace app
