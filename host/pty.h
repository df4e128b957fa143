#pragma once

#include <string>
#include <variant>

namespace host {

// A new pseudo-terminal for a program that serves its far side. The master stays with us;
// we also keep the slave open so that the master never sees a hang-up between two clients.
class Pty {
  public:
    static std::variant<Pty, std::string> create();
    Pty(Pty&& other) noexcept;
    Pty& operator=(Pty&&) = delete;
    Pty(const Pty&) = delete;
    ~Pty();

    int master() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

  private:
    Pty(int master, int slave, std::string path)
        : master_(master), slave_(slave), slavePath_(std::move(path)) {}
    int master_;
    int slave_;
    std::string slavePath_;
};

}  // namespace host
