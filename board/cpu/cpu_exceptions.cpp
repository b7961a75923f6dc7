// Exceptions and faults (of the one Cpu, described in cpu.h): taking the
// exception due, its entry (the frame, the vector through VTOR) and its return
// (EXC_RETURN checked, the frame unstacked); what the engine reports turned
// into the fault the architecture names, taken as FaultModel decides; and the
// fault reports a run ends with.
#include "cpu/cpu.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "hex.h"
#include "chip/memory_map.h"
#include "cpu/engine.h"
#include "cpu/thumb_access.h"

namespace vboard {

using namespace cpu_engine;

namespace {

constexpr std::uint32_t kStackAlignBit = 1u << 9;
constexpr std::uint32_t kFlagBits = 0xF800'0000;  // N Z C V Q
constexpr std::uint32_t kExcReturnThread = 0xFFFF'FFF9;
constexpr std::uint32_t kExcReturnHandler = 0xFFFF'FFF1;
constexpr std::uint32_t kExcReturnThreadProcess = 0xFFFF'FFFD;
constexpr std::uint32_t kExcReturnFirst = 0xFFFF'FFF0;  // loaded in handler mode: a return
constexpr std::uint32_t kCcrNonBaseThreadEnable = 1u << 0;
constexpr std::uint32_t kCcrStackAlign = 1u << 9;

// Exception numbers the engine reports through its interrupt hook.
constexpr std::uint32_t kIntSvc = 2;
constexpr std::uint32_t kIntPrefetchAbort = 3;  // a fetch from a peripheral window or 0xFxxxxxxx
constexpr std::uint32_t kIntBreakpoint = 7;
constexpr std::uint32_t kIntExceptionExit = 8;  // a branch to EXC_RETURN, once the engine knows it is a handler
constexpr std::uint32_t kIntNoCoprocessor = 17;
constexpr std::uint32_t kIntInvalidState = 18;

const char* exception_name(unsigned e) {
    switch (e) {
        case kNmi: return "nmi";
        case kHardFault: return "hardfault";
        case kMemManage: return "memmanage";
        case kBusFault: return "busfault";
        case kUsageFault: return "usagefault";
        case kSvCall: return "svcall";
        case kDebugMonitor: return "debugmon";
        case kPendSv: return "pendsv";
        case kSysTick: return "systick";
        default: return e >= kFirstInterrupt ? "interrupt" : "reserved-exception";
    }
}

// The registers an exception frame holds, in frame order, then SP and xPSR.
int kFrameRegs[] = {unicorn_reg(CoreReg::R0),  unicorn_reg(CoreReg::R1), unicorn_reg(CoreReg::R2),
                    unicorn_reg(CoreReg::R3),  unicorn_reg(CoreReg::R12), unicorn_reg(CoreReg::LR),
                    unicorn_reg(CoreReg::SP),  unicorn_reg(CoreReg::XPSR)};

}  // namespace

bool Cpu::take_exception(std::uint32_t return_address) {
    if (!exceptions_.any_pending()) return false;
    const unsigned e = exceptions_.next_to_take(masks());
    if (e) enter_exception(e, return_address);
    return e != 0;
}

void Cpu::enter_exception(unsigned exception, std::uint32_t return_address, Entry entry,
                          std::uint32_t exc_return) {
    // r0-r3, r12, lr, then sp, xpsr and control, read in one go.
    std::uint32_t r[9] = {};
    void* out[9];
    for (int i = 0; i < 9; ++i) out[i] = &r[i];
    int ids[9];
    std::copy(std::begin(kFrameRegs), std::end(kFrameRegs), ids);
    ids[8] = UC_ARM_REG_CONTROL;
    uc_reg_read_batch(engine(uc_), ids, out, 9);
    const std::uint32_t sp = r[6];  // the stack in use
    const std::uint32_t xpsr = r[7];
    const std::uint32_t control = r[8];
    const bool from_thread = (xpsr & kIpsrMask) == 0;
    const bool process = from_thread && (control & kControlSpsel);
    std::uint32_t frame = sp;
    if (entry == Entry::Stack) {
        const bool align8 = faults_.ccr() & kCcrStackAlign;
        const bool pad = align8 && (sp & 4);
        frame = (sp - 32) & (align8 ? ~7u : ~3u);
        const std::uint32_t words[8] = {r[0], r[1], r[2], r[3], r[4], r[5], return_address & ~1u,
                                        (xpsr & ~kStackAlignBit) | (pad ? kStackAlignBit : 0)};
        exc_return = !from_thread ? kExcReturnHandler : process ? kExcReturnThreadProcess : kExcReturnThread;
        if (!write_memory(frame, words, sizeof words)) {
            // The core goes on with SP moved down and takes the BusFault
            // instead, on the frame it could not write; the exception it was
            // entering stays pending.
            set_reg(CoreReg::SP, frame);
            return take_fault({Fault::bus(cfsr::kStkErr), return_address & ~1u,
                               "exception frame for the " + std::string(exception_name(exception)) +
                                   " handler not written: " + (process ? "psp " : "sp ") + hex(sp) +
                                   " is outside RAM"},
                              return_address, Entry::NoStack, exc_return);
        }
    }
    const std::uint32_t entry_address = faults_.vector_table() + 4 * exception;
    std::uint32_t handler = 0;
    if (!read_memory(entry_address, &handler, sizeof handler)) {
        set_reg(CoreReg::SP, frame);
        const std::string why = "vector of the " + std::string(exception_name(exception)) +
                                " handler unreadable at " + hex(entry_address);
        if (exception == kHardFault) {
            // Nothing is left to take: the core locks up.
            const FaultOutcome o = faults_.take(Fault::hard(hfsr::kVectTbl), Masks{.primask = true});
            fault_ = FaultReport{"hardfault", return_address & ~1u, why,
                                 FaultModel::bit_names(o.cfsr, o.hfsr)};
            fault_->lockup = true;
            return stop(Stop::Fault);
        }
        return take_fault({Fault::hard(hfsr::kVectTbl), return_address & ~1u, why},
                          return_address, Entry::NoStack, exc_return);
    }
    // The stack in use takes the frame; the handler runs on the main stack,
    // CONTROL.SPSEL clear. Bit 0 of the vector is the Thumb state.
    const bool thumb = handler & 1;
    const std::uint32_t handler_xpsr = (xpsr & kFlagBits) | (thumb ? kThumbBit : 0) | exception;
    if (control == 0) {
        int regs[] = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR, UC_ARM_REG_PC};
        std::uint32_t values[] = {frame, exc_return, handler_xpsr, handler};
        void* const in[] = {&values[0], &values[1], &values[2], &values[3]};
        uc_reg_write_batch(engine(uc_), regs, in, 4);
    } else {
        uc_reg_write(engine(uc_), UC_ARM_REG_SP, &frame);
        set_mode(handler_xpsr, control & ~kControlSpsel);
        int regs[] = {UC_ARM_REG_LR, UC_ARM_REG_PC};
        std::uint32_t values[] = {exc_return, handler};
        void* const in[] = {&values[0], &values[1]};
        uc_reg_write_batch(engine(uc_), regs, in, 2);
    }
    written_pc_ = handler & ~1u;
    exceptions_.activate(exception);
    ++exceptions_taken_;
    it_remaining_ = 0;
    pending_count_ = 0;
    event_register_ = true;
    clock_.advance_by(entry == Entry::TailChain ? kTailChainCycles : kExceptionEntryCycles);
    if (exception_observer_)
        exception_observer_->exception_entered(exception, return_address & ~1u, exc_return,
                                               entry == Entry::TailChain);
    // The same for every vector, HardFault's too: ARM state faults on the
    // handler's first instruction, from the handler (in HardFault, a lockup).
    if (!thumb)
        take_fault({Fault::usage(cfsr::kInvState), handler,
                    "the " + std::string(exception_name(exception)) + " handler's vector " + hex(handler) +
                        " has bit 0 clear: execution in ARM state"},
                   handler);
}

void Cpu::return_from_exception(std::uint32_t exc_return) {
    const unsigned returning = ipsr();
    const std::string from = std::string(" from the ") + exception_name(returning) + " handler";
    const std::uint32_t at = last_instruction();
    const bool nested = exceptions_.depth() > 1;
    // The handler is left whatever follows; FAULTMASK clears on a return
    // from any exception but NMI.
    exceptions_.deactivate();
    handling_[returning].reset();
    event_register_ = true;
    if (returning != kNmi && masks().faultmask) {
        const std::uint32_t zero = 0;
        uc_reg_write(engine(uc_), UC_ARM_REG_FAULTMASK, &zero);
        masks_.faultmask = false;
    }
    // An illegal return: a UsageFault (or BusFault) taken on the frame that
    // is still there, with LR holding the value.
    const auto illegal = [&](Cause cause) { take_fault(std::move(cause), at, Entry::NoStack, exc_return); };
    const bool to_handler = exc_return == kExcReturnHandler;
    const bool process = exc_return == kExcReturnThreadProcess;
    const bool known = to_handler || process || exc_return == kExcReturnThread;
    const bool thread_allowed = !nested || (faults_.ccr() & kCcrNonBaseThreadEnable);
    if (!known || (to_handler && !nested) || (!to_handler && !thread_allowed))
        return illegal({Fault::usage(cfsr::kInvPc), at,
                        "exception return with EXC_RETURN " + hex(exc_return) + from +
                            (known ? (to_handler ? " to handler mode with nothing to return to"
                                                 : " to thread mode with other exceptions active")
                                   : "")});

    // An exception pending that may preempt what the handler returns to is
    // taken at once, on the frame that is there.
    if (const unsigned next = exceptions_.any_pending() ? exceptions_.next_to_take(masks()) : 0) {
        if (exception_observer_) exception_observer_->exception_returned(returning, exc_return, 0, true);
        return enter_exception(next, at, Entry::TailChain, exc_return);
    }

    // The frame is on the stack EXC_RETURN names: in handler mode SP is MSP.
    const std::uint32_t sp = process ? reg(CoreReg::PSP) : reg(CoreReg::SP);
    const std::string sp_name = process ? "psp " : "sp ";
    std::uint32_t f[8] = {};
    if (!read_memory(sp, f, sizeof f))
        return illegal({Fault::bus(cfsr::kUnstkErr), at,
                        "exception frame" + from + " not readable: " + sp_name + hex(sp) + " is outside RAM"});
    if (((f[7] & kIpsrMask) == 0) == to_handler)
        return illegal({Fault::usage(cfsr::kInvPc), at,
                        "exception return" + from + ": the stacked IPSR " + std::to_string(f[7] & kIpsrMask) +
                            " does not match EXC_RETURN " + hex(exc_return)});
    const bool pad = (f[7] & kStackAlignBit) && (faults_.ccr() & kCcrStackAlign);
    const std::uint32_t new_sp = sp + 32 + (pad ? 4 : 0);
    const std::uint32_t new_xpsr = f[7] & ~kStackAlignBit;
    std::uint32_t control = 0;
    uc_reg_read(engine(uc_), UC_ARM_REG_CONTROL, &control);
    const std::uint32_t new_control = (control & kControlNPriv) | (process ? kControlSpsel : 0);
    // r0-r3, r12 and lr from the frame, then sp (of the stack returned to)
    // and xpsr; the PC last, its bit 0 the stacked Thumb state (clear, the
    // next instruction faults).
    std::uint32_t values[8] = {f[0], f[1], f[2], f[3], f[4], f[5], new_sp, new_xpsr};
    void* const in[] = {&values[0], &values[1], &values[2], &values[3],
                        &values[4], &values[5], &values[6], &values[7]};
    if (control == 0 && new_control == 0) {
        uc_reg_write_batch(engine(uc_), kFrameRegs, in, 8);
    } else {
        set_mode(new_xpsr, new_control);
        uc_reg_write_batch(engine(uc_), kFrameRegs, in, 7);
    }
    const std::uint32_t pc = (f[6] & ~1u) | ((f[7] & kThumbBit) ? 1 : 0);
    uc_reg_write(engine(uc_), UC_ARM_REG_PC, &pc);
    written_pc_ = pc & ~1u;
    it_remaining_ = 0;
    clock_.advance_by(kExceptionReturnCycles);
    if (exception_observer_) exception_observer_->exception_returned(returning, exc_return, pc & ~1u, false);
    // Back in thread mode under SLEEPONEXIT, the core sleeps before the
    // thread's next instruction (the next block's hook).
    if (!to_handler && faults_.sleep_on_exit()) sleep_ = Sleep::Wfi;
}

void Cpu::take_fault(Cause cause, std::uint32_t resume, Entry entry, std::uint32_t exc_return) {
    const unsigned active = ipsr();
    const FaultOutcome o = faults_.take(cause.fault, masks());
    if (o.exception == kSvCall) return enter_exception(kSvCall, resume, entry, exc_return);
    FaultReport report{cause.fault.exception == kSvCall ? "hardfault" : FaultModel::kind(cause.fault.exception),
                       cause.pc,
                       cause.fault.exception == kSvCall ? "svc at a priority that cannot take SVCall"
                                                        : cause.detail,
                       FaultModel::bit_names(o.cfsr, o.hfsr), cause.fault.data_address};
    report.from = cause.from;
    report.semihosting_call = cause.semihosting_call;
    std::uint32_t control = 0;
    uc_reg_read(engine(uc_), UC_ARM_REG_CONTROL, &control);
    report.process_stack = active == 0 && (control & kControlSpsel);
    report.sp = reg(CoreReg::SP);
    if (o.lockup) {
        report.lockup = true;
        report.detail += std::string(" inside the ") + exception_name(active) + " handler";
        fault_ = std::move(report);
        return stop(Stop::Fault);
    }
    handling_[o.exception] = std::move(report);
    enter_exception(o.exception, resume, entry, exc_return);
}

void Cpu::end_in_handler(std::uint32_t loop_pc) {
    const unsigned active = ipsr();
    if (active < handling_.size() && handling_[active]) {
        fault_ = handling_[active];
    } else {
        std::uint32_t stacked_pc = 0;
        read_memory(reg(CoreReg::SP) + 24, &stacked_pc, sizeof stacked_pc);
        std::string name = exception_name(active);
        if (active >= kFirstInterrupt) name += " " + std::to_string(active - kFirstInterrupt);
        fault_ = FaultReport{exception_name(active), stacked_pc,
                             "the " + name + " handler waits for ever"};
    }
    fault_->handler_pc = loop_pc;
    stop_before(Stop::Fault, loop_pc);
}

bool Cpu::end_in_fault_handler() {
    if (fault_) return false;
    const unsigned e = exceptions_.innermost_active_fault();
    if (!e) return false;
    // A fault handler the firmware pended itself (SHCSR) has no fault behind it.
    fault_ = handling_[e] ? *handling_[e]
                          : FaultReport{exception_name(e), reg(CoreReg::PC) & ~1u,
                                        "the " + std::string(exception_name(e)) +
                                            " handler, pended with no fault behind it, had not returned"};
    // The handler is named by its vector: the PC may be in a function it
    // called, or in another handler above it.
    std::uint32_t vector = 0;
    read_memory(faults_.vector_table() + 4 * e, &vector, sizeof vector);
    fault_->handler_pc = vector & ~1u;
    return true;
}

void Cpu::on_interrupt(void*, std::uint32_t intno, void* self) {
    Cpu& cpu = **static_cast<Cpu**>(self);
    cpu.end_quiet();
    const std::uint32_t pc = cpu.reg(CoreReg::PC) & ~1u;
    switch (intno) {
        case kIntPrefetchAbort:
            // EXC_RETURN is a return only in handler mode, and only when the
            // code loads it (a vector of 0xFFFFFFFF is just an address); the
            // engine has dropped its bit 0, which every valid value has set.
            if (cpu.ipsr() != 0 && pc >= kExcReturnFirst && pc != cpu.written_pc_)
                return cpu.return_from_exception(pc | 1);
            return cpu.fetch_fault(pc);
        case kIntExceptionExit:
            // The engine's flags can say handler mode after a return to
            // thread mode: there the value is only an execute-never address.
            if (cpu.ipsr() != 0) return cpu.return_from_exception(pc | 1);
            return cpu.fetch_fault(pc);
        case kIntSvc:
            return cpu.take_fault({Fault{kSvCall}, pc - 2, "svc"}, pc);
        case kIntBreakpoint:
            return cpu.breakpoint_instruction(pc);
        case kIntNoCoprocessor:
            return cpu.take_fault({Fault::usage(cfsr::kNoCp), pc,
                                   "coprocessor instruction (the core has none)"},
                                  pc);
        case kIntInvalidState:
            return cpu.take_fault({Fault::usage(cfsr::kInvState), pc,
                                   "execution in ARM state"},
                                  pc);
        default:
            cpu.fault_ = FaultReport{"engine-error", pc, "core exception " + std::to_string(intno)};
            return cpu.stop(Stop::Fault);
    }
}

bool Cpu::on_invalid_memory(void*, int type, std::uint64_t address, int size, std::int64_t value,
                            void* self) {
    Cpu& cpu = **static_cast<Cpu**>(self);
    // A store to RAM, which the engine holds read-only: the common case.
    if (type == UC_MEM_WRITE_PROT && cpu.store_to_ram(static_cast<std::uint32_t>(address),
                                                      static_cast<unsigned>(size),
                                                      static_cast<std::uint64_t>(value))) [[likely]]
        return true;
    cpu.end_quiet();
    const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
    if (fetch) return false;  // the engine's error names it
    const auto a = static_cast<std::uint32_t>(address);
    const bool flash = write && a < map::kFlashBase + map::kFlashSize;
    cpu.access_fault_ = Cause{Fault::bus(cfsr::kPreciseErr, a), 0,
                              std::string(write ? "write" : "read") + " of " + std::to_string(size) +
                                  (flash ? " bytes to flash, which is read-only"
                                         : " bytes where no memory answers")};
    return false;
}

void Cpu::refuse_access(std::uint32_t address, bool write, std::string detail) {
    if (refused_access_) return;  // the first is the one the instruction faults on
    refused_access_ = Cause{Fault::bus(cfsr::kPreciseErr, address), 0, std::move(detail)};
    refused_write_ = write;
    end_quiet();
    // The engine leaves the instruction undone and its PC at the block's start.
    uc_emu_stop(engine(uc_));
}

bool Cpu::take_refused_access() {
    if (!refused_access_) return false;
    Cause c = *std::exchange(refused_access_, std::nullopt);
    c.pc = faulting_access(*c.fault.data_address, refused_write_);
    take_fault(std::move(c), c.pc);
    return true;
}

void Cpu::raise_bus_fault(std::uint32_t address, bool write, std::string detail) {
    refuse_access(address, write, std::move(detail));
}

void Cpu::engine_error(int error) {
    const uc_err err = static_cast<uc_err>(error);
    const std::uint32_t at = reg(CoreReg::PC) & ~1u;
    switch (err) {
        case UC_ERR_INSN_INVALID:
            // The engine clears the T bit on a branch to an even address.
            if (!(reg(CoreReg::XPSR) & kThumbBit))
                take_fault({Fault::usage(cfsr::kInvState), at,
                            "execution in ARM state (an even branch target or vector)"},
                           at);
            else
                take_fault({Fault::usage(cfsr::kUndefInstr), at,
                            "undefined instruction"},
                           at);
            break;
        case UC_ERR_READ_UNMAPPED:
        case UC_ERR_WRITE_UNMAPPED:
        case UC_ERR_READ_PROT:
        case UC_ERR_WRITE_PROT:
            if (access_fault_) {
                Cause c = *std::exchange(access_fault_, std::nullopt);
                c.pc = faulting_access(*c.fault.data_address, err == UC_ERR_WRITE_UNMAPPED ||
                                                                  err == UC_ERR_WRITE_PROT);
                take_fault(std::move(c), c.pc);
            } else take_fault({Fault::bus(cfsr::kPreciseErr), at, "bus error"}, at);
            break;
        case UC_ERR_FETCH_UNMAPPED:
        case UC_ERR_FETCH_PROT:
            access_fault_.reset();
            fetch_fault(at);
            break;
        default:
            fault_ = FaultReport{"engine-error", at, uc_strerror(err)};
            stop_ = Stop::Fault;
            break;
    }
}

void Cpu::fetch_fault(std::uint32_t address) {
    // Not a vector or a return address the board set: a branch led there.
    const auto from = address == written_pc_ ? std::nullopt : std::optional(last_instruction());
    if (FaultModel::execute_never(address))
        take_fault({Fault::memmanage(cfsr::kIaccViol), address,
                    "instruction fetch from an execute-never region", from},
                   address);
    else
        take_fault({Fault::bus(cfsr::kIbusErr), address, "instruction fetch where no memory answers", from},
                   address);
}

std::uint32_t Cpu::faulting_access(std::uint32_t address, bool write) const {
    // The engine leaves its PC at the block's start; the registers are those
    // the faulting instruction saw. The first access of the block that
    // reaches `address` with them is taken for it.
    const BlockInfo& b = blocks_[(block_pc_ >> 1) % blocks_.size()];
    const std::uint32_t size = b.address == block_pc_ ? b.size : 64;
    std::vector<std::uint16_t> code(size / 2 + 1);
    if (!read_memory(block_pc_, code.data(), code.size() * 2)) return block_pc_;
    std::array<std::uint32_t, 15> r{};
    int ids[15];
    void* out[15];
    for (int i = 0; i < 15; ++i) {
        ids[i] = i < 13 ? UC_ARM_REG_R0 + i : i == 13 ? UC_ARM_REG_SP : UC_ARM_REG_LR;
        out[i] = &r[static_cast<std::size_t>(i)];
    }
    uc_reg_read_batch(engine(uc_), ids, out, 15);
    for (std::size_t i = 0; 2 * i < size; ++i) {
        const std::uint32_t pc = block_pc_ + 2 * static_cast<std::uint32_t>(i);
        const auto a = decode_access(code[i], code[i + 1]);
        if (is_wide_thumb(code[i])) ++i;
        if (!a || a->load == write) continue;
        const std::uint32_t start = access_address(*a, r, pc);
        if (address - start < std::uint32_t{a->size} * a->count) return pc;
    }
    return block_pc_;
}

std::uint32_t Cpu::last_instruction() const {
    const BlockInfo& b = blocks_[(block_pc_ >> 1) % blocks_.size()];
    if (b.address != block_pc_) return block_pc_;
    std::vector<std::uint16_t> code((b.size + 1) / 2);
    read_memory(block_pc_, code.data(), code.size() * 2);
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        last = static_cast<std::uint32_t>(i);
        if (is_wide_thumb(code[i])) ++i;
    }
    return block_pc_ + 2 * last;
}

}  // namespace vboard
