#include "models/registry.h"

#include "models/cortex_m.h"
#include "models/stm32_basic_timer.h"
#include "models/stm32_gp_timer.h"
#include "models/stm32_gpio.h"
#include "models/stm32_usart_v1.h"
#include "models/stm32_usart_v2.h"
#include "models/stm32f3_adc.h"
#include "models/stm32f3_flash.h"
#include "models/stm32f3_rcc.h"
#include "models/stm32f4_flash.h"
#include "models/stm32f4_rcc.h"
#include "models/unmodelled.h"

#include <array>
#include <stdexcept>
#include <string>

namespace vboard {

clock_control& model_context::rcc() const
{
    for (const auto& blk : chip.blocks)
        if (auto* c = dynamic_cast<clock_control*>(b.find_block(blk.name)))
            return *c;
    throw std::logic_error(std::string(block.name) + " is gated, but no clock controller is built before it");
}

clock_gate model_context::gate() const
{
    const gate_description* g = chip.find_gate(block.gate);
    if (g == nullptr)
        throw std::logic_error(std::string(chip.name) + ": " + std::string(block.name) + " names the gate '" +
                               std::string(block.gate) + "', which the chip does not list");
    return clock_gate(b, rcc(), *g, block.name);
}

namespace {

// The one pin of a signal that the model drives or samples.
std::pair<std::string, std::uint8_t> signal_pin(const model_context& ctx, std::string_view signal)
{
    const auto pins = ctx.chip.pins_of(ctx.block.name, signal);
    if (pins.empty())
        throw std::logic_error(std::string(ctx.chip.name) + ": no pin carries " + std::string(ctx.block.name) + " " +
                               std::string(signal));
    return {std::string(pins.front().first), pins.front().second};
}

peripheral& nvic(const model_context& c) { return c.b.add_model<cortex_nvic>(c.b, c.chip.core); }
peripheral& scb(const model_context& c)
{
    return c.b.add_model<cortex_scb>(c.b, c.other<cortex_nvic>("NVIC"), c.chip.core);
}
peripheral& systick(const model_context& c)
{
    return c.b.add_model<cortex_systick>(c.b, c.other<cortex_nvic>("NVIC"), c.block);
}
peripheral& stir(const model_context& c) { return c.b.add_model<cortex_stir>(c.other<cortex_nvic>("NVIC")); }

peripheral& f3_rcc(const model_context& c) { return c.b.add_model<stm32f3_rcc>(c.b, c.block, c.chip.gates); }
peripheral& f3_flash(const model_context& c) { return c.b.add_model<stm32f3_flash>(c.b, c.block); }
peripheral& gpio(const model_context& c) { return c.b.add_model<stm32_gpio>(c.b, c.gate(), c.block); }

peripheral& basic_timer(const model_context& c)
{
    return c.b.add_model<stm32_basic_timer>(
        c.b, c.gate(),
        stm32_basic_timer_wiring{std::string(c.block.name), c.block.base, c.block.irq(),
                                 std::string(c.block.clock("kernel"))});
}

peripheral& gp_timer(const model_context& c)
{
    auto [ch2, ch2_af] = signal_pin(c, "CH2");
    return c.b.add_model<stm32_gp_timer>(
        c.b, c.gate(),
        stm32_gp_timer_wiring{std::string(c.block.name), c.block.base, c.block.irq(),
                              c.block.param("counter_bits").value_or(16), std::string(c.block.clock("kernel")), ch2,
                              ch2_af});
}

peripheral& usart(const model_context& c)
{
    auto [tx, tx_af] = signal_pin(c, "TX");
    auto [rx, rx_af] = signal_pin(c, "RX");
    return c.b.add_model<stm32_usart_v2>(c.b, c.gate(),
                                      stm32_usart_v2_wiring{std::string(c.block.name), c.block.base, c.block.irq(), tx, rx,
                                                         tx_af, rx_af, std::string(c.block.clock("kernel"))});
}

peripheral& f4_rcc(const model_context& c) { return c.b.add_model<stm32f4_rcc>(c.b, c.block, c.chip.gates); }
peripheral& f4_flash(const model_context& c) { return c.b.add_model<stm32f4_flash>(c.b, c.block); }
peripheral& usart_v1(const model_context& c)
{
    auto [tx, tx_af] = signal_pin(c, "TX");
    auto [rx, rx_af] = signal_pin(c, "RX");
    return c.b.add_model<stm32_usart_v1>(c.b, c.gate(),
                                         stm32_usart_v1_wiring{std::string(c.block.name), c.block.base, c.block.irq(),
                                                               tx, rx, tx_af, rx_af,
                                                               std::string(c.block.clock("kernel"))});
}

peripheral& f3_adc(const model_context& c)
{
    std::vector<std::string> channels(19);
    for (unsigned n = 0; n < channels.size(); ++n) {
        const auto pins = c.chip.pins_of(c.block.name, "IN" + std::to_string(n));
        if (!pins.empty())
            channels[n] = std::string(pins.front().first);
    }
    const block_description* cb = nullptr;
    for (const auto& blk : c.chip.blocks)
        if (blk.model == "stm32f3_adc_common")
            cb = &blk;
    if (cb == nullptr)
        throw std::logic_error(std::string(c.chip.name) + ": " + std::string(c.block.name) + " has no common block");
    return c.b.add_model<stm32f3_adc>(c.b, c.gate(), c.block, cb->base, std::move(channels));
}
// The ADC1/2 common registers belong to the ADC model built before them.
peripheral& f3_adc_common(const model_context& c)
{
    for (const auto& blk : c.chip.blocks)
        if (blk.model == "stm32f3_adc")
            return c.other<stm32f3_adc>(blk.name).common();
    throw std::logic_error(std::string(c.chip.name) + ": the ADC common block comes with no ADC");
}

struct factory {
    std::string_view name;
    peripheral& (*make)(const model_context&);
};

constexpr factory factories[] = {
    {"cortex_m_nvic", nvic},
    {"cortex_m_scb", scb},
    {"cortex_m_systick", systick},
    {"cortex_m_stir", stir},
    {"stm32f3_rcc", f3_rcc},
    {"stm32f0_rcc", f3_rcc},  // the same model, one APB
    {"stm32f3_flash", f3_flash},
    {"stm32_gpio", gpio},
    {"stm32_basic_timer", basic_timer},
    {"stm32_gp_timer", gp_timer},
    {"stm32_usart_v2", usart},
    {"stm32f3_adc", f3_adc},
    {"stm32f3_adc_common", f3_adc_common},
    {"stm32f4_rcc", f4_rcc},
    {"stm32f4_flash", f4_flash},
    {"stm32_usart_v1", usart_v1},
};

}  // namespace

peripheral& make_model(const model_context& ctx)
{
    if (ctx.block.model.empty())
        return ctx.b.add_model<unmodelled_block>(ctx.block.name, ctx.block.base);
    for (const auto& f : factories)
        if (f.name == ctx.block.model)
            return f.make(ctx);
    throw std::logic_error(std::string(ctx.chip.name) + ": " + std::string(ctx.block.name) + " asks for the model '" +
                           std::string(ctx.block.model) + "', which the board does not have");
}

std::vector<std::string_view> model_names()
{
    std::vector<std::string_view> v;
    for (const auto& f : factories)
        v.push_back(f.name);
    return v;
}

}  // namespace vboard
