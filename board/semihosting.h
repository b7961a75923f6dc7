// Arm semihosting: the calls a C library and an on-target unit test make
// through `bkpt 0xab` (the core hands them over: cpu.h, SemihostingHandler),
// served as a debugger would serve them, but for what a firmware must not
// reach: the host's files and its shell.
//
// Served:
// - the console: SYS_OPEN of ":tt" (read: its input; write or append: its
//   output), SYS_CLOSE, SYS_WRITEC, SYS_WRITE0, SYS_WRITE, SYS_READC, SYS_READ,
//   SYS_ISTTY, SYS_FLEN (0) and SYS_SEEK (refused as on a terminal, ESPIPE);
//   its output goes out whole through the listener, both handles alike; its
//   input comes from the listener, which may have none (end of file: SYS_READ
//   fills nothing, SYS_READC returns -1);
// - ":semihosting-features", the file a C library reads to learn the
//   extensions: "SHFB" and one byte, EXIT_EXTENDED set (STDOUT_STDERR not,
//   so the library writes its errors to the output handle);
// - errors: SYS_ISERROR, SYS_ERRNO (the last error of a call, as the host's
//   errno numbers, which newlib's are for these);
// - time, all virtual, so that runs repeat: SYS_CLOCK (centiseconds since
//   reset), SYS_ELAPSED with SYS_TICKFREQ (nanoseconds: 1 GHz), SYS_TIME (the
//   seconds since reset, counted from kTimeAtReset);
// - SYS_HEAPINFO, from the image's symbols (SemihostingOptions), 0 where it
//   has none; SYS_GET_CMDLINE, the text given;
// - SYS_EXIT (an application exit is status 0, any other reason 1) and
//   SYS_EXIT_EXTENDED (an application exit's status is its code): the run ends.
//
// Refused, with -1 (EACCES) to the firmware and a warning: SYS_OPEN of any
// other name, SYS_REMOVE, SYS_RENAME, SYS_TMPNAM and SYS_SYSTEM. An
// operation not in the list above is answered -1 (EINVAL) with a warning;
// a block or a buffer outside memory -1 (EFAULT) with a warning.
//
// Plain C++: the target's memory and the outside come through the two
// interfaces below.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "chip/clock.h"
#include "cpu/cpu.h"
#include "image/symbols.h"

namespace vboard {

class SemihostingMemory {
public:
    virtual bool read(std::uint32_t address, std::span<std::uint8_t> out) const = 0;
    virtual bool write(std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;

protected:
    ~SemihostingMemory() = default;
};

// What the calls reach outside the firmware.
class SemihostingListener {
public:
    // The console's output, as each call writes it.
    virtual void console_output(std::string_view call, std::string_view text) = 0;
    // Up to `max` bytes of the console's input; empty at its end.
    virtual std::string console_input(std::size_t max) = 0;
    // A call the firmware must not make, or could not make as it did
    // (`what` says which), from the bkpt at `pc`.
    virtual void call_refused(std::string_view call, std::string_view what, std::uint32_t pc) = 0;
    virtual void exited(std::string_view call, int status) = 0;

protected:
    ~SemihostingListener() = default;
};

struct SemihostingOptions {
    std::string cmdline;  // SYS_GET_CMDLINE's
};

// SYS_HEAPINFO's four words, as the image's symbols give them.
struct HeapInfo {
    std::uint32_t heap_base = 0;
    std::uint32_t heap_limit = 0;
    std::uint32_t stack_base = 0;   // the top of the stack, where it begins
    std::uint32_t stack_limit = 0;  // its lowest address
};

// The first of these symbols the image has (a variable's, or one a linker
// script defines) gives each word: heap base
// __heap_start, __heap_start__, __HeapBase, __end__, _end, end; heap limit
// __heap_end, __heap_end__, __HeapLimit; stack base __stack, _estack,
// __StackTop, __stack_top, __initial_sp; stack limit __StackLimit,
// __stack_limit, _sstack.
HeapInfo heap_info(const SymbolTable& symbols);

class Semihosting final : public SemihostingHandler {
public:
    // SYS_TIME's answer at reset: 2024-01-01T00:00:00Z.
    static constexpr std::uint32_t kTimeAtReset = 1'704'067'200;
    static constexpr std::uint32_t kTickHz = 1'000'000'000;

    Semihosting(SemihostingOptions options, SemihostingMemory& memory, const Clock& clock,
                SemihostingListener& listener);

    void set_heap_info(const HeapInfo& heap) { heap_ = heap; }
    // The status the firmware exited with, once it has.
    std::optional<int> exit_status() const { return exit_status_; }

    Result semihosting_call(std::uint32_t operation, std::uint32_t parameter, std::uint32_t pc) override;

private:
    enum class Handle { ConsoleIn, ConsoleOut, Features };
    struct Open {
        Handle kind;
        std::uint32_t position = 0;  // Features
    };
    Result call(std::uint32_t operation, std::uint32_t parameter, std::uint32_t pc);
    Result open(std::uint32_t block, std::uint32_t pc);
    Result write(std::uint32_t block, std::uint32_t pc);
    Result read(std::uint32_t block, std::uint32_t pc);
    Result refuse(std::string_view call, const std::string& what, std::uint32_t pc);
    Result exit(std::string_view call, int status);

    // The call's parameter block; none (after a warning) outside memory.
    template <std::size_t N>
    std::optional<std::array<std::uint32_t, N>> words(std::uint32_t address, std::string_view call, std::uint32_t pc);
    std::optional<std::string> bytes(std::uint32_t address, std::uint32_t size, std::string_view call, std::uint32_t pc);
    // A zero-terminated string.
    std::optional<std::string> string(std::uint32_t address, std::string_view call, std::uint32_t pc);
    bool store(std::uint32_t address, std::span<const std::uint8_t> bytes, std::string_view call, std::uint32_t pc);
    Open* handle(std::uint32_t number);
    Result fail(int error);
    Result bad_memory(std::string_view call, std::uint32_t address, std::uint32_t pc);

    SemihostingOptions options_;
    SemihostingMemory& memory_;
    const Clock& clock_;
    SemihostingListener& listener_;
    HeapInfo heap_;
    std::map<std::uint32_t, Open> handles_;
    std::uint32_t next_handle_ = 1;
    int errno_ = 0;
    std::optional<int> exit_status_;
};

}  // namespace vboard
