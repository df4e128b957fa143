#include "app/output_paths.h"

#include "host/output_file.h"

namespace app {

std::optional<std::string> outputNamedTwice(const std::vector<NamedOutput>& outputs) {
    // Standard output and error redirected to a file are outputs too (the screen, messages,
    // what "-" names); both on one file is what 2>&1 asks for.
    static constexpr const char* kStream[] = {"", "standard output", "standard error"};
    std::vector<std::pair<const NamedOutput*, std::string>> seen;
    for (int fd : {1, 2}) {
        const auto file = host::streamLandsOn(fd);
        if (!file) continue;
        for (const NamedOutput& out : outputs)
            if (host::landsOn(out.path) == file)
                return out.option + " " + out.path + " is the file that " + kStream[fd] +
                       " is redirected to, so the two would be written over each other; give "
                       "the output another file or redirect " +
                       kStream[fd] + " elsewhere";
    }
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
