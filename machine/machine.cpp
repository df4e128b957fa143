#include "machine/machine.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <string_view>
#include <utility>

#include "machine/dos.h"
#include "machine/hex.h"
#include "machine/serial_service.h"
#include "machine/session_end.h"

namespace machine {

namespace {

// A chain of jumps longer than this is a loop, not code.
constexpr int kMaxJumps = 1024;
constexpr std::uint16_t kPspParagraphs = 0x10;
constexpr std::uint16_t kTopOfMemory = 0xA000;

// A DOS termination unwinding to the loader.
struct ProgramEnd {
    std::uint8_t code;
    bool resident;
    std::uint16_t paragraphs;
};

}  // namespace

Machine::Machine(MachineConfig config, ConsoleIo& console)
    : Platform(config.skipPolls),
      config_(config),
      console_(console),
      clock_(config.mhz, config.clockMode, config.wall),
      keyboard_(console, clock_),
      bios_(clock_, *this) {
    installBios();
}

std::uint16_t Machine::addRoutine(Routine routine) {
    assert(routines_.size() < 0xFFFF);
    routines_.push_back(std::move(routine));
    return static_cast<std::uint16_t>(routines_.size() - 1);
}

void Machine::execute(Regs& r) {
    for (int jumps = 0; jumps < kMaxJumps; ++jumps) {
        const std::uint8_t op = memory_.byte(r.cs, r.ip);
        if (op == 0xE9) {
            auto disp =
                static_cast<std::int16_t>(memory_.word(r.cs, static_cast<std::uint16_t>(r.ip + 1)));
            r.ip = static_cast<std::uint16_t>(r.ip + 3 + disp);
            clock_.spend(cost::jump);
            continue;
        }
        if (op == 0xEB) {
            auto disp =
                static_cast<std::int8_t>(memory_.byte(r.cs, static_cast<std::uint16_t>(r.ip + 1)));
            r.ip = static_cast<std::uint16_t>(r.ip + 2 + disp);
            clock_.spend(cost::jump);
            continue;
        }
        if (op == kTrap0 && memory_.byte(r.cs, static_cast<std::uint16_t>(r.ip + 1)) == kTrap1) {
            const std::uint16_t index = memory_.word(r.cs, static_cast<std::uint16_t>(r.ip + 2));
            if (index < routines_.size()) {
                routines_[index](r);
                return;
            }
        }
        throw SessionEnd(status::fault, "no code at " + hex4(r.cs) + ":" + hex4(r.ip) + " (byte " +
                                            hex2(op) + "); the program jumped into data");
    }
    throw SessionEnd(status::fault, "endless jumps at " + hex4(r.cs) + ":" + hex4(r.ip));
}

void Machine::farCall(std::uint16_t seg, std::uint16_t off, Regs& r) {
    const std::uint16_t cs = r.cs, ip = r.ip;
    r.cs = seg;
    r.ip = off;
    execute(r);
    r.cs = cs;
    r.ip = ip;
}

void Machine::interrupt(std::uint8_t n, Regs& r) {
    clock_.spend(cost::interrupt);
    // A signal is looked for here and at every turn of a poll loop: serial calls outside
    // loops come in short runs between them.
    if (n != serial::kInterrupt) {
        clock_.checkInterrupt();
        if (journal_) journal_->spoiled = true;  // a key or a text is no poll
    }
    const Regs before = r;
    const std::uint16_t seg = vectorSegment(n), off = vectorOffset(n);
    // The BIOS's own INT 14h and INT 16h, vector and trap as installed: served without the
    // walk and the routine table (they read no CS:IP); whatever else holds a vector runs as
    // code.
    auto installed = [&](const BiosEntry& e) {
        return seg == kBiosSegment && off == e.offset && memory_.word(seg, off) == e.trap[0] &&
               memory_.word(seg, static_cast<std::uint16_t>(off + 2)) == e.trap[1];
    };
    if (n == serial::kInterrupt && !serialService_ && installed(serialEntry_)) [[likely]] {
        bios_.serve(r);
    } else if (n == keyboard::kInterrupt && installed(keyboardEntry_)) {
        keyboardService(r);
    } else {
        farCall(seg, off, r);
    }
    if (n == serial::kInterrupt) {
        ++stats_.serialCalls;
        ++serviceCalls_;
        if (journal_ || trace_) [[unlikely]] {
            if (journal_) ++journal_->serialCalls;
            if (trace_) note(Event::Kind::serial, before.ax, before.cx, before.dx, r.ax);
        }
        if (!serialCalled_.empty()) {
            if (journal_) journal_->spoiled = true;  // the hook hears every call at its time
            serialCalled_(before, r);
        }
    }
}

void Machine::setVector(std::uint8_t n, std::uint16_t seg, std::uint16_t off) {
    memory_.setWord(0, static_cast<std::uint16_t>(n * 4), off);
    memory_.setWord(0, static_cast<std::uint16_t>(n * 4 + 2), seg);
}

std::uint16_t Machine::vectorSegment(std::uint8_t n) const {
    return memory_.word(0, static_cast<std::uint16_t>(n * 4 + 2));
}

std::uint16_t Machine::vectorOffset(std::uint8_t n) const {
    return memory_.word(0, static_cast<std::uint16_t>(n * 4));
}

void Machine::setTrace(std::ostream* trace) {
    if (trace_) trace_->flush();
    trace_ = trace ? std::make_unique<TraceLog>(*trace) : nullptr;
}

void Machine::flushTrace() {
    if (trace_) trace_->flush();
}

void Machine::describe(const Event& e, std::string& out) {
    // Built in place: a trace of the driver describes millions of events.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char buf[48];
    char* p = buf;
    auto put = [&](std::string_view text) {
        for (char c : text) *p++ = c;
    };
    auto hex = [&](unsigned v, int digits) {
        for (int i = digits - 1; i >= 0; --i) *p++ = kDigits[(v >> (4 * i)) & 15];
    };
    switch (e.kind) {
        case Event::Kind::in:
        case Event::Kind::out:
            put(e.kind == Event::Kind::in ? "IN  " : "OUT ");
            hex(e.a, 4);
            *p++ = ' ';
            hex(e.b, 2);
            break;
        case Event::Kind::serial:
            put("INT14 AX=");
            hex(e.a, 4);
            put(" CX=");
            hex(e.b, 4);
            put(" DX=");
            hex(e.c, 4);
            put(" -> AX=");
            hex(e.d, 4);
            break;
    }
    out.assign(buf, p);
}

// Kept out of line: the bookkeeping would otherwise weigh on every plain access.
[[gnu::noinline]] void Machine::note(Event::Kind kind, std::uint16_t a, std::uint16_t b,
                                     std::uint16_t c, std::uint16_t d) {
    const Event e{kind, a, b, c, d, journal_ ? clock_.cycles() - journal_->start : 0};
    // A copy of the turn replays its writes, and its trace lines when there is a trace (reads
    // are noted only then).
    if (journal_) journal_->events.push_back(e);
    if (trace_) {
        describe(e, traceText_);
        trace_->line(clock_.now(), traceText_);
    }
}

void Machine::noteHold(devices::Nanos t) {
    if (t < journal_->holds) journal_->holds = t;
    journal_->promised = true;
    journal_->lastRead = clock_.cycles() - journal_->start;
}

std::uint8_t Machine::in(std::uint16_t port) {
    clock_.spend(cost::io);
    ++stats_.portAccesses;
    ++serviceCalls_;
    const PortBus::Target target = ports_.target(port);
    if (!journal_ && !trace_) [[likely]]
        return target.read();
    std::uint8_t v;
    if (journal_) {
        devices::Nanos holds;
        v = target.readHeld(holds);
        ++journal_->portAccesses;
        noteHold(holds);
    } else {
        v = target.read();
    }
    if (trace_) note(Event::Kind::in, port, v);
    return v;
}

void Machine::out(std::uint16_t port, std::uint8_t value) {
    clock_.spend(cost::io);
    ++stats_.portAccesses;
    ++serviceCalls_;
    const PortBus::Target target = ports_.target(port);
    if (journal_ || trace_) [[unlikely]] {
        if (journal_) {
            ++journal_->portAccesses;
            if (!target.quietWrite(value)) journal_->spoiled = true;
        }
        note(Event::Kind::out, port, value);
    }
    target.write(value);
}

// Turn by turn, asking no device anything: what skipping is checked against.
PollResult Machine::pollPlainly(std::uint64_t budget, TurnRef turn) {
    PollResult plain;
    while (plain.turns < budget) {
        clock_.checkInterrupt();
        ++plain.turns;
        if (turn()) {
            plain.met = true;
            break;
        }
    }
    return plain;
}

PollResult Machine::pollTurns(std::uint64_t budget, TurnRef turn) {
    if (!config_.skipPolls) return pollPlainly(budget, turn);
    Journal* const outer = journal_;
    if (outer) outer->spoiled = true;  // a loop inside a turn: that turn runs for real
    if (journals_.size() < pollDepth_ + 1) journals_.push_back(std::make_unique<Journal>());
    Journal* const cur = journals_[pollDepth_].get();
    struct Restore {
        Machine& m;
        Journal* outer;
        ~Restore() {
            m.setJournal(outer);
            --m.pollDepth_;
        }
    } restore{*this, outer};
    ++pollDepth_;

    PollResult result;
    while (result.turns < budget) {
        clock_.checkInterrupt();
        cur->events.clear();
        cur->start = clock_.cycles();
        cur->shift = clock_.shift();
        cur->holds = devices::kNever;
        cur->lastRead = 0;
        cur->serialCalls = cur->portAccesses = 0;
        cur->spoiled = false;
        cur->promised = false;
        const std::uint64_t changes = memory_.changes();
        setJournal(cur);
        const bool met = turn();
        setJournal(nullptr);
        // A turn that changed memory (a driver's last modem status, say) may be followed by
        // one that reads it and differs: only a turn that changed none is its own copy.
        if (memory_.changes() != changes) cur->spoiled = true;
        ++result.turns;
        if (met) {
            result.met = true;
            break;
        }
        cur->cost = clock_.cycles() - cur->start;
        // A turn depends on nothing but what it read and the clock: while every read holds,
        // the next turns are copies of this one.
        if (cur->spoiled || !cur->promised || clock_.shift() != cur->shift) continue;
        const std::uint64_t times = repeatable(*cur, budget - result.turns);
        if (times > 0) {
            chargeRepeats(*cur, times);
            result.turns += times;
        }
    }
    return result;
}

// How many further turns, each a copy of `j`, read everything before `j.holds` and end before
// the clock's limit (the turn that reaches it runs for real, and ends the session there).
std::uint64_t Machine::repeatable(const Journal& j, std::uint64_t left) const {
    return clock_.copiesBefore(j.start, j.cost, j.lastRead, j.holds, left);
}

void Machine::chargeRepeats(const Journal& j, std::uint64_t times) {
    const std::uint64_t next = j.start + j.cost;
    if (trace_ && !j.events.empty()) {
        std::vector<std::string> lines(j.events.size());
        for (std::size_t i = 0; i < lines.size(); ++i) describe(j.events[i], lines[i]);
        trace_->repeat(lines, times, [&](std::uint64_t round, std::size_t i) {
            return clock_.timeAtCycles(next + round * j.cost + j.events[i].at);
        });
    }
    // Quiet writes change nothing a read sees, but what they record must be complete.
    // Counted, not gathered: a poll turn repeats many thousand times per session.
    const Event* last = nullptr;
    std::size_t writes = 0;
    for (const Event& e : j.events)
        if (e.kind == Event::Kind::out) ++writes, last = &e;
    if (writes == 1) {
        ports_.writeRepeatedly(last->a, static_cast<std::uint8_t>(last->b), times);
    } else if (writes > 1) {
        for (std::uint64_t n = 0; n < times; ++n)
            for (const Event& e : j.events)
                if (e.kind == Event::Kind::out) ports_.write(e.a, static_cast<std::uint8_t>(e.b));
    }
    stats_.serialCalls += times * j.serialCalls;
    stats_.portAccesses += times * j.portAccesses;
    serviceCalls_ += times * (j.serialCalls + j.portAccesses);
    clock_.spend(times * j.cost);
}

std::uint16_t Machine::placeBiosRoutine(Routine routine) {
    const std::uint16_t off = nextBiosSlot_;
    nextBiosSlot_ = static_cast<std::uint16_t>(nextBiosSlot_ + kTrapSize);
    memory_.write(kBiosSegment, off, trapBytes(addRoutine(std::move(routine))));
    return off;
}

void Machine::installBios() {
    // Every vector starts at a bare IRET, as on a PC whose BIOS fills the table.
    const std::uint16_t iret = placeBiosRoutine([](Regs&) {});
    for (int n = 0; n < 256; ++n) setVector(static_cast<std::uint8_t>(n), kBiosSegment, iret);
    setVector(dos::kInterrupt, kBiosSegment, placeBiosRoutine([this](Regs& r) { dos(r); }));
    setVector(dos::kEndInterrupt, kBiosSegment, placeBiosRoutine([](Regs&) {
                  throw ProgramEnd{0, false, 0};
              }));
    auto entry = [&](std::uint16_t off) {
        return BiosEntry{off,
                         {memory_.word(kBiosSegment, off),
                          memory_.word(kBiosSegment, static_cast<std::uint16_t>(off + 2))}};
    };
    keyboardEntry_ = entry(placeBiosRoutine([this](Regs& r) { keyboardService(r); }));
    setVector(keyboard::kInterrupt, kBiosSegment, keyboardEntry_.offset);
    serialEntry_ = entry(placeBiosRoutine([this](Regs& r) {
        if (serialService_) {
            serialService_(r);
        } else {
            bios_.serve(r);
        }
    }));
    setVector(serial::kInterrupt, kBiosSegment, serialEntry_.offset);
}

void Machine::keyboardService(Regs& r) {
    switch (r.ah()) {
        case keyboard::kReadKey:
            r.ax = keyboard_.wait(running_ + " waited for a key (INT 16h function 0)");
            break;
        case keyboard::kKeyWaiting:
            if (auto k = keyboard_.peek()) {
                r.ax = *k;
                r.setFlag(Regs::ZF, false);
            } else {
                r.setFlag(Regs::ZF, true);
            }
            break;
        default:
            break;
    }
}

std::uint8_t Machine::readStandardInput(const std::string& waiter) {
    if (console_.stdinIsTerminal()) return keyboard_.waitChar(waiter);
    for (;;) {
        auto b = console_.readStdin();
        if (!b) throw SessionEnd(status::inputEnded, "keyboard input ended while " + waiter);
        if (skipLineFeed_) {
            skipLineFeed_ = false;
            if (*b == '\n') continue;
        }
        if (*b == '\r') skipLineFeed_ = true;
        return *b == '\n' ? std::uint8_t{'\r'} : *b;
    }
}

bool Machine::keyWaiting(std::uint64_t served, std::string_view waiter) {
    if (heldKey_ || keyboard_.charWaiting()) return true;
    const KeyQuery now{serviceCalls_, served};
    if (lastKeyQuery_ && *lastKeyQuery_ == now) {
        heldKey_ = readStandardInput(std::string(waiter));
        lastKeyQuery_.reset();
        return true;
    }
    lastKeyQuery_ = now;
    return false;
}

std::uint8_t Machine::readKey(std::string_view waiter) {
    lastKeyQuery_.reset();
    if (heldKey_) return std::exchange(heldKey_, std::nullopt).value();
    if (auto k = keyboard_.takeChar()) return *k;
    return readStandardInput(std::string(waiter));
}

std::uint8_t Machine::readInputKey(std::string_view waiter) {
    lastKeyQuery_.reset();
    if (heldKey_) return std::exchange(heldKey_, std::nullopt).value();
    return readStandardInput(std::string(waiter));
}

void Machine::screenWritten(const WriteResult& result) {
    if (result.ok()) return;
    // A screen that takes nothing more ends the session: no one sees what comes after.
    if (result.readerGone) throw SessionEnd(status::readerGone, "");
    throw SessionEnd(status::writeFailed,
                     "the PC's screen could not be written to standard output (" + result.error +
                         "); the session ends here");
}

void Machine::dos(Regs& r) {
    r.setFlag(Regs::CF, false);
    switch (r.ah()) {
        case dos::kReadKeyEcho:
            return dosReadKeyEcho(r);
        case dos::kWriteChar:
            return dosWriteChar(r);
        case dos::kPrintString:
            return dosPrintString(r);
        case dos::kWriteHandle:
            return dosWriteHandle(r);
        case dos::kEnd:
            return dosEnd(r);
        case dos::kStayResident:
            return dosStayResident(r);
        default:
            return dosFail(r, dos::kInvalidFunction);
    }
}

void Machine::dosFail(Regs& r, std::uint16_t error) {
    r.ax = error;
    r.setFlag(Regs::CF, true);
}

void Machine::dosReadKeyEcho(Regs& r) {
    const std::uint8_t key = readStandardInput(running_ + " waited for a key (DOS function 01h)");
    screenWritten(console_.writeOut(std::span(&key, 1)));
    r.setAl(key);
}

void Machine::dosWriteChar(Regs& r) {
    const std::uint8_t c = r.dl();
    screenWritten(console_.writeOut(std::span(&c, 1)));
}

void Machine::dosPrintString(Regs& r) {
    std::vector<std::uint8_t> text;
    for (std::uint32_t i = r.dx; i < 0x10000; ++i) {
        const std::uint8_t c = memory_.byte(r.ds, static_cast<std::uint16_t>(i));
        if (c == '$') break;
        text.push_back(c);
    }
    screenWritten(console_.writeOut(text));
    r.setAl('$');
}

void Machine::dosWriteHandle(Regs& r) {
    if (r.bx != dos::kStdout && r.bx != dos::kStderr) return dosFail(r, dos::kInvalidHandle);
    const auto bytes = memory_.read(r.ds, r.dx, r.cx);
    const bool out = r.bx == dos::kStdout;
    const WriteResult result = out ? console_.writeOut(bytes) : console_.writeErr(bytes);
    if (!result.ok() && out && result.readerGone) screenReaderGone_ = true;
    if (!result.ok() && hostWriteError_.empty()) {
        hostWriteError_ = (out ? "standard output: " : "standard error: ") + result.error;
    }
    if (result.written == 0 && !result.ok()) return dosFail(r, dos::kWriteFault);
    r.ax = static_cast<std::uint16_t>(result.written);  // short count: disk full
}

void Machine::dosEnd(Regs& r) {
    throw ProgramEnd{r.al(), false, 0};
}

void Machine::dosStayResident(Regs& r) {
    throw ProgramEnd{r.al(), true, r.dx};
}

void Machine::load(const Program& program, std::uint16_t seg, std::span<const std::uint8_t> image) {
    assert(image.size() <= 0x10000);
    memory_.write(seg, 0, image);
    loaded_(program, seg, image.size());
}

int Machine::run(std::unique_ptr<Program> program) {
    assert(program);
    const std::uint16_t psp = freeSegment_;
    const std::uint16_t seg = static_cast<std::uint16_t>(psp + kPspParagraphs);
    const std::vector<std::uint8_t> image = program->buildImage(*this, seg);
    assert(image.size() <= 0x10000);
    // As DOS, refuse what does not fit below the top of conventional memory (error 8).
    const std::size_t needs = std::max<std::size_t>(image.size(), program->stackPointer());
    const std::uint32_t paragraphs = kPspParagraphs + static_cast<std::uint32_t>((needs + 15) / 16);
    if (psp + paragraphs > kTopOfMemory) {
        const std::uint32_t freeParagraphs = psp < kTopOfMemory ? kTopOfMemory - psp : 0;
        throw SessionEnd(status::fault,
                         "" + std::string(program->name()) +
                             " does not fit in conventional memory (DOS error 8, insufficient "
                             "memory): it needs " +
                             std::to_string((paragraphs * 16 + 1023) / 1024) + " KB, " +
                             std::to_string(freeParagraphs * 16 / 1024) +
                             " KB are free; run fewer resident programs before it");
    }

    // PSP: INT 20h at its start, the top of memory, an empty command tail.
    for (std::uint16_t i = 0; i < 0x100; ++i) memory_.setByte(psp, i, 0);
    memory_.setByte(psp, 0, dos::kIntOpcode);
    memory_.setByte(psp, 1, dos::kEndInterrupt);
    memory_.setWord(psp, 2, kTopOfMemory);
    memory_.setByte(psp, 0x80, 0);
    memory_.setByte(psp, 0x81, 0x0D);
    load(*program, seg, image);

    Regs r;
    r.ds = r.es = psp;
    r.ss = seg;
    r.sp = program->stackPointer();
    running_ = std::string(program->name());
    const std::uint16_t entry = program->entryOffset();
    programs_.push_back(std::move(program));

    int code = 0;
    try {
        clock_.checkInterrupt();
        farCall(seg, entry, r);
    } catch (const ProgramEnd& end) {
        code = end.code;
        if (end.resident) {
            const std::uint16_t keep =
                end.paragraphs < kPspParagraphs ? kPspParagraphs : end.paragraphs;
            // A block cannot grow past the top of memory: what follows then finds none free.
            freeSegment_ = static_cast<std::uint16_t>(
                std::min<std::uint32_t>(std::uint32_t{psp} + keep, kTopOfMemory));
        }
    }
    running_.clear();
    return code;
}

}  // namespace machine
