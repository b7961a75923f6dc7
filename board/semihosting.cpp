/*
 * Answers the firmware's semihosting calls from the board itself: console streams, a small
 * read-only features file, virtual time, the command line, heap bounds and exit. call() picks the
 * operation, and its parameter is either a value or the address of a block in the firmware's
 * memory, which words(), bytes() and string() copy in and store() copies out. Open streams live in
 * handles_, which open() fills and the later calls look up by number. Failures leave their number
 * in errno_ for SYS_ERRNO, and a success does not clear it. Requests for the host's files or shell
 * go to refuse(), which tells the listener and fails.
 */
#include "semihosting.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "hex.h"

namespace vboard {

namespace {

// The operations, as the Arm semihosting interface numbers them.
enum Operation : std::uint32_t {
    kOpen = 0x01, kClose = 0x02, kWriteC = 0x03, kWrite0 = 0x04, kWrite = 0x05, kRead = 0x06,
    kReadC = 0x07, kIsError = 0x08, kIsTty = 0x09, kSeek = 0x0A, kFlen = 0x0C, kTmpNam = 0x0D,
    kRemove = 0x0E, kRename = 0x0F, kClock = 0x10, kTime = 0x11, kSystem = 0x12, kErrno = 0x13,
    kGetCmdline = 0x15, kHeapInfo = 0x16, kExit = 0x18, kExitExtended = 0x20, kElapsed = 0x30,
    kTickFreq = 0x31,
};

constexpr std::uint32_t kApplicationExit = 0x20026;  // ADP_Stopped_ApplicationExit
constexpr std::uint32_t kModes = 12;                 // "r" to "a+b"
constexpr std::uint32_t kFirstWriteMode = 4;         // "w"
constexpr std::uint32_t kFailed = 0xFFFF'FFFF;       // -1

// The host's errno numbers (the same in newlib).
constexpr int kEbadf = 9, kEacces = 13, kEfault = 14, kEinval = 22, kEspipe = 29;

// What one call moves at most; a longer write is partial, as the interface allows.
constexpr std::uint32_t kMaxTransfer = 1u << 20;
// A longer name makes open() fail; the refused operations only cut it to this length for their
// message.
constexpr std::uint32_t kMaxName = 4096;

constexpr std::string_view kConsole = ":tt";
constexpr std::string_view kFeaturesFile = ":semihosting-features";
// "SHFB", then the feature bits: SH_EXT_EXIT_EXTENDED.
constexpr std::array<std::uint8_t, 5> kFeatures{'S', 'H', 'F', 'B', 0x01};

// Null for a number not listed, which call() answers in its default branch without using the name.
// An operation added to the enum needs a case both here and there, since the helpers take the name
// as a string_view, which must not be built from null.
const char* name_of(std::uint32_t operation) {
    switch (operation) {
    case kOpen: return "SYS_OPEN";
    case kClose: return "SYS_CLOSE";
    case kWriteC: return "SYS_WRITEC";
    case kWrite0: return "SYS_WRITE0";
    case kWrite: return "SYS_WRITE";
    case kRead: return "SYS_READ";
    case kReadC: return "SYS_READC";
    case kIsError: return "SYS_ISERROR";
    case kIsTty: return "SYS_ISTTY";
    case kSeek: return "SYS_SEEK";
    case kFlen: return "SYS_FLEN";
    case kTmpNam: return "SYS_TMPNAM";
    case kRemove: return "SYS_REMOVE";
    case kRename: return "SYS_RENAME";
    case kClock: return "SYS_CLOCK";
    case kTime: return "SYS_TIME";
    case kSystem: return "SYS_SYSTEM";
    case kErrno: return "SYS_ERRNO";
    case kGetCmdline: return "SYS_GET_CMDLINE";
    case kHeapInfo: return "SYS_HEAPINFO";
    case kExit: return "SYS_EXIT";
    case kExitExtended: return "SYS_EXIT_EXTENDED";
    case kElapsed: return "SYS_ELAPSED";
    case kTickFreq: return "SYS_TICKFREQ";
    default: return nullptr;
    }
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// The order within each list is the preference: the first name found wins, looked up as a symbol
// and then as a mark before the next name is tried. An address with no matching name is 0.
HeapInfo heap_info(const SymbolTable& symbols) {
    const auto first = [&symbols](std::initializer_list<std::string_view> names) -> std::uint32_t {
        for (const std::string_view name : names) {
            if (const auto s = symbols.find(name)) return s->address;
            if (const auto mark = symbols.find_mark(name)) return *mark;
        }
        return 0;
    };
    return {.heap_base = first({"__heap_start", "__heap_start__", "__HeapBase", "__end__", "_end", "end"}),
            .heap_limit = first({"__heap_end", "__heap_end__", "__HeapLimit"}),
            .stack_base = first({"__stack", "_estack", "__StackTop", "__stack_top", "__initial_sp"}),
            .stack_limit = first({"__StackLimit", "__stack_limit", "_sstack"})};
}

Semihosting::Semihosting(SemihostingOptions options, SemihostingMemory& memory, const Clock& clock,
                         SemihostingListener& listener)
    : options_(std::move(options)), memory_(memory), clock_(clock), listener_(listener) {}

SemihostingHandler::Result Semihosting::semihosting_call(std::uint32_t operation, std::uint32_t parameter,
                                                         std::uint32_t pc) {
    return call(operation, parameter, pc);
}

Semihosting::Result Semihosting::call(std::uint32_t op, std::uint32_t param, std::uint32_t pc) {
    const char* name = name_of(op);
    switch (op) {
    case kOpen: return open(param, pc);
    case kClose: {
        const auto w = words<1>(param, name, pc);
        if (!w) return fail(kEfault);
        // erase() gives the number of entries removed, so closing an unknown or already closed
        // handle is EBADF.
        return handles_.erase((*w)[0]) ? Result{0} : fail(kEbadf);
    }
    // The parameter is the address of the character, not the character itself.
    case kWriteC: {
        const auto c = bytes(param, 1, name, pc);
        if (!c) return fail(kEfault);
        listener_.console_output(name, *c);
        return {0};
    }
    case kWrite0: {
        const auto text = string(param, name, pc);
        if (!text) return fail(kEfault);
        listener_.console_output(name, *text);
        return {0};
    }
    case kWrite: return write(param, pc);
    case kRead: return read(param, pc);
    case kReadC: {
        const std::string c = listener_.console_input(1);
        // The cast keeps a byte of 0x80 or more from being sign-extended: 0xFF returns 255,
        // distinct from the -1 that means no input.
        return {c.empty() ? kFailed : static_cast<std::uint8_t>(c[0])};
    }
    case kIsError: {
        const auto w = words<1>(param, name, pc);
        if (!w) return fail(kEfault);
        // Only the sign of the status word counts: 0xFFFFFFFF gives 1, while 0 and 5 give 0.
        return {static_cast<std::int32_t>((*w)[0]) < 0 ? 1u : 0u};
    }
    case kIsTty:
    case kFlen: {
        const auto w = words<1>(param, name, pc);
        if (!w) return fail(kEfault);
        const Open* h = handle((*w)[0]);
        if (!h) return fail(kEbadf);
        // Both console directions count as a terminal of length 0; the features file is no
        // terminal and has its 5 bytes.
        const bool console = h->kind != Handle::Features;
        if (op == kIsTty) return {console ? 1u : 0u};
        return {console ? 0u : static_cast<std::uint32_t>(kFeatures.size())};
    }
    case kSeek: {
        const auto w = words<2>(param, name, pc);
        if (!w) return fail(kEfault);
        Open* h = handle((*w)[0]);
        if (!h) return fail(kEbadf);
        if (h->kind != Handle::Features) return fail(kEspipe);
        // Not checked against the file's length: a read from a position at or past the end gets
        // nothing.
        h->position = (*w)[1];
        return {0};
    }
    case kRemove: {
        const auto w = words<2>(param, name, pc);
        // The name is read only for the message. If it cannot be read, the call is still refused,
        // and EACCES replaces the EFAULT that the failed read left in errno_.
        const auto file = w ? bytes((*w)[0], std::min((*w)[1], kMaxName), name, pc) : std::nullopt;
        return refuse(name, "removing " + (file ? quoted(*file) : std::string("a file")) + " on the host", pc);
    }
    case kRename: {
        // The block holds the old name's address and length, then the new name's.
        const auto w = words<4>(param, name, pc);
        const auto from = w ? bytes((*w)[0], std::min((*w)[1], kMaxName), name, pc) : std::nullopt;
        const auto to = w ? bytes((*w)[2], std::min((*w)[3], kMaxName), name, pc) : std::nullopt;
        return refuse(name,
                      from && to ? "renaming " + quoted(*from) + " to " + quoted(*to) + " on the host"
                                 : std::string("renaming a file on the host"),
                      pc);
    }
    case kTmpNam: return refuse(name, "naming a temporary file on the host", pc);
    case kSystem: {
        const auto w = words<2>(param, name, pc);
        const auto command = w ? bytes((*w)[0], std::min((*w)[1], kMaxName), name, pc) : std::nullopt;
        return refuse(name, "running " + (command ? quoted(*command) : std::string("a command")) + " in the host's shell",
                      pc);
    }
    // Hundredths of a second on the board's virtual clock: 1.5 s gives 150.
    case kClock: return {static_cast<std::uint32_t>(clock_.ns() / 10'000'000)};
    // A fixed start plus whole virtual seconds, so the answer does not depend on the host's date.
    case kTime: return {kTimeAtReset + static_cast<std::uint32_t>(clock_.ns() / 1'000'000'000)};
    case kElapsed: {
        const std::uint64_t ticks = clock_.ns();
        // The low word goes first: 5,000,000,000 ns is stored as 0x2A05F200, then 1.
        const std::array<std::uint32_t, 2> w{static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
        std::array<std::uint8_t, 8> out;
        std::memcpy(out.data(), w.data(), out.size());
        return store(param, out, name, pc) ? Result{0} : fail(kEfault);
    }
    // SYS_ELAPSED counts nanoseconds, so kTickHz has to state that rate for the firmware to
    // convert its ticks.
    case kTickFreq: return {kTickHz};
    case kErrno: return {static_cast<std::uint32_t>(errno_)};
    case kGetCmdline: {
        const auto w = words<2>(param, name, pc);
        if (!w) return fail(kEfault);
        const std::string& line = options_.cmdline;
        // The buffer must also hold the closing NUL: a line of 5 characters needs 6 bytes. Nothing
        // is written if it does not fit.
        if (line.size() + 1 > (*w)[1]) return fail(kEinval);
        const std::array<std::uint32_t, 1> length{static_cast<std::uint32_t>(line.size())};
        std::array<std::uint8_t, 4> length_bytes;
        std::memcpy(length_bytes.data(), length.data(), 4);
        const std::string with_nul = line + '\0';
        // The length goes back into the block's second word, over the buffer size it held, and
        // leaves out the NUL.
        if (!store((*w)[0], as_bytes(with_nul), name, pc) || !store(param + 4, length_bytes, name, pc))
            return fail(kEfault);
        return {0};
    }
    case kHeapInfo: {
        // Two steps of indirection: the parameter points to a word, and that word holds the
        // address of the four-word block to fill.
        const auto w = words<1>(param, name, pc);
        if (!w) return fail(kEfault);
        const std::array<std::uint32_t, 4> info{heap_.heap_base, heap_.heap_limit, heap_.stack_base, heap_.stack_limit};
        std::array<std::uint8_t, 16> out;
        std::memcpy(out.data(), info.data(), out.size());
        return store((*w)[0], out, name, pc) ? Result{0} : fail(kEfault);
    }
    // Here the parameter is the stop reason itself and carries no status, so any reason but a
    // normal exit becomes 1.
    case kExit: return exit(name, param == kApplicationExit ? 0 : 1);
    case kExitExtended: {
        const auto w = words<2>(param, name, pc);
        // An unreadable block still ends the program, with status 1, rather than returning an
        // error to firmware that expects no return.
        if (!w) return exit(name, 1);
        // The block's second word is a status only when the reason is a normal exit.
        return exit(name, (*w)[0] == kApplicationExit ? static_cast<int>((*w)[1]) : 1);
    }
    default:
        listener_.call_refused("semihosting operation " + hex(op), "an operation this board does not serve", pc);
        return fail(kEinval);
    }
}

// Opens one of the two names served here; any other is a host file and is refused. The block holds
// the name's address, the mode and the name's length. The length is checked before the name is
// read, so a wild value never sizes a buffer.
Semihosting::Result Semihosting::open(std::uint32_t block, std::uint32_t pc) {
    constexpr std::string_view call = "SYS_OPEN";
    const auto w = words<3>(block, call, pc);
    if (!w) return fail(kEfault);
    const auto [address, mode, length] = *w;
    if (length > kMaxName) return fail(kEinval);
    const auto name = bytes(address, length, call, pc);
    if (!name) return fail(kEfault);
    if (mode >= kModes) return fail(kEinval);
    Handle kind;
    if (*name == kConsole) {
        // The console is one name for both directions, and the mode chooses: 0 to 3 open it for
        // input, 4 to 11 for output.
        kind = mode < kFirstWriteMode ? Handle::ConsoleIn : Handle::ConsoleOut;
    } else if (*name == kFeaturesFile) {
        if (mode >= kFirstWriteMode) return fail(kEacces);
        kind = Handle::Features;
    } else {
        return refuse(call, "opening " + quoted(*name) + " on the host", pc);
    }
    // Closing does not give a number back, so a stale handle is not found instead of reaching a
    // stream opened later.
    handles_[next_handle_] = Open{kind};
    return {next_handle_++};
}

// The result is the number of bytes not written, so 0 is full success. An unreadable block gives
// -1, but later failures return the whole length and set errno_ directly, because fail() would
// return -1.
Semihosting::Result Semihosting::write(std::uint32_t block, std::uint32_t pc) {
    constexpr std::string_view call = "SYS_WRITE";
    const auto w = words<3>(block, call, pc);
    if (!w) return fail(kEfault);
    const auto [number, address, length] = *w;
    const Open* h = handle(number);
    if (!h || h->kind != Handle::ConsoleOut) {
        errno_ = kEbadf;
        return {length};  // nothing written
    }
    const std::uint32_t size = std::min(length, kMaxTransfer);
    const auto text = bytes(address, size, call, pc);
    if (!text) {
        errno_ = kEfault;
        return {length};
    }
    listener_.console_output(call, *text);
    // A length of 1,048,600 writes 1,048,576 bytes and returns 24, which the firmware can send in
    // another call.
    return {length - size};
}

// Like write(), returns the number of bytes left over: 0 when the buffer was filled, the whole
// length when nothing came, as at the end of the features file.
Semihosting::Result Semihosting::read(std::uint32_t block, std::uint32_t pc) {
    constexpr std::string_view call = "SYS_READ";
    const auto w = words<3>(block, call, pc);
    if (!w) return fail(kEfault);
    const auto [number, address, length] = *w;
    Open* h = handle(number);
    if (!h || h->kind == Handle::ConsoleOut) {
        errno_ = kEbadf;
        return {length};
    }
    const std::uint32_t size = std::min(length, kMaxTransfer);
    std::string got;
    if (h->kind == Handle::ConsoleIn) {
        // The listener must give at most `size` bytes: the store below writes all it gets, and the
        // result subtracts their count from `length`.
        got = listener_.console_input(size);
    } else if (h->position < kFeatures.size()) {
        // From position 3, a read of 10 takes the last 2 bytes and returns 8. The test above keeps
        // this subtraction from wrapping.
        const std::uint32_t n = std::min<std::uint32_t>(size, kFeatures.size() - h->position);
        got.assign(reinterpret_cast<const char*>(kFeatures.data()) + h->position, n);
        h->position += n;
    }
    if (!store(address, as_bytes(got), call, pc)) {
        errno_ = kEfault;
        return {length};
    }
    return {length - static_cast<std::uint32_t>(got.size())};
}

Semihosting::Result Semihosting::refuse(std::string_view call, const std::string& what, std::uint32_t pc) {
    listener_.call_refused(call, "refused " + what + ": the firmware reaches no host file or shell", pc);
    return fail(kEacces);
}

// The only result with its second member set. The status is recorded before the listener hears of
// the exit.
Semihosting::Result Semihosting::exit(std::string_view call, int status) {
    exit_status_ = status;
    listener_.exited(call, status);
    return {0, true};
}

// Copies a block of N words in one read, so either all of them arrive or none. A failure has
// already been reported and put in errno_ when the caller sees nullopt.
template <std::size_t N>
std::optional<std::array<std::uint32_t, N>> Semihosting::words(std::uint32_t address, std::string_view call,
                                                               std::uint32_t pc) {
    std::array<std::uint8_t, N * 4> raw;
    if (!memory_.read(address, raw)) {
        bad_memory(call, address, pc);
        return std::nullopt;
    }
    std::array<std::uint32_t, N> w;
    std::memcpy(w.data(), raw.data(), raw.size());  // the core is little-endian, as the host
    return w;
}

// A size of 0 gives an empty string without touching memory, so its address may be anything. The
// buffer is allocated before the read, so callers bound a size that comes from the firmware.
std::optional<std::string> Semihosting::bytes(std::uint32_t address, std::uint32_t size, std::string_view call,
                                              std::uint32_t pc) {
    std::string out(size, '\0');
    if (size > 0 && !memory_.read(address, {reinterpret_cast<std::uint8_t*>(out.data()), out.size()})) {
        bad_memory(call, address, pc);
        return std::nullopt;
    }
    return out;
}

// Reads byte by byte because the length is unknown and the text may end at the last byte of a
// memory, where a larger read would fail. Without a NUL it stops after kMaxTransfer bytes and
// returns those. An unreadable byte discards the text so far, and the report names that byte's
// address.
std::optional<std::string> Semihosting::string(std::uint32_t address, std::string_view call, std::uint32_t pc) {
    std::string out;
    for (std::uint32_t a = address; out.size() < kMaxTransfer; ++a) {
        std::uint8_t c = 0;
        if (!memory_.read(a, {&c, 1})) {
            bad_memory(call, a, pc);
            return std::nullopt;
        }
        if (c == 0) break;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

bool Semihosting::store(std::uint32_t address, std::span<const std::uint8_t> data, std::string_view call,
                        std::uint32_t pc) {
    // Empty data succeeds without a write, so a read that got nothing does not fail on its
    // buffer's address.
    if (data.empty() || memory_.write(address, data)) return true;
    bad_memory(call, address, pc);
    return false;
}

// Null when the number is not open. The pointer is into handles_, so it must not be kept past the
// entry's removal.
Semihosting::Open* Semihosting::handle(std::uint32_t number) {
    const auto it = handles_.find(number);
    return it == handles_.end() ? nullptr : &it->second;
}

Semihosting::Result Semihosting::fail(int error) {
    errno_ = error;
    return {kFailed};
}

// The helpers that call this drop its result and use it for the report and errno_; they signal the
// failure through their own return value.
Semihosting::Result Semihosting::bad_memory(std::string_view call, std::uint32_t address, std::uint32_t pc) {
    listener_.call_refused(call, "its block or buffer at " + hex(address) + " is not in RAM or flash", pc);
    return fail(kEfault);
}

}  // namespace vboard
