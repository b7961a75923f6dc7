// The Cortex-M3 core: the Unicorn engine set up as a real M3, with what the
// engine leaves to its user done here. This is the one place that knows the
// engine; everything else sees the bus, the clock and plain registers.
//
// What is done here:
// - memory: flash (read and execute only), the two RAMs, a boot-ROM page that
//   holds the test interface's return trap, and the peripheral windows, whose
//   accesses go to the bus. The RAMs are the board's own buffers, mapped
//   read-only to the engine, whose every store then comes to the board to be
//   completed (the engine's own store path to writable RAM is its slowest);
//   a store to a page that holds translated code drops that code, so that
//   code written into RAM runs as last written. Flash and the boot ROM are
//   the board's buffers too, so that an image loads by a copy
//   (memory_banks.h);
// - the engine outlives its Cpu: one is kept for each thread, its hooks
//   removed, and the next Cpu made on the thread takes it, clears its memory
//   and what it translated, and points its peripheral windows at its own
//   chip: opening an engine maps a 1 GiB translation buffer and builds its
//   memory map anew for each region, closing one unmaps it all. What it
//   translated from flash stays while flash comes back as it was: when the
//   Cpu before had flash as one image's load left it, and this one loads an
//   image that fills flash with the same bytes before it runs anything
//   (vboard test's scenarios of one image translate their code once a
//   thread); otherwise it goes before the load or the first run;
// - time, by a cost model: one core cycle per instruction, 12 cycles for an
//   exception entry and 12 for a return (no flash wait states, no pipeline
//   effects); the clock moves a block at a time, so an access inside a block
//   sees the time at the block's start;
// - events: at every block boundary the chip's due events are delivered
//   and the highest pending exception allowed to preempt is taken, except
//   inside an IT block, where it waits for the block's end. Between the
//   block after which nothing is due and the next event (or the run's end)
//   the block hook only counts blocks, until a callback other than it (an
//   interrupt, a fault, a debug hook; a peripheral access that raised a
//   signal or reached the system control space) ends that quiet window;
// - exceptions: entry pushes the eight-word frame on the stack in use (MSP,
//   or PSP in thread mode with CONTROL.SPSEL), aligned to 8 bytes under
//   CCR.STKALIGN (xPSR bit 9 for the padding), loads LR with EXC_RETURN
//   (0xFFFFFFF1 from handler mode, 0xFFFFFFF9 from thread mode on MSP,
//   0xFFFFFFFD on PSP) and PC from the vector table, and runs the handler on
//   MSP with CONTROL.SPSEL clear. A return honours the EXC_RETURN the handler
//   branches with: it unstacks from the stack that value names and sets
//   SPSEL to it (so an SVC handler that returns with 0xFFFFFFFD starts a
//   thread on PSP), clears FAULTMASK (but from NMI), and tail-chains into
//   the pending exception that may preempt what it returns to, without
//   unstacking. The engine ends a handler's branch to EXC_RETURN in one of
//   two ways (its fetch fault at 0xFFFFFFxx, or its own exception-exit once
//   it knows it is in handler mode); both come to the one return. Which
//   exception is taken next is the ExceptionController's: priorities,
//   PRIGROUP, PRIMASK, BASEPRI and FAULTMASK;
// - the special registers: the engine does MSR, MRS and CPS of MSP, PSP,
//   CONTROL, BASEPRI, BASEPRI_MAX, FAULTMASK and PRIMASK as the architecture
//   says (unprivileged writes ignored, unprivileged reads of the masks and
//   stacks 0), with three things mended here: BASEPRI keeps only the five
//   implemented bits (the engine keeps eight), so the block after an MSR to
//   it puts it right (the block after any MSR or CPS also has the masks,
//   which the board keeps as last read, read again); the engine reads and writes the masks and stacks as 0
//   and not at all from unprivileged thread mode, its own as well as the
//   board's, so the board reads and writes them through a moment of handler
//   mode; and the engine decides privilege for CPS when it translates, from
//   flags it makes anew only on its own MSR and CPS, so after a mode change
//   that involves CONTROL.nPRIV the adapter has it make them anew (a write of
//   its CPSR with the value it has);
// - unprivileged thread mode: an access to the system control space
//   (0xE000E000 to 0xE000EFFF), but a write of STIR under CCR.USERSETMPEND,
//   is a precise bus fault: the access stops the engine, which leaves the
//   instruction undone, and the fault is taken with it as the return address;
// - instruction checks, for what the engine lets pass: LDM, STM, LDRD,
//   STRD, LDREX and STREX at an unaligned address (always), LDR and STR of
//   halfwords and words at one (with CCR.UNALIGN_TRP), UDIV and SDIV by zero
//   (with CCR.DIV_0_TRP). When a block is first decoded, each such
//   instruction gets a code hook on its one address (none where the address
//   is sure to be aligned: SP-based, literals) and the block is translated
//   again; so the checks cost nothing where no such instruction runs, and
//   one callback each time one does. When the trap bits change (the SCB
//   signals it, the chip passes it on) the checks are made anew. An
//   instruction an IT block covers is not checked (the engine cannot be
//   diverted inside an IT block);
// - idle: a branch to itself in thread mode waits for the next event; in a
//   handler it ends the run as the fault (or unexpected exception) it serves;
//   a fault handler that spins otherwise runs on, and a run that ends with
//   one active ends as its fault (end_in_fault_handler());
// - poll loops (poll_loop.h: a block that branches back to its own start,
//   loads, and leaves the core as the pass before left it when it loads the
//   same): on a pass that follows a pass of its own, the board asks each
//   address its loads use until when it stays as it is (memory: until the
//   next event, the only moment code other than the loop can run; a
//   peripheral register: its model's read_steady_until(), never by
//   default), and on the pass after that counts the passes that would still
//   load the same before that moment, the next event or the run's limit (or
//   the progress to stop at), moving the clock and the instruction count by
//   them, and lets the engine run the last of them: the pass that loads the
//   new value comes at the cycle it would have come at, every access of a
//   pass seeing the clock at the pass's start. Not while anything would see
//   the passes: a block observer (profile, coverage), a bus observer, a
//   watchpoint, a breakpoint or an instruction check in the loop, a step;
//   nor with set_fast_forward(false);
// - sleep: WFI sleeps until an exception would be taken, or one pends that
//   would be but for PRIMASK (the core wakes without taking it); WFE until an
//   exception would be taken or the event register is set (by SEV, by
//   exception entry and return, by an exception that pends under
//   SCR.SEVONPEND), and returns at once, clearing it, when it was set; an
//   exception return to thread mode under SCR.SLEEPONEXIT sleeps as WFI does.
//   Asleep, the clock runs from one model's event to the next, across as
//   many runs as it takes, at no host cost beyond the wake-ups. YIELD is a
//   hint that does nothing. A step wakes the core;
// - debugging: breakpoints are code hooks on their one address each, so that
//   they cost nothing while none is set. The engine can neither stop nor be
//   resumed inside an IT block, so a breakpoint on an instruction an IT
//   covers is passed over, a halt waits for the IT block's end and a step
//   runs an IT instruction together with the instructions it covers.
//   Watchpoints (watchpoints.h) are a memory hook and a code hook, there only
//   while one is set: any memory hook puts every load of the guest on the
//   engine's slow path. A match stops the core before the next instruction
//   (after an IT block, when the access was inside one). A BKPT halts the
//   core before it while a debugger is attached, as a halting debug probe
//   does; `bkpt 0xab` is first a semihosting call, when a handler serves
//   them (SemihostingHandler), which takes no time beyond the instruction's.
//   (A semihosting call inside an IT block is not served: the engine would
//   ignore the return's PC.)
// - re-execution, for a debugger's history: progress counts the instructions
//   run and the exceptions entered (each moves the core on by one), and a run
//   may be given a progress to stop at as well as a cycle: it stops there,
//   mid-block if need be, as a breakpoint would (inside an IT block, at its
//   end), with no quiet window meanwhile. While a hit log is set,
//   breakpoints and watchpoints do not stop the core: each is written to the
//   log with the progress at which it would have stopped it, and the run goes
//   on undisturbed.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chip/bus.h"
#include "chip/clock.h"
#include "chip/state.h"
#include "cpu/core_registers.h"
#include "cpu/host_profile.h"
#include "cpu/memory_banks.h"
#include "image/image.h"
#include "chip/exception_controller.h"
#include "cpu/watchpoints.h"
#include "chip/fault_model.h"
#include "cpu/poll_loop.h"
#include "cpu/thumb_access.h"

namespace vboard {

// The chip's side of the core's instruction boundaries: what the core calls
// on the chip between instructions, and after each peripheral access.
class InstructionBoundary {
public:
    // The earliest event of any model, kept up to date by the chip.
    Cycles next_event() const { return next_event_; }
    // Brings every model whose event is due up to the present.
    virtual void deliver_due() = 0;
    // After a peripheral access, when a model raised a signal (pending):
    // what waits to be passed on (a next event that moved, a pin's level).
    // An access that raised none and left the system control space alone
    // changed nothing the block hook looks at.
    bool signals_pending() const { return signals_pending_; }
    virtual void after_access() = 0;
    // The system reset a request asked for, due now: peripherals and core.
    virtual void system_reset() = 0;

protected:
    ~InstructionBoundary() = default;
    Cycles next_event_ = kNever;
    bool signals_pending_ = false;
};

// Told of every block of code as it begins, with its size in bytes (the
// block the engine translated: it ends at a branch) and the clock at that
// moment (the blocks before it accounted for): what a profile and coverage
// need. While none is set, the core pays one test a block.
class BlockObserver {
public:
    virtual ~BlockObserver() = default;
    virtual void block_begins(std::uint32_t address, std::uint32_t size, Cycles now) = 0;
};

// Told of each exception entry and return, for the trace; while none is set,
// the core pays one test an exception.
class ExceptionObserver {
public:
    virtual ~ExceptionObserver() = default;
    // `exception` entered, its frame holding `return_address` (a tail-chained
    // one: none stacked), LR taking `exc_return`.
    virtual void exception_entered(unsigned exception, std::uint32_t return_address, std::uint32_t exc_return,
                                   bool tail_chained) = 0;
    // `exception` returned with `exc_return` to `to`: an instruction, or the
    // next handler when it tail-chains.
    virtual void exception_returned(unsigned exception, std::uint32_t exc_return, std::uint32_t to,
                                    bool tail_chained) = 0;
};

// "Unicorn 2.0.1": the engine the core runs on, as linked.
std::string engine_version();


// Why a run ended in a fault, in the architecture's words.
struct FaultReport {
    // "usagefault", "busfault", "memmanage" or "hardfault"; for a handler
    // that stopped without a fault behind it, its exception ("svcall",
    // "systick", ...); "engine-error" when the engine itself failed.
    std::string kind;
    std::uint32_t pc = 0;   // the faulting instruction (a stopped handler: its return address)
    std::string detail;     // one line for people
    std::vector<std::string> bits{};         // the CFSR and HFSR bits it set: UNALIGNED, FORCED
    std::optional<std::uint32_t> address{};  // BFAR, MMFAR or the address fetched from
    std::optional<std::uint32_t> handler_pc{};  // where the handler stopped; none at a lockup
    std::optional<std::uint32_t> from{};     // a bad fetch: the instruction that branched there
    bool lockup = false;
    // A DEBUGEVT from `bkpt 0xab`: a semihosting call that nothing served.
    bool semihosting_call = false;
    // The faulting code ran in thread mode on the process stack (PSP) at `sp`;
    // otherwise on the main stack.
    bool process_stack = false;
    std::uint32_t sp = 0;

    template <class Self>
    static auto state(Self& s) {
        return std::tie(s.kind, s.pc, s.detail, s.bits, s.address, s.handler_pc, s.from, s.lockup,
                        s.process_stack, s.sp);
    }
};

// Why the core stopped, and so why a run or a step of the board ended.
enum class Stop {
    Limit,       // the run reached the cycle it was given (the board's: its time)
    Stepped,     // a step's instruction, or the entry of the exception due, is done
    Returned,    // a call from the test port returned, to the return trap
    Breakpoint,  // before the instruction at a breakpoint
    Watchpoint,  // after an access to a watched range (watch_hit() says which)
    Halted,      // request_halt() was heard
    Fault,       // the firmware faulted (fault() says how); the core runs no further
    Exited,      // a semihosting call ended the run; the core is before its bkpt
};

// A breakpoint or watchpoint met while the core ran with a hit log: where it
// would have stopped the core, counted in progress (Cpu::progress).
struct DebugHit {
    std::uint64_t progress;
    std::optional<WatchHit> watch;  // none for a breakpoint
};

// Serves the Arm semihosting calls a firmware makes with `bkpt 0xab` (in
// Thumb state): the operation in r0, its parameter in r1 (a value, or the
// address of a block of words). The core goes on after the bkpt with r0 set
// to the result, or stops before it (Stop::Exited) when the call ends the run.
class SemihostingHandler {
public:
    struct Result {
        std::uint32_t r0 = 0;
        bool exit = false;
    };
    // `pc`: the bkpt's address, for messages.
    virtual Result semihosting_call(std::uint32_t operation, std::uint32_t parameter, std::uint32_t pc) = 0;

protected:
    ~SemihostingHandler() = default;
};

class Cpu {
public:
    Cpu(Clock& clock, Bus& bus, ExceptionController& exceptions, FaultModel& faults,
        InstructionBoundary& chip);
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // Copies the image's segments in; what the engine translated of another
    // image goes (a kept engine's translations of the same flash stay: see
    // above). Held while flash is as this load left it, for the next Cpu.
    void load(std::shared_ptr<const FlashImage> image);
    // Core reset: SP and PC from words 0 and 1 of the vector table; a fault
    // or lockup is over. Breakpoints stay.
    void reset();
    // The core's state for a snapshot, between runs: its registers (every
    // one of the table), sleep, the event register, the counts, the fault,
    // and the RAMs; flash is the board's to keep, as it knows the image.
    // Loading drops whatever the engine translated, and what a debugger set
    // (breakpoints, watchpoints) stays.
    void save_state(StateWriter& out) const;
    void load_state(StateReader& in);
    // A system reset asked for by the firmware; the chip carries it out
    // at the next instruction boundary outside an IT block.
    void request_reset() { reset_requested_ = true; }

    // Runs until `limit` (in thread and handler mode alike), a breakpoint,
    // the return trap, a halt request or a fault. A run that resumes from a
    // breakpoint stop executes that instruction before the breakpoint counts
    // again.
    Stop run(Cycles limit);
    // One instruction, as the cost model times it; or, when an exception is
    // due, its entry: the step then ends on the handler's first instruction,
    // not yet executed, as a real core's halting step does. Breakpoints do not
    // stop a step.
    Stop step();

    // Any register of the table, the special ones in every mode (the engine
    // alone reads the masks and stacks as 0 in unprivileged thread mode). A
    // write of PC wakes a sleeping core; one of CONTROL changes the stack in
    // use in thread mode, as MSR does.
    std::uint32_t reg(CoreReg r) const;
    void set_reg(CoreReg r, std::uint32_t value);
    unsigned ipsr() const { return reg(CoreReg::XPSR) & 0x1FF; }
    Masks masks() const;
    // Asleep in WFI, WFE or after an exception return under SLEEPONEXIT.
    bool sleeping() const { return sleep_ != Sleep::Awake; }

    // Memory outside the peripheral windows; false where nothing is mapped
    // or the range reaches into a window.
    bool read_memory(std::uint32_t address, void* out, std::size_t size) const;
    bool write_memory(std::uint32_t address, const void* data, std::size_t size);
    // A write that may change code (a debugger's): what was translated and
    // decoded from the old bytes is dropped with them.
    bool patch_memory(std::uint32_t address, const void* data, std::size_t size);

    // Breakpoints stop a run before the instruction at their address.
    void add_breakpoint(std::uint32_t address);
    void remove_breakpoint(std::uint32_t address);
    bool has_breakpoint(std::uint32_t address) const { return breakpoints_.contains(address & ~1u); }
    // The breakpoint the core stopped on, which the next run passes: not in
    // a snapshot, so kept apart by one who goes back to the state.
    std::optional<std::uint32_t> breakpoint_to_pass() const { return breakpoint_to_pass_; }
    void set_breakpoint_to_pass(std::optional<std::uint32_t> address) { breakpoint_to_pass_ = address; }
    // Data watchpoints on RAM; false when all four comparators are in use or
    // the range is not all in RAM. A run or a step that makes a matching
    // access ends with Stop::Watchpoint, and watch_hit() says which.
    bool add_watchpoint(const Watchpoint& w);
    void remove_watchpoint(const Watchpoint& w);
    const std::optional<WatchHit>& watch_hit() const { return watch_hit_; }
    // The run under way, or the next one, stops at its next block boundary
    // with Stop::Halted. Safe from another thread and from a signal handler.
    void request_halt() { halt_requested_ = true; }
    // Follows CCR.UNALIGN_TRP and CCR.DIV_0_TRP (the chip calls it when the
    // SCB signals a change): the checks are made anew.
    void update_traps();
    // From inside a peripheral access (one no register answers, under
    // --strict): a precise bus fault, PRECISERR with BFAR. The engine stops,
    // the instruction left undone, and the fault is taken with it as the
    // return address.
    void raise_bus_fault(std::uint32_t address, bool write, std::string detail);
    // From inside a peripheral access: the instruction that makes it (the
    // engine's own PC stands at the start of the block under way).
    std::uint32_t accessing_instruction(std::uint32_t address, bool write) const {
        return faulting_access(address, write);
    }

    // A BKPT instruction: with a handler set, `bkpt 0xab` is its call;
    // with a debugger attached, any other BKPT halts the core before it
    // (Stop::Breakpoint), as a halting debug probe does; else it is a
    // DEBUGEVT HardFault.
    void set_semihosting(SemihostingHandler* handler) { semihosting_ = handler; }
    void set_debugger_attached(bool attached) { debugger_attached_ = attached; }

    void set_block_observer(BlockObserver* observer) { block_observer_ = observer; }
    void set_exception_observer(ExceptionObserver* observer) { exception_observer_ = observer; }

    const std::optional<FaultReport>& fault() const { return fault_; }
    // A run is over with a fault handler still active (taken and not
    // returned from, however it spins, whatever runs above it): the core
    // stops there as faulted, with the report of the fault that handler
    // took. False when none is active or the core has already faulted.
    bool end_in_fault_handler();
    std::uint32_t block_pc() const { return block_pc_; }
    std::uint64_t instructions() const { return instructions_; }
    std::uint64_t exceptions_taken() const { return exceptions_taken_; }
    // Instructions run plus exceptions entered: it moves on by one for each,
    // and never back but by a snapshot's load.
    std::uint64_t progress() const { return instructions_ + exceptions_taken_; }
    // Runs end with Stop::Limit once progress reaches `progress`; none: no
    // such limit.
    void set_progress_limit(std::optional<std::uint64_t> progress);
    // While `log` is set, breakpoints and watchpoints are written to it
    // instead of stopping the core.
    void set_hit_log(std::vector<DebugHit>* log) { hit_log_ = log; }
    // The board's own host time in accesses and blocks, for the benchmark.
    HostProfile& host_profile() { return profile_; }
    // The fast-forward of poll loops (on unless turned off), and the passes
    // it has counted rather than run.
    void set_fast_forward(bool on) { fast_forward_ = on; }
    std::uint64_t passes_fast_forwarded() const { return passes_fast_forwarded_; }

private:
    // The hints that leave the engine: WFI returns from it, WFE and YIELD end
    // it as an undefined instruction would, the PC past them.
    enum class Hint : std::uint8_t { None, Wfi, Wfe, Yield };
    enum class Sleep : std::uint8_t { Awake, Wfi, Wfe };
    struct BlockInfo {
        std::uint32_t address = UINT32_MAX;
        std::uint32_t size = 0;
        std::uint32_t count = 0;    // instructions
        std::uint8_t it_tail = 0;   // IT-covered instructions left after the block
        bool self_loop = false;
        bool poll = false;            // a poll loop (poll_loop.h), in poll_loops_
        bool writes_special = false;  // an MSR to a mask or CONTROL, or a CPS
        Hint hint = Hint::None;       // the hint it ends in
    };
    struct Cause {
        Fault fault;
        std::uint32_t pc;  // the faulting instruction
        std::string detail;
        std::optional<std::uint32_t> from{};  // a bad fetch: the branch that led there
        bool semihosting_call = false;        // a bkpt 0xab nothing served
    };
    // NoStack: the frame is in place (a derived fault); TailChain: the same,
    // from one handler's return into the next.
    enum class Entry { Stack, NoStack, TailChain };
    struct Window;
    // An instruction the board checks before it runs: what the engine lets
    // pass (an unaligned LDM, a division by zero under CCR.DIV_0_TRP).
    struct Check {
        Cpu* cpu;
        std::uint32_t address;
        std::optional<ThumbAccess> access{};  // an alignment check
        std::uint32_t align_mask = 0;         // the address bits that must be 0
        int divisor = -1;                     // a division by zero check: Rm
        bool sev = false;                     // SEV: sets the event register
        std::size_t hook = 0;
    };

    template <class Self>
    static auto state(Self& s);  // cpu_state.cpp

    // The cost model (above).
    static constexpr Cycles kCyclesPerInstruction = 1;
    static constexpr Cycles kExceptionEntryCycles = 12;
    static constexpr Cycles kExceptionReturnCycles = 12;
    static constexpr Cycles kTailChainCycles = 6;

    // Set-up and memory (cpu.cpp).
    struct Spare;
    // The engines this thread's Cpus have finished with, for the next.
    static std::vector<Spare>& spares();
    void open_engine();
    void take_spare();
    // A kept engine's translations from flash, when no load brought the
    // same bytes back before the core runs.
    void drop_kept_flash();
    // The peripheral regions the engine calls back for, from the bus's routes.
    std::vector<Window> plan_windows() const;
    // A guest store of `size` bytes to RAM, completed in its buffer; false
    // when it is not all in one RAM.
    bool store_to_ram(std::uint32_t address, unsigned size, std::uint64_t value);
    // After a write to RAM: what was translated from a page of it that
    // holds code is dropped.
    void code_written(std::uint32_t address, std::size_t size);
    // A peripheral access: outside the system control space and unprofiled
    // straight to the bus; the rest (the privilege checked, the host time
    // counted) in the *_checked functions, kept apart so that the common
    // path holds few values across its calls.
    static std::uint64_t on_mmio_read(void* uc, std::uint64_t offset, unsigned size, void* window);
    static void on_mmio_write(void* uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                              void* window);
    std::uint32_t mmio_read_checked(const Window& w, std::uint32_t address, unsigned size);
    void mmio_write_checked(const Window& w, std::uint32_t address, unsigned size, std::uint32_t value);
    // What follows a peripheral access at which a model raised a signal.
    void after_signals();

    // The run (cpu_run.cpp).
    static void on_block(void* uc, std::uint64_t address, std::uint32_t size, void* self);
    void block(std::uint32_t address, std::uint32_t size);
    // Whether the block hook has more to do than count the block: an
    // observer, a step, a mask written, sleep, a reset, a watchpoint's match,
    // an exception pending.
    bool attention() const;
    // The block counted and its IT state followed: what every block needs.
    void begin_block(const BlockInfo& b);
    // Every callback of the engine but the block hook and a store to RAM
    // calls it: what it did (an interrupt, a fault, a debug hook) may have
    // made something due; a peripheral access only when it may have
    // (after_signals(), or the system control space reached).
    void end_quiet() { quiet_until_ = 0; }
    const BlockInfo& decode(std::uint32_t address, std::uint32_t size);
    // The cache miss, apart so that the hit stays small enough to inline.
    const BlockInfo& decode_into(BlockInfo& b, std::uint32_t address, std::uint32_t size);
    // The hint the engine stopped after, the PC at `pc`: the one that ends
    // the block under way.
    Hint hint_before(std::uint32_t pc) const;
    // At the start of a poll loop's pass, outside an IT block, with nothing
    // due: right after a pass of its own that looped back and whose loads
    // were found to stay, the passes that would load what that one loaded
    // are counted, the clock moved on by them, and the engine runs the last
    // of them; else the pass runs, and, when it is not the first, how long
    // its loads stay as they are is noted.
    void fast_forward(const BlockInfo& b);
    // Whether the pass that just ended was the poll loop `b`'s own, whole,
    // with nothing taken between (the progress moved by its instructions
    // alone): it looped back.
    bool poll_repeats(const BlockInfo& b) const {
        const PollPass& last = last_poll_pass_;
        return last.address == b.address && last.start + b.count * kCyclesPerInstruction == clock_.now() &&
               last.progress + b.count == progress();
    }
    // The cycle before which every load of the poll loop `b` loads what it
    // would load now, and changes nothing; 0 if none.
    Cycles loads_steady_until(const BlockInfo& b) const;
    // Whether nothing but the engine would see those passes run.
    bool passes_unobserved(const BlockInfo& b) const;
    // The cycle before which a load of `size` bytes at `address` loads what
    // it loads now, and changes nothing; any cycle not after now if not so.
    Cycles load_steady_until(std::uint32_t address, unsigned size) const;
    // A WFE: the event register taken if it is set, a sleep if not.
    void wait_for_event();
    // Asleep: runs the clock from event to event until the core wakes (none)
    // or the run stops (its limit, a halt).
    std::optional<Stop> doze();
    void stop(Stop why);
    // Stops with the core before the instruction at `address`.
    void stop_before(Stop why, std::uint32_t address);

    // Exceptions and faults (cpu_exceptions.cpp).
    static void on_interrupt(void* uc, std::uint32_t intno, void* self);
    static bool on_invalid_memory(void* uc, int type, std::uint64_t address, int size,
                                  std::int64_t value, void* self);
    // Takes the highest pending exception allowed to preempt, if any; true
    // when it did.
    bool take_exception(std::uint32_t return_address);
    // Stacks (or not) and enters the handler. With Entry::NoStack, LR takes
    // `exc_return` as it is.
    void enter_exception(unsigned exception, std::uint32_t return_address, Entry entry = Entry::Stack,
                         std::uint32_t exc_return = 0);
    void return_from_exception(std::uint32_t exc_return);
    // Puts the engine in the mode `xpsr` says (IPSR) with `control` (SPSEL,
    // nPRIV): CONTROL is written in privileged thread mode, where the engine
    // takes both its bits, and the engine's translation flags made anew when
    // nPRIV is involved.
    void set_mode(std::uint32_t xpsr, std::uint32_t control);
    // A special register the engine holds as 0 to unprivileged thread mode:
    // read and written there through a moment of handler mode.
    std::uint32_t special(int engine_reg) const;
    void set_special(int engine_reg, std::uint32_t value);
    // Whether the code that runs may reach the system control space.
    bool privileged() const;
    // The block after an MSR or CPS: BASEPRI's bits 2:0 are not implemented,
    // and the masks are read again.
    void after_special_write();
    // Takes `cause` as the core would (its handler, HardFault or a lockup);
    // the handler would return to `resume`.
    void take_fault(Cause cause, std::uint32_t resume, Entry entry = Entry::Stack,
                    std::uint32_t exc_return = 0);
    void engine_error(int err);
    // From a peripheral access: the fault is taken once the engine has stopped.
    void refuse_access(std::uint32_t address, bool write, std::string detail);
    // Takes the refused access's fault, if there is one; true when it did.
    bool take_refused_access();
    void fetch_fault(std::uint32_t address);
    // The instruction of the block under way whose data access faulted.
    std::uint32_t faulting_access(std::uint32_t address, bool write) const;
    // The instruction that ends the block under way (its branch).
    std::uint32_t last_instruction() const;
    void end_in_handler(std::uint32_t loop_pc);
    // A BKPT at `pc` (cpu_bkpt.cpp).
    void breakpoint_instruction(std::uint32_t pc);

    // The instruction checks (cpu_checks.cpp).
    static void on_check(void* uc, std::uint64_t address, std::uint32_t size, void* check);
    // Adds the checks the code at `address` needs; true if it added any.
    bool add_checks(std::uint32_t address, const std::vector<std::uint16_t>& code);
    void remove_checks(std::uint32_t begin, std::uint64_t end);
    void check_instruction(const Check& c);
    // The address bits an access of `a` must have clear, 0 for none.
    std::uint32_t alignment_needed(const ThumbAccess& a) const;

    // The debugger's hooks (cpu_debug.cpp).
    static void on_breakpoint(void* uc, std::uint64_t address, std::uint32_t size, void* self);
    static void on_step_end(void* uc, std::uint64_t address, std::uint32_t size, void* self);
    static void on_memory(void* uc, int type, std::uint64_t address, int size, std::int64_t value,
                          void* self);
    static void on_watched_instruction(void* uc, std::uint64_t address, std::uint32_t size, void* self);
    void breakpoint_reached(std::uint32_t address);
    // Stops before `address` unless an IT block covers it.
    void stop_at_breakpoint(std::uint32_t address);
    // The same for any stop before an instruction of the block under way;
    // false when an IT block covers it.
    bool stop_within_block(Stop why, std::uint32_t address);
    // Installs or removes the memory hook as the watchpoints need it.
    void update_memory_hook();
    // The progress before the instruction at `address` of the block under
    // way; none inside an IT block.
    std::optional<std::uint64_t> progress_at(std::uint32_t address) const;
    // The progress limit falls within the block at `address`: a code hook on
    // the instruction that reaches it; true when the block must be
    // translated again to call it.
    bool arm_progress_stop(std::uint32_t address, std::uint32_t count);
    static void on_progress_point(void* uc, std::uint64_t address, std::uint32_t size, void* self);

    Clock& clock_;
    Bus& bus_;
    ExceptionController& exceptions_;
    FaultModel& faults_;
    InstructionBoundary& chip_;
    // The engine, its RAMs and its peripheral windows go together, to the
    // next Cpu of the thread when this one ends (Spare).
    void* uc_ = nullptr;
    std::unique_ptr<MemoryBanks> memory_;
    std::vector<std::unique_ptr<Window>> windows_;
    std::vector<std::size_t> own_hooks_;  // the block, interrupt and memory hooks
    std::unique_ptr<Cpu*> hooked_;        // whom they call: this Cpu, and the next to take the engine
    // Where flash and the boot ROM were written (images, a debugger), to be
    // zeroed when the engine is kept.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rom_writes_;
    // The image whose load filled a blank flash, while nothing else has
    // written there: the engine's translations from flash are of its bytes.
    std::shared_ptr<const FlashImage> flash_image_;
    // A kept engine's translations from flash, of this image's bytes, until
    // the load that keeps or drops them.
    std::shared_ptr<const FlashImage> kept_flash_;
    std::array<BlockInfo, 4096> blocks_{};
    std::unordered_map<std::uint32_t, PollLoop> poll_loops_;  // by block address
    bool fast_forward_ = true;
    // The last pass of a poll loop the engine ran, and until when what it
    // loaded stays (0: not known); forgotten at each run's start (a
    // debugger may have changed the core or memory between runs, an input
    // the chip) and at a reset.
    struct PollPass {
        std::uint32_t address = UINT32_MAX;
        Cycles start = 0;
        std::uint64_t progress = 0;
        Cycles steady_until = 0;
    };
    PollPass last_poll_pass_{};
    std::uint64_t passes_fast_forwarded_ = 0;

    Cycles limit_ = kNever;
    std::optional<Stop> stop_;
    std::optional<std::uint32_t> stop_pc_;
    std::map<std::uint32_t, std::size_t> breakpoints_;  // address -> engine hook
    std::optional<std::uint32_t> breakpoint_to_pass_;  // the one the core stopped on
    std::atomic<bool> halt_requested_ = false;
    bool reset_requested_ = false;
    Watchpoints watchpoints_;
    std::vector<std::size_t> watch_hooks_;  // none while no watchpoint is set
    std::optional<WatchHit> watch_hit_;
    bool watch_pending_ = false;          // matched; the stop comes before the next instruction
    bool stepping_ = false;
    bool step_began_ = false;             // the step's first block has begun
    std::pair<std::uint32_t, std::uint32_t> step_extent_;  // the instructions it steps
    // The fault each active fault handler is handling, as it would be reported.
    std::array<std::optional<FaultReport>, kExceptions> handling_{};
    std::optional<Cause> access_fault_;   // from the engine's memory hook
    // An access the core refused (unprivileged, to the system control space;
    // one no register answers, under --strict):
    // the engine was stopped before the instruction made it.
    std::optional<Cause> refused_access_;
    bool refused_write_ = false;
    std::uint32_t written_pc_ = 0;        // the last PC the board set (a vector, a return)
    std::map<std::uint32_t, std::unique_ptr<Check>> checks_;  // by address
    bool checks_added_ = false;           // by the last block decoded
    bool unaligned_trap_ = false;         // CCR.UNALIGN_TRP as the checks were made
    bool divide_trap_ = false;            // CCR.DIV_0_TRP the same
    std::optional<FaultReport> fault_;
    std::uint32_t block_pc_ = 0;
    std::uint32_t pending_count_ = 0;     // instructions of the block under way
    // Before this cycle the block hook only counts blocks (end_quiet()); a
    // halt request is heard all the same.
    Cycles quiet_until_ = 0;
    unsigned it_remaining_ = 0;           // IT-covered instructions after this block
    unsigned it_at_block_start_ = 0;      // the same at its start
    BlockObserver* block_observer_ = nullptr;
    ExceptionObserver* exception_observer_ = nullptr;
    SemihostingHandler* semihosting_ = nullptr;
    bool debugger_attached_ = false;
    Sleep sleep_ = Sleep::Awake;
    bool event_register_ = false;
    bool special_written_ = false;        // by the block before this one
    // The masks as last read: only an MSR or CPS (which ends its block) and
    // the board's own writes change them.
    mutable Masks masks_{};
    mutable bool masks_known_ = false;
    std::uint64_t instructions_ = 0;
    std::uint64_t exceptions_taken_ = 0;
    std::optional<std::uint64_t> progress_limit_;
    std::optional<std::pair<std::uint32_t, std::size_t>> progress_hook_;  // its address and engine hook
    std::vector<DebugHit>* hit_log_ = nullptr;
    HostProfile profile_;
};

}  // namespace vboard
