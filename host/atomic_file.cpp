#include "host/atomic_file.h"

#include "host/output_file.h"

namespace host {

std::optional<std::string> writeFileAtomically(const std::string& path,
                                               const std::string& contents) {
    return writeWholeFile(path, "the file", contents);
}

}  // namespace host
