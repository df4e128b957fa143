#pragma once

#include <cstdint>
#include <optional>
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
    // What the program on the slave side set there, as far as a pty keeps it: the speed and
    // the stop bits (Linux forces eight data bits without parity on a pty). None when the
    // settings cannot be read or name no speed.
    struct ClientSetting {
        std::uint32_t baud;
        std::uint8_t stopBits;
        bool operator==(const ClientSetting&) const = default;
    };
    std::optional<ClientSetting> clientSetting() const;
    // Sets the slave side as a client that sets nothing of its own will find it; false when
    // the pty does not take it.
    bool presetClient(const ClientSetting& setting);
    const std::string& slavePath() const { return slavePath_; }

  private:
    Pty(int master, int slave, std::string path)
        : master_(master), slave_(slave), slavePath_(std::move(path)) {}
    int master_;
    int slave_;
    std::string slavePath_;
};

}  // namespace host
