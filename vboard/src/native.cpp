// The native front-end: the program built for the host, loaded as a shared
// object, runs on its own stack as a coroutine. Its register proxies call
// back here; the coverage hook counts a basic block's time and calls slow()
// when the next event or the end of the run is due.
#include "vboard/native_abi.h"
#include "vboard/cpu.h"
#include "vboard/poll.h"

#include <csignal>
#include <ctime>
#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VB_ASAN 1
#include <sanitizer/common_interface_defs.h>
#else
#define VB_ASAN 0
#endif

#include <array>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>

namespace vboard {
namespace {

// Cycle model of the host build: every basic block and every register access
// costs a few core cycles. The host's own speed never enters virtual time.
constexpr std::uint64_t block_cycles = 3;
constexpr std::uint64_t access_cycles = 2;
constexpr std::size_t stack_bytes = 8u << 20;

std::string describe_pc(const void* pc)
{
    Dl_info info{};
    if (pc == nullptr || dladdr(pc, &info) == 0 || info.dli_sname == nullptr)
        return {};
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status),
                                                     std::free);
    const std::string fn = status == 0 && demangled ? demangled.get() : info.dli_sname;
    const auto off = static_cast<const char*>(pc) - static_cast<const char*>(info.dli_saddr);
    char text[32];
    std::snprintf(text, sizeof text, "+0x%tx", off);
    return " in " + fn + text;
}

// An empty endless loop (`while (1) {}`, a fault handler) compiles to a
// jump to itself without the coverage hook: virtual time would stand still
// there and the run would never end. While the firmware runs, a timer looks
// at its PC every millisecond of wall time; on such a jump it moves the
// firmware into idle(), which does what the loop does (nothing) while time
// runs on from event to event and interrupts are taken as they would be
// there. What the board sees does not depend on when the timer fires: time
// stood still from the moment the loop was entered.
class spin_watch {
public:
    using redirect_fn = void (*)();

    // code: any address in the firmware's object; its executable segments are watched.
    spin_watch(const void* code, redirect_fn to) : to_(to)
    {
#if defined(__x86_64__)
        find_text(reinterpret_cast<std::uintptr_t>(code));
        static const bool installed = [] {
            struct sigaction sa {};
            sa.sa_sigaction = &on_signal;
            sa.sa_flags = SA_SIGINFO | SA_RESTART;
            sigemptyset(&sa.sa_mask);
            return sigaction(signal_number(), &sa, nullptr) == 0;
        }();
        sigevent sev{};
        sev.sigev_notify = SIGEV_THREAD_ID;
        sev.sigev_signo = signal_number();
#if defined(sigev_notify_thread_id)
        sev.sigev_notify_thread_id = static_cast<pid_t>(gettid());
#else
        sev._sigev_un._tid = static_cast<pid_t>(gettid());  // glibc before 2.38 names no accessor
#endif
        armed_ok_ = installed && timer_create(CLOCK_MONOTONIC, &sev, &timer_) == 0;
#endif
    }
    ~spin_watch()
    {
#if defined(__x86_64__)
        if (armed_ok_)
            timer_delete(timer_);
        if (active_ == this)
            active_ = nullptr;
#endif
    }
    spin_watch(const spin_watch&) = delete;
    spin_watch& operator=(const spin_watch&) = delete;

    // Watches while the firmware runs, from this thread.
    void watch(bool on)
    {
#if defined(__x86_64__)
        if (!armed_ok_)
            return;
        active_ = on ? this : nullptr;
        itimerspec t{};
        if (on)
            t.it_value.tv_nsec = t.it_interval.tv_nsec = 1'000'000;
        timer_settime(timer_, 0, &t, nullptr);
#else
        (void)on;
#endif
    }

    // Where the loop was, for messages.
    const void* loop_pc() const { return loop_pc_; }

private:
#if defined(__x86_64__)
    static int signal_number() { return SIGRTMIN + 2; }

    void find_text(std::uintptr_t code)
    {
        struct search {
            std::uintptr_t code;
            spin_watch* self;
        } s{code, this};
        dl_iterate_phdr(
            [](dl_phdr_info* info, std::size_t, void* data) -> int {
                auto& s = *static_cast<search*>(data);
                std::array<std::pair<std::uintptr_t, std::uintptr_t>, 4> r{};
                std::size_t n = 0;
                bool mine = false;
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    const auto& ph = info->dlpi_phdr[i];
                    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X) || n == r.size())
                        continue;
                    const std::uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
                    r[n++] = {lo, lo + ph.p_memsz};
                    mine = mine || (s.code >= lo && s.code < lo + ph.p_memsz);
                }
                if (!mine)
                    return 0;
                s.self->text_ = r;
                s.self->text_count_ = n;
                return 1;
            },
            &s);
    }

    bool in_text(std::uintptr_t pc) const
    {
        for (std::size_t i = 0; i < text_count_; ++i)
            if (pc >= text_[i].first && pc + 2 <= text_[i].second)
                return true;
        return false;
    }

    static void on_signal(int, siginfo_t*, void* context)
    {
        spin_watch* me = active_;
        if (me == nullptr)
            return;
        auto& regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
        const auto pc = static_cast<std::uintptr_t>(regs[REG_RIP]);
        if (!me->in_text(pc))
            return;
        const auto* code = reinterpret_cast<const unsigned char*>(pc);
        if (code[0] != 0xEB || code[1] != 0xFE)  // jmp to itself
            return;
        me->loop_pc_ = code;
        // Enter to() as if called, below the red zone, never to return: the loop had no way out either.
        regs[REG_RSP] = ((regs[REG_RSP] - 128) & ~greg_t{15}) - 8;
        regs[REG_RIP] = reinterpret_cast<greg_t>(me->to_);
    }

    static inline spin_watch* volatile active_ = nullptr;
    timer_t timer_{};
    bool armed_ok_ = false;
    std::array<std::pair<std::uintptr_t, std::uintptr_t>, 4> text_{};
    std::size_t text_count_ = 0;
#endif
    redirect_fn to_;
    const void* volatile loop_pc_ = nullptr;
};

class native_frontend final : public cpu_frontend {
public:
    native_frontend(board& b, const std::string& so_path) : board_(b)
    {
        if (!std::filesystem::exists(so_path))
            throw image_error(so_path + ": no such host build");
        if (dlopen(so_path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD) != nullptr)
            throw image_error(so_path + ": already loaded in this process; a program's statics start fresh only once");
        handle_ = dlopen(so_path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr)
            throw image_error(std::string("cannot load host build: ") + dlerror());
        try {
            auto attach = reinterpret_cast<vb_native_attach_fn>(dlsym(handle_, "vb_native_attach"));
            auto start = reinterpret_cast<vb_native_start_fn>(dlsym(handle_, "vb_native_start"));
            if (attach == nullptr || start == nullptr)
                throw image_error(so_path + ": not a host build of a program (no vb_native_attach)");
            init(attach, start, so_path);
        } catch (...) {
            release();  // unloaded again, so a later run can load it fresh
            throw;
        }
    }

    // Firmware linked into this process (unit tests): entry runs on the
    // firmware's stack and may return, which ends the run.
    native_frontend(board& b, vb_native_attach_fn attach, void (*entry)()) : board_(b)
    {
        entry_may_return_ = true;
        try {
            init(attach, entry, "linked firmware");
        } catch (...) {
            release();
            throw;
        }
    }

    void init(vb_native_attach_fn attach, vb_native_start_fn start, const std::string& so_path)
    {
        start_ = start;
        host_.abi_version = VB_NATIVE_ABI_VERSION;
        host_.ctx = this;
        host_.clock = &clock_;
        host_.read = [](void* c, uintptr_t a, unsigned s, const void* pc) { return self(c).on_read(a, s, pc); };
        host_.write = [](void* c, uintptr_t a, uint32_t v, unsigned s, const void* pc) {
            self(c).on_write(a, v, s, pc);
        };
        host_.slow = [](void* c, const void* pc) { self(c).on_slow(pc); };
        host_.set_primask = [](void* c, int m) { self(c).on_primask(m != 0); };
        image_ = attach(&host_);
        attach_ = attach;
        if (image_ == nullptr)
            throw image_error(so_path + ": built for another version of the virtual board");
        if (board_.chip() != image_->board)
            throw image_error(so_path + ": built for " + std::string(image_->board) + ", not " + board_.chip());

        board_.on_core_clock([this](std::uint64_t hclk) { set_costs(hclk); });
        board_.on_attention([this] { clock_.deadline_ps = 0; });
        set_costs(board_.core_clock());

        stack_ = mmap(nullptr, stack_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (stack_ == MAP_FAILED)
            throw std::runtime_error("cannot map the firmware's stack");
        getcontext(&fw_ctx_);
        fw_ctx_.uc_stack.ss_sp = stack_;
        fw_ctx_.uc_stack.ss_size = stack_bytes;
        fw_ctx_.uc_link = &host_ctx_;
        makecontext(&fw_ctx_, reinterpret_cast<void (*)()>(&trampoline), 0);
        current_ = this;
        spin_.emplace(reinterpret_cast<const void*>(start), +[] { current_->idle(); });
    }

    ~native_frontend() override { release(); }

    std::string_view kind() const override { return "native"; }
    std::uint64_t steps() const override { return clock_.blocks; }

    void run_until(time_ps until) override
    {
        if (failure_)
            std::rethrow_exception(failure_);
        if (finished_)
            return;
        stop_at_ = until;
        stop_requested_ = false;
        clock_.now_ps = board_.now();
        update_deadline();
        enter_firmware();
        if (failure_)
            std::rethrow_exception(failure_);
    }

    void stop_soon() override
    {
        stop_requested_ = true;
        clock_.deadline_ps = 0;
    }

private:
    // Undoes whatever the constructor got to. The firmware never returns;
    // its stack is simply dropped. Detached first, the image's own unload
    // code (a sanitizer's module destructor) counts nothing.
    void release()
    {
        spin_.reset();
        board_.on_attention({});
        board_.on_core_clock({});
        if (stack_ != nullptr && stack_ != MAP_FAILED)
            munmap(stack_, stack_bytes);
        stack_ = nullptr;
        if (attach_ != nullptr)
            attach_(nullptr);
        attach_ = nullptr;
        if (handle_ != nullptr)
            dlclose(handle_);
        handle_ = nullptr;
        if (current_ == this)
            current_ = nullptr;
    }

    static native_frontend& self(void* c) { return *static_cast<native_frontend*>(c); }

    // The firmware runs on its own stack; an address sanitizer is told of
    // every switch so it keeps track of which stack is live.
    void enter_firmware()
    {
        spin_->watch(true);
#if VB_ASAN
        void* fake = nullptr;
        __sanitizer_start_switch_fiber(&fake, stack_, stack_bytes);
        swapcontext(&host_ctx_, &fw_ctx_);
        __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#else
        swapcontext(&host_ctx_, &fw_ctx_);
#endif
        spin_->watch(false);
    }
    void leave_firmware()
    {
#if VB_ASAN
        void* fake = nullptr;
        __sanitizer_start_switch_fiber(&fake, host_stack_, host_stack_size_);
        swapcontext(&fw_ctx_, &host_ctx_);
        __sanitizer_finish_switch_fiber(fake, &host_stack_, &host_stack_size_);
#else
        swapcontext(&fw_ctx_, &host_ctx_);
#endif
    }
    void arrived_on_firmware()
    {
#if VB_ASAN
        __sanitizer_finish_switch_fiber(nullptr, &host_stack_, &host_stack_size_);
#endif
    }

    static inline native_frontend* current_ = nullptr;

    static void trampoline()
    {
        native_frontend* me = current_;
        me->arrived_on_firmware();
        me->start_();
        if (me->entry_may_return_) {
            me->finished_ = true;
            for (;;)
                me->leave_firmware();
        }
        me->fail(run_error("the program's reset path returned"));
    }

    // In place of a loop that jumps to itself: time runs to each deadline
    // (the next event, the end of the run, an exception due at once), the
    // loop's passes counted as blocks.
    [[noreturn]] void idle()
    {
        for (;;) {
            const time_ps to = clock_.deadline_ps;
            if (to != never && to > clock_.now_ps && clock_.block_ps != 0) {
                clock_.blocks += (to - clock_.now_ps) / clock_.block_ps;
                clock_.now_ps = to;
            }
            on_slow(spin_->loop_pc());
        }
    }

    void set_costs(std::uint64_t hclk)
    {
        hclk_ = hclk ? hclk : 8'000'000;
        clock_.block_ps = cycles(block_cycles, hclk_);
        access_ps_ = cycles(access_cycles, hclk_);
    }

    void update_deadline()
    {
        time_ps d = std::min(board_.sched().next_time(), stop_at_);
        if (stop_requested_ || attention_pending())
            d = 0;
        clock_.deadline_ps = d;
    }

    bool attention_pending()
    {
        interrupt_controller* ic = board_.interrupts();
        return ic != nullptr && !primask_ && in_handler_depth_ < 8 && ic->next_exception(primask_).has_value();
    }

    // Bring the board's time up to the core's, running due events.
    void sync()
    {
        if (clock_.now_ps > board_.now())
            board_.sched().advance_to(clock_.now_ps);
        else
            clock_.now_ps = board_.now();
    }

    // Leave the firmware for good after a fault: its stack is abandoned.
    [[noreturn]] void fail(const std::exception& e)
    {
        failure_ = std::make_exception_ptr(run_error(e.what()));
        for (;;)
            leave_firmware();
    }
    [[noreturn]] void fail_current(const void* pc)
    {
        try {
            throw;
        } catch (const std::exception& e) {
            fail(run_error(std::string(e.what()) + describe_pc(pc)));
        }
        std::abort();
    }

    std::uint32_t on_read(uintptr_t address, unsigned size, const void* pc)
    {
        std::uint32_t value = 0;
        try {
            clock_.now_ps += access_ps_;
            sync();
            std::optional<time_ps> skip_to;
            value = poll_.read(board_, static_cast<std::uint32_t>(address), size, clock_.now_ps, stop_at_, skip_to);
            if (skip_to) {
                clock_.now_ps = *skip_to;
                sync();
            }
        } catch (...) {
            fail_current(pc);
        }
        after_access(pc);
        return value;
    }

    void on_write(uintptr_t address, std::uint32_t value, unsigned size, const void* pc)
    {
        try {
            clock_.now_ps += access_ps_;
            sync();
            poll_.forget();
            board_.bus().write(static_cast<std::uint32_t>(address), value, size);
        } catch (...) {
            fail_current(pc);
        }
        after_access(pc);
    }

    void after_access(const void* pc)
    {
        update_deadline();
        if (clock_.now_ps >= clock_.deadline_ps)
            on_slow(pc);
    }

    void on_primask(bool masked)
    {
        primask_ = masked;
        poll_.forget();
        update_deadline();
        if (!masked && clock_.now_ps >= clock_.deadline_ps)
            on_slow(nullptr);
    }

    void on_slow(const void* pc)
    {
        try {
            sync();
        } catch (...) {
            fail_current(pc);
        }
        take_interrupts(pc);
        if (stop_requested_ || clock_.now_ps >= stop_at_) {
            leave_firmware();
            // resumed by run_until
        }
        update_deadline();
    }

    void take_interrupts(const void* pc)
    {
        interrupt_controller* ic = board_.interrupts();
        if (ic == nullptr || in_handler_depth_ >= 8)
            return;
        for (;;) {
            const auto exc = ic->next_exception(primask_);
            if (!exc)
                return;
            if (*exc >= image_->vector_count || image_->vectors[*exc] == nullptr)
                fail(run_error("exception " + std::to_string(*exc) + " has no vector" + describe_pc(pc)));
            poll_.forget();
            try {
                ic->enter(*exc);
            } catch (...) {
                fail_current(pc);
            }
            ++in_handler_depth_;
            update_deadline();
            image_->vectors[*exc]();
            --in_handler_depth_;
            poll_.forget();
            try {
                ic->leave(*exc);
                sync();
            } catch (...) {
                fail_current(pc);
            }
        }
    }

    board& board_;
    void* handle_ = nullptr;
    vb_native_start_fn start_ = nullptr;
    vb_native_attach_fn attach_ = nullptr;
    const vb_native_image* image_ = nullptr;
    vb_native_host host_{};
    vb_native_clock clock_{0, 0, 0, 0};
    std::uint64_t hclk_ = 8'000'000;
    time_ps access_ps_ = 0;
    time_ps stop_at_ = 0;
    bool stop_requested_ = false;
    bool entry_may_return_ = false;
    bool finished_ = false;
    bool primask_ = false;
    int in_handler_depth_ = 0;
    poll_watch poll_;
    void* stack_ = nullptr;
    const void* host_stack_ = nullptr;  // what the sanitizer knows of the host's stack
    std::size_t host_stack_size_ = 0;
    ucontext_t fw_ctx_{}, host_ctx_{};
    std::exception_ptr failure_;
    std::optional<spin_watch> spin_;
};

}  // namespace

std::unique_ptr<cpu_frontend> make_native(board& b, const std::string& so_path)
{
    return std::make_unique<native_frontend>(b, so_path);
}

std::unique_ptr<cpu_frontend> make_native_linked(board& b, vb_native_attach_fn attach, void (*entry)())
{
    return std::make_unique<native_frontend>(b, attach, entry);
}

}  // namespace vboard
