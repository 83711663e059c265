// The time-base unit of the STM32 timers (RM0365 "Time-base unit"): the
// prescaler with its preload, the up-counter, the auto-reload register with
// its optional preload (ARPE) and the update event. Basic, general-purpose
// and advanced timers put their registers and channels around one of these.
//
// The counter is computed from time on demand; only the next update event is
// scheduled. Down and centre-aligned counting are not modelled.
#pragma once

#include "vboard/board.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace vboard {

class stm32_tim_base {
public:
    enum class update_source : std::uint8_t { overflow, software, trigger };
    // Runs at each update event (none while UDIS is set), after the preloads
    // were transferred and the counter restarted from 0.
    using update_handler = std::function<void(update_source)>;

    // counter_bits: 16, or 32 for TIM2.
    stm32_tim_base(board& b, unsigned counter_bits, update_handler on_update);
    stm32_tim_base(const stm32_tim_base&) = delete;
    stm32_tim_base& operator=(const stm32_tim_base&) = delete;

    // Back to the reset values, stopped.
    void reset();

    // CK_PSC in Hz (0: not clocked). The count reached so far is kept.
    void set_clock(std::uint64_t hz);
    void set_enabled(bool cen);
    void set_update_disabled(bool udis);
    void set_one_pulse(bool opm) { opm_ = opm; }
    void set_arr_preload(bool arpe) { arpe_ = arpe; }
    // PSC always goes through its preload: it takes effect at the next update.
    void write_prescaler(std::uint32_t psc);
    // ARR: at once, or at the next update while ARPE is set.
    void write_auto_reload(std::uint32_t arr);
    void write_counter(std::uint32_t cnt);
    // UG: counter and prescaler counter restart; unless UDIS, the preloads are
    // transferred and the handler runs with update_source::software.
    void generate_update();
    // The slave-mode controller's reset: the same as UG, from the trigger input.
    void trigger_reset();

    bool enabled() const { return enabled_; }
    std::uint32_t counter();
    std::uint32_t prescaler() const { return psc_preload_; }
    std::uint32_t auto_reload() const { return arr_preload_; }
    std::uint32_t counter_mask() const { return mask_; }
    std::uint64_t clock() const { return edges_.hz; }
    // Time of the next overflow update event, or never.
    time_ps next_update() const { return event_.when(); }

private:
    struct position {
        std::uint64_t count;    // counter value
        std::uint64_t phase;    // prescaler counter, 0 to PSC
        std::uint64_t updates;  // overflow updates passed since the anchor
    };
    bool running() const { return enabled_ && edges_.hz != 0; }
    // Counter increments from the anchor to its first overflow update.
    std::uint64_t increments_to_first_update() const;
    position position_after(std::uint64_t cycles) const;
    // Run an update that is due now but whose event has not run yet.
    void sync();
    // Anchor at now (the last CK_PSC edge), keeping the count and the phase.
    void reanchor();
    void schedule();
    void on_overflow(time_ps at);
    void restart(update_source source);

    board& board_;
    std::uint32_t mask_;
    update_handler on_update_;
    bool enabled_ = false, udis_ = false, opm_ = false, arpe_ = false;
    std::uint32_t psc_preload_ = 0, psc_ = 0;  // register and shadow
    std::uint32_t arr_preload_, arr_;
    clock_edges edges_;        // CK_PSC from an edge, or from the time counting (re)started
    std::uint32_t count0_ = 0;  // counter at the anchor
    std::uint32_t phase0_ = 0;  // prescaler counter at the anchor
    timed_event event_;  // the next overflow update
};

}  // namespace vboard
