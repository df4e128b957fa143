#include "monitor/monitor.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdio>

#include "machine/dos.h"
#include "machine/hex.h"
#include "machine/monitor_service.h"
#include "machine/platform.h"
#include "plottest/layout.h"

namespace monitor {

namespace layout = plottest::layout;
using machine::Regs;
namespace dos = machine::dos;
namespace service = machine::monitor_service;

namespace {

using machine::hex2;
using machine::hex4;

constexpr std::uint16_t kBufferSize = 256;
constexpr std::uint8_t kEnter = 0x0D;
constexpr const char* kNotSetUp = "NO SET-UP YET: S FIRST\r\n";
constexpr const char* kStandalone = "JMP0 STILL LEADS TO THE STANDALONE START: S FIRST\r\n";

// Subtest number of a key 1-9, A-E (either case), or 0.
int subtestOfKey(std::uint8_t key) {
    if (key >= '1' && key <= '9') return key - '0';
    const int up = std::toupper(key);
    if (up >= 'A' && up <= 'E') return up - 'A' + 10;
    return 0;
}

}  // namespace

Monitor::Monitor(std::unique_ptr<machine::Program> test) : test_(std::move(test)) {
    assert(test_);
}

Monitor::~Monitor() = default;

std::vector<std::uint8_t> Monitor::buildImage(machine::Platform& platform, std::uint16_t segment) {
    platform_ = &platform;
    segment_ = segment;
    // Three traps (entry, INT 80h, INT 82h), then the text buffer.
    std::vector<std::uint8_t> image;
    auto trap = [&](machine::Platform::Routine r) {
        const auto off = static_cast<std::uint16_t>(image.size());
        const auto bytes = machine::Platform::trapBytes(platform.addRoutine(std::move(r)));
        image.insert(image.end(), bytes.begin(), bytes.end());
        return off;
    };
    trap([this](Regs&) { session(); });
    const std::uint16_t keyService = trap([this](Regs& r) { this->keyService(r); });
    const std::uint16_t messageService = trap([this](Regs& r) { this->messageService(r); });
    buffer_ = static_cast<std::uint16_t>(image.size());
    image.resize(image.size() + kBufferSize, 0);
    // The test loads one paragraph-aligned gap above.
    testSeg_ = static_cast<std::uint16_t>(segment + (image.size() + 15) / 16 + 0x10);
    platform.setVector(service::kKeyInterrupt, segment, keyService);
    platform.setVector(service::kTextInterrupt, segment, messageService);
    return image;
}

void Monitor::print(const std::string& text) {
    for (std::size_t at = 0; at < text.size(); at += kBufferSize) {
        const auto n =
            static_cast<std::uint16_t>(std::min<std::size_t>(kBufferSize, text.size() - at));
        for (std::uint16_t i = 0; i < n; ++i)
            platform_->memory().setByte(segment_, static_cast<std::uint16_t>(buffer_ + i),
                                        static_cast<std::uint8_t>(text[at + i]));
        Regs r;
        r.ax = machine::ax(dos::kWriteHandle);
        r.bx = dos::kStdout;
        r.cx = n;
        r.ds = segment_;
        r.dx = buffer_;
        platform_->interrupt(dos::kInterrupt, r);
    }
}

std::uint8_t Monitor::command() {
    return platform_->readInputKey("the monitor waited for a command key");
}

void Monitor::keyService(Regs& r) {
    switch (r.ah()) {
        case service::kKeyWaiting:
            // With piped keys, a key poll between blocks must not eat a key: only a program
            // that waits for one sees it.
            r.setFlag(Regs::ZF,
                      !platform_->keyWaiting(printed_, "plottest waited for a key (INT 80h)"));
            break;
        case service::kReadKey:
            r.setAl(platform_->readKey("plottest waited for a key (INT 80h function 2)"));
            break;
        default:
            break;
    }
}

void Monitor::messageService(Regs& r) {
    if (r.ah() != service::kPrintMessage) return;
    ++printed_;
    Regs w;
    w.ax = machine::ax(dos::kWriteHandle);
    w.bx = dos::kStdout;
    w.cx = platform_->memory().byte(r.ds, r.bx);
    w.ds = r.ds;
    w.dx = static_cast<std::uint16_t>(r.bx + 1);
    platform_->interrupt(dos::kInterrupt, w);
}

void Monitor::loadTest() {
    const std::vector<std::uint8_t> image = test_->buildImage(*platform_, testSeg_);
    platform_->load(*test_, testSeg_, image);
}

bool Monitor::jumpRewritten() const {
    return platform_->memory().word(testSeg_, layout::kStandaloneJump + 1) == 0x0000;
}

Regs Monitor::call(std::uint16_t offset, std::uint16_t ax, bool probe) {
    Regs r;
    r.ax = ax;
    r.ds = r.es = testSeg_;
    const Regs before = r;
    const std::uint64_t printedBefore = printed_;
    platform_->forgetKeyQuery();
    platform_->farCall(testSeg_, offset, r);
    platform_->forgetKeyQuery();
    std::string line = printed_ != printedBefore ? "\r\n" : "";
    line += "AX=" + hex4(r.ax) + " BX=" + hex4(r.bx);
    if (probe) {
        Regs a = r, b = before;
        a.flags = b.flags = 0;
        line += a == b ? " SAME" : " CHANGED";
    }
    print(line + "\r\n");
    return r;
}

void Monitor::runAt(std::uint16_t entry) {
    const Regs r = call(entry, machine::ax(service::kProbe), false);
    if (r.ax == service::kErrorSeen) failedRun_ = true;
}

void Monitor::showDirectory() {
    auto& mem = platform_->memory();
    std::string line = "JMP0=" + hex2(mem.byte(testSeg_, 0)) + " " + hex2(mem.byte(testSeg_, 1)) +
                       " " + hex2(mem.byte(testSeg_, 2)) + " DIR=";
    for (int k = 1; k <= layout::kSubtests; ++k)
        line += (k > 1 ? " " : "") + hex4(mem.word(testSeg_, layout::directoryWord(k)));
    print(line + "\r\n");
}

void Monitor::session() {
    loadTest();
    greet();
    for (;;) {
        print("MON> ");
        if (!obey(echoedCommand())) return;
    }
}

void Monitor::greet() {
    auto& mem = platform_->memory();
    std::string name;
    const std::uint8_t length = mem.byte(testSeg_, layout::kNameLength);
    for (std::uint16_t i = 0; i < length; ++i)
        name +=
            static_cast<char>(mem.byte(testSeg_, static_cast<std::uint16_t>(layout::kName + i)));
    const int subtests = mem.byte(testSeg_, layout::kDirectorySize) / 2;
    print("MONITOR: " + name + ", " + std::to_string(subtests) + " SUBTESTS\r\n");
}

std::uint8_t Monitor::echoedCommand() {
    const std::uint8_t key = command();
    print((key == kEnter ? std::string() : std::string(1, static_cast<char>(key))) + "\r\n");
    return key;
}

bool Monitor::obey(std::uint8_t key) {
    switch (std::toupper(key)) {
        case 'P':
            call(layout::kMonitorJump, machine::ax(service::kProbe), true);
            break;
        case 'Y':
            if (jumpRewritten()) {
                call(layout::kStandaloneJump, machine::ax(service::kProbe), true);
            } else {
                print(kStandalone);
            }
            break;
        case 'S':
        case 'Z':
            setUp(std::toupper(key) == 'Z');
            break;
        case 'R':
            if (!setupWord_) {
                print(kNotSetUp);
                break;
            }
            runAt(platform_->memory().word(testSeg_, *setupWord_) & layout::kEntryMask);
            break;
        case 'G':
            runChosenSubtest();
            break;
        case 'D':
            showDirectory();
            break;
        case '?':
            print(
                "P PROBE AT 3  Y PROBE AT 0  S SET-UP AT 3  Z SET-UP AT 0  R RUN\r\n"
                "G RUN SUBTEST 1-9/A-E  D DIRECTORY  ? HELP  Q QUIT\r\n");
            break;
        case 'Q': {
            Regs r;
            r.ax = machine::ax(dos::kEnd, failedRun_ ? 1 : 0);
            platform_->interrupt(dos::kInterrupt, r);
            return false;
        }
        default:
            print("UNKNOWN COMMAND, ? FOR HELP\r\n");
            break;
    }
    return true;
}

void Monitor::setUp(bool atZero) {
    if (atZero && !jumpRewritten()) {
        print(kStandalone);
        return;
    }
    const Regs r = call(atZero ? layout::kStandaloneJump : layout::kMonitorJump,
                        machine::ax(service::kSetUp), false);
    if (r.ax == service::kDone) setupWord_ = r.bx;
}

void Monitor::runChosenSubtest() {
    print("SUBTEST (1-9, A-E)? ");
    const int k = subtestOfKey(echoedCommand());
    if (k == 0) {
        print("NO SUCH SUBTEST\r\n");
    } else if (!setupWord_) {
        print(kNotSetUp);
    } else {
        runAt(platform_->memory().word(testSeg_, layout::directoryWord(k)) & layout::kEntryMask);
    }
}

}  // namespace monitor
