// knob-probe's TIM6 handler on the emulated core: instructions per tick from
// exception entry to return, with the core's 12-cycle entry and 12-cycle
// return, and the share of a 72 MHz core it takes at 1000 ticks a second
// (target: under 0.2 %). The emulated core charges one cycle per instruction.
#include "vboard/session.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr unsigned tim6_exception = 16 + 54;
constexpr double entry_and_return_cycles = 24;
constexpr double core_hz = 72e6;

// Hands every call to the board's NVIC, and notes the instruction count at
// the entry and the return of the TIM6 handler.
class handler_meter final : public vboard::interrupt_controller {
public:
    handler_meter(vboard::interrupt_controller& nvic, vboard::cpu_frontend& cpu) : nvic_(nvic), cpu_(cpu) {}

    std::optional<unsigned> next_exception(bool primask) override { return nvic_.next_exception(primask); }
    void enter(unsigned exc) override
    {
        if (exc == tim6_exception)
            entered_ = cpu_.steps();
        nvic_.enter(exc);
    }
    void leave(unsigned exc) override
    {
        if (exc == tim6_exception)
            passes.push_back(cpu_.steps() - entered_);
        nvic_.leave(exc);
    }
    void irq_line_changed(unsigned irq, bool level) override { nvic_.irq_line_changed(irq, level); }

    std::vector<std::uint64_t> passes;  // instructions of each handler run

private:
    vboard::interrupt_controller& nvic_;
    vboard::cpu_frontend& cpu_;
    std::uint64_t entered_ = 0;
};

void measure(const char* what, std::vector<std::pair<std::string, std::string>> controls)
{
    vboard::session_config c;
    c.program = "knob-probe";
    c.frontend = vboard::frontend_choice::emulated;
    c.controls = std::move(controls);
    vboard::session s(c);
    vboard::board& b = s.the_board();
    vboard::interrupt_controller* nvic = b.interrupts();
    handler_meter meter(*nvic, s.cpu());
    b.set_interrupt_controller(&meter);
    s.run_for(vboard::sec(2));
    b.set_interrupt_controller(nvic);

    const auto& p = meter.passes;
    if (p.empty()) {
        std::printf("  %-34s no TIM6 interrupt taken\n", what);
        return;
    }
    double sum = 0;
    for (auto n : p)
        sum += static_cast<double>(n);
    const double mean = sum / static_cast<double>(p.size());
    const double cycles = mean + entry_and_return_cycles;
    const double ticks_per_second = static_cast<double>(p.size()) / 2.0;
    std::printf("  %-34s %5zu ticks, %5.1f instructions (%llu to %llu) + %.0f = %5.1f cycles a tick, %.3f %% of the core\n",
                what, p.size(), mean, static_cast<unsigned long long>(*std::min_element(p.begin(), p.end())),
                static_cast<unsigned long long>(*std::max_element(p.begin(), p.end())), entry_and_return_cycles,
                cycles, 100.0 * cycles * ticks_per_second / core_hz);
}

}  // namespace

int main()
{
    std::printf("knob-probe TIM6 handler on the emulated core, 72 MHz, 2 s each (target under 0.2 %%)\n");
    try {
        measure("knob at rest", {});
        measure("turning 10 detents a second", {{"encoder.turn", "+20"}});
        measure("turning 100 detents a second", {{"encoder.speed", "100"}, {"encoder.turn", "+200"}});
    } catch (const std::exception& e) {
        std::printf("  not measured: %s\n", e.what());
    }
    return 0;
}
