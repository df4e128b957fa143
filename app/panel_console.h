#pragma once

#include <deque>
#include <functional>
#include <thread>

#include "app/board.h"
#include "app/panel.h"
#include "devices/connection.h"
#include "machine/console_io.h"

namespace app {

// The PC's console with the panel's keys taken out of what the terminal types, in front of
// the keyboard: the PC never sees them. (The lines of ados itself go through the host
// console's messages, which start them on a fresh line of a shared screen.)
class PanelConsole final : public machine::ConsoleIo {
  public:
    using OnPanel = std::function<void(const PanelKeys::Result&)>;
    explicit PanelConsole(machine::ConsoleIo& inner) : inner_(inner) {}
    devices::Connection onPanel(OnPanel handler) { return onPanel_.connect(std::move(handler)); }
    // Called whenever the PC looks for a typed key.
    devices::Connection onLook(std::function<void()> look) {
        return onLook_.connect(std::move(look));
    }

    machine::WriteResult writeOut(std::span<const std::uint8_t> bytes) override {
        return inner_.writeOut(bytes);
    }
    machine::WriteResult writeErr(std::span<const std::uint8_t> bytes) override {
        return inner_.writeErr(bytes);
    }
    bool stdinIsTerminal() const override { return inner_.stdinIsTerminal(); }
    std::optional<std::uint8_t> readStdin() override { return inner_.readStdin(); }
    std::optional<machine::Key> terminalKey(std::chrono::milliseconds timeout) override;
    bool inputEnded() const override { return inner_.inputEnded(); }

    // While the session stands still (a pause): waits up to `timeout` for the terminal,
    // acting on the panel's keys as ever (Ctrl-T q ends the session) and keeping the PC's own
    // keys for it, in order, until it next looks. Past a few dozen kept it only waits: the
    // rest stay with the terminal.
    void waitPaused(std::chrono::milliseconds timeout);

  private:
    static constexpr std::size_t kHeldKeys = 64;
    machine::ConsoleIo& inner_;
    std::deque<machine::Key> held_;  // typed while paused, for the PC
    PanelKeys keys_;
    devices::Hook<const PanelKeys::Result&> onPanel_;
    devices::Hook<> onLook_;
};

// The line status, one line per channel that leads to the simulator or a device: the speed
// and frame the PC set (INT 14h function 0), the modem lines it sees, the characters each way
// and the plotter's panel.
std::vector<std::string> lineStatus(Board& board, const ChannelPlans& plans);

// Puts the plotter of every simulator channel on `panel`.
void addPlotters(Panel& panel, Board& board);
// Leads the panel keys typed at the terminal to `panel`: actions, the list, the line status.
// `where` says where the check stands, for the status key.
[[nodiscard]] devices::Connection connectPanelKeys(PanelConsole& console, Panel& panel,
                                                   Board& board, const ChannelPlans& plans,
                                                   std::function<std::string()> where = {});

}  // namespace app
