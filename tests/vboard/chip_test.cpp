// Each chip as the builder makes it: every block at its address with its
// reset values, and every interrupt it raises reaching the NVIC as pending.
// Addresses, reset values and IRQ numbers here are the reference manual's,
// written apart from the chip descriptions.
#include "vboard/board.h"
#include "vboard/chips.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace vboard;

namespace {

constexpr std::uint32_t nvic_ispr = 0xE000E200, scb_icsr = 0xE000ED04;
constexpr std::uint32_t icsr_pendstset = 1u << 26;

struct chip_rig {
    board b;
    std::vector<std::string> warnings;
    explicit chip_rig(const std::string& chip) : b(chip, {})
    {
        build_chip(b);
        b.on_warning([this](time_ps, const std::string& m) { warnings.push_back(m); });
    }
    std::uint32_t rd(std::uint32_t a) { return b.bus().read(a, 4); }
    void wr(std::uint32_t a, std::uint32_t v) { b.bus().write(a, v, 4); }
    void set(std::uint32_t a, std::uint32_t bits) { wr(a, rd(a) | bits); }
    void run(time_ps dt) { b.sched().advance_to(b.now() + dt); }
    bool irq_pending(unsigned irq) { return (rd(nvic_ispr + 4 * (irq / 32)) >> (irq % 32)) & 1u; }
};

struct reg_reset {
    std::uint32_t offset, value;
};

struct block_row {
    const char* chip;
    const char* block;
    std::uint32_t base;
    std::optional<std::uint32_t> enable;  // RCC enable register and bit that clocks it
    std::uint32_t enable_bit;
    std::vector<reg_reset> resets;
    std::optional<unsigned> irq;               // an IRQ line, or none
    std::function<void(chip_rig&, std::uint32_t base)> raise;  // makes the block assert it
};

// STM32F302x6/8, RM0365
constexpr std::uint32_t f3_rcc = 0x40021000, f3_ahbenr = f3_rcc + 0x14, f3_apb1enr = f3_rcc + 0x1C;
// STM32F401xD/E, RM0368
constexpr std::uint32_t f4_rcc = 0x40023800, f4_ahb1enr = f4_rcc + 0x30, f4_apb1enr = f4_rcc + 0x40;

const std::vector<block_row>& rows()
{
    static const std::vector<block_row> r{
        {"stm32f302r8", "RCC", f3_rcc, std::nullopt, 0,
         {{0x00, 0x00000083}, {0x04, 0}, {0x14, 0x00000014}, {0x1C, 0}, {0x24, 0x0C000000}}, 5u,
         [](chip_rig& t, std::uint32_t base) {
             t.wr(base + 0x08, 1u << 8);  // LSIRDYIE
             t.set(base + 0x24, 1u);      // LSION
             t.run(ms(1));
         }},
        {"stm32f302r8", "FLASH", 0x40022000, std::nullopt, 0, {{0x00, 0x00000030}, {0x10, 0x00000080}}, std::nullopt, {}},
        {"stm32f302r8", "GPIOA", 0x48000000, f3_ahbenr, 17,
         {{0x00, 0xA8000000}, {0x08, 0x0C000000}, {0x0C, 0x64000000}, {0x14, 0}}, std::nullopt, {}},
        {"stm32f302r8", "GPIOB", 0x48000400, f3_ahbenr, 18,
         {{0x00, 0x00000280}, {0x08, 0x000000C0}, {0x0C, 0x00000100}}, std::nullopt, {}},
        {"stm32f302r8", "GPIOC", 0x48000800, f3_ahbenr, 19, {{0x00, 0}, {0x08, 0}, {0x0C, 0}}, std::nullopt, {}},
        // 32 bits: ARR resets to all ones
        {"stm32f302r8", "TIM2", 0x40000000, f3_apb1enr, 0, {{0x00, 0}, {0x10, 0}, {0x2C, 0xFFFFFFFF}}, 28u,
         [](chip_rig& t, std::uint32_t base) {
             t.wr(base + 0x0C, 1u);  // DIER UIE
             t.wr(base + 0x14, 1u);  // EGR UG
         }},
        {"stm32f302r8", "TIM6", 0x40001000, f3_apb1enr, 4, {{0x00, 0}, {0x10, 0}, {0x2C, 0x0000FFFF}}, 54u,
         [](chip_rig& t, std::uint32_t base) {
             t.wr(base + 0x0C, 1u);  // DIER UIE
             t.wr(base + 0x14, 1u);  // EGR UG
         }},
        {"stm32f302r8", "USART2", 0x40004400, f3_apb1enr, 17, {{0x00, 0}, {0x0C, 0}, {0x1C, 0x000000C0}}, 38u,
         [](chip_rig& t, std::uint32_t base) {
             t.wr(base + 0x00, (1u << 0) | (1u << 6));  // UE, TCIE: TC is set out of reset
         }},
        {"stm32f302r8", "ADC1", 0x50000000, f3_ahbenr, 28, {{0x00, 0}, {0x08, 0x20000000}, {0x20, 0x0FFF0000}}, 18u,
         [](chip_rig& t, std::uint32_t base) {
             t.wr(0x50000308, 1u << 16);  // CCR CKMODE: HCLK/1
             t.wr(base + 0x08, 0);          // ADVREGEN 10 -> 00
             t.wr(base + 0x08, 1u << 28);   // -> 01
             t.run(us(20));
             t.wr(base + 0x04, 1u);          // IER ADRDYIE
             t.set(base + 0x08, 1u);         // ADEN
             t.run(us(10));
         }},
        {"stm32f302r8", "ADC1_2", 0x50000300, f3_ahbenr, 28, {{0x08, 0}}, std::nullopt, {}},
        {"stm32f302r8", "NVIC", 0xE000E100, std::nullopt, 0, {{0x000, 0}, {0x100, 0}}, std::nullopt, {}},
        {"stm32f302r8", "SCB", 0xE000ED00, std::nullopt, 0,
         {{0x00, 0x410FC241}, {0x08, 0}, {0x0C, 0xFA050000}, {0x14, 0x00000200}, {0x88, 0}}, std::nullopt, {}},
        {"stm32f302r8", "SysTick", 0xE000E010, std::nullopt, 0, {{0x00, 0}, {0x0C, 9000}}, std::nullopt, {}},

        // STM32F030x8, RM0360: the same RCC and AHB addresses, one APB
        {"stm32f030r8", "RCC", f3_rcc, std::nullopt, 0,
         {{0x00, 0x00000083}, {0x04, 0}, {0x14, 0x00000014}, {0x1C, 0}, {0x24, 0x0C000000}, {0x34, 0x00000080}}, 4u,
         [](chip_rig& t, std::uint32_t base) {
             t.wr(base + 0x08, 1u << 13);  // HSI14RDYIE
             t.set(base + 0x34, 1u);       // HSI14ON
             t.run(us(10));
         }},
        {"stm32f030r8", "FLASH", 0x40022000, std::nullopt, 0, {{0x00, 0x00000030}, {0x10, 0x00000080}}, std::nullopt, {}},
        // SWDIO (PA13) with a pull-up, SWCLK (PA14) with a pull-down
        {"stm32f030r8", "GPIOA", 0x48000000, f3_ahbenr, 17,
         {{0x00, 0x28000000}, {0x08, 0x0C000000}, {0x0C, 0x24000000}, {0x14, 0}}, std::nullopt, {}},
        {"stm32f030r8", "GPIOB", 0x48000400, f3_ahbenr, 18, {{0x00, 0}, {0x08, 0}, {0x0C, 0}}, std::nullopt, {}},
        {"stm32f030r8", "GPIOC", 0x48000800, f3_ahbenr, 19, {{0x00, 0}, {0x08, 0}, {0x0C, 0}}, std::nullopt, {}},
        {"stm32f030r8", "TIM6", 0x40001000, f3_apb1enr, 4, {{0x00, 0}, {0x10, 0}, {0x2C, 0x0000FFFF}}, 17u,
         [](chip_rig& t, std::uint32_t base) {
             t.wr(base + 0x0C, 1u);  // DIER UIE
             t.wr(base + 0x14, 1u);  // EGR UG
         }},
        {"stm32f030r8", "USART2", 0x40004400, f3_apb1enr, 17, {{0x00, 0}, {0x0C, 0}, {0x1C, 0x000000C0}}, 28u,
         [](chip_rig& t, std::uint32_t base) {
             t.wr(base + 0x00, (1u << 0) | (1u << 6));  // UE, TCIE: TC is set out of reset
         }},
        {"stm32f030r8", "NVIC", 0xE000E100, std::nullopt, 0, {{0x000, 0}, {0x100, 0}, {0x300, 0}}, std::nullopt, {}},
        // Cortex-M0 r0p0; CCR fixed at STKALIGN | UNALIGN_TRP
        {"stm32f030r8", "SCB", 0xE000ED00, std::nullopt, 0, {{0x00, 0x410CC200}, {0x0C, 0xFA050000}, {0x14, 0x00000208}},
         std::nullopt, {}},
        {"stm32f030r8", "SysTick", 0xE000E010, std::nullopt, 0, {{0x00, 0}, {0x0C, 6000}}, std::nullopt, {}},

        // STM32F401xD/E, RM0368: the ports on AHB1, the older USART
        {"stm32f401re", "RCC", f4_rcc, std::nullopt, 0,
         {{0x00, 0x00000083}, {0x04, 0x24003010}, {0x08, 0}, {0x30, 0}, {0x40, 0}, {0x44, 0}, {0x74, 0x0E000000}},
         5u,
         [](chip_rig& t, std::uint32_t base) {
             t.wr(base + 0x0C, 1u << 8);  // LSIRDYIE
             t.set(base + 0x74, 1u);      // LSION
             t.run(ms(1));
         }},
        {"stm32f401re", "FLASH", 0x40023C00, std::nullopt, 0, {{0x00, 0}, {0x10, 0x80000000}, {0x14, 0x0FFFAAED}},
         std::nullopt, {}},
        {"stm32f401re", "GPIOA", 0x40020000, f4_ahb1enr, 0,
         {{0x00, 0xA8000000}, {0x08, 0x0C000000}, {0x0C, 0x64000000}, {0x14, 0}}, std::nullopt, {}},
        {"stm32f401re", "GPIOB", 0x40020400, f4_ahb1enr, 1,
         {{0x00, 0x00000280}, {0x08, 0x000000C0}, {0x0C, 0x00000100}}, std::nullopt, {}},
        {"stm32f401re", "GPIOC", 0x40020800, f4_ahb1enr, 2, {{0x00, 0}, {0x08, 0}, {0x0C, 0}}, std::nullopt, {}},
        {"stm32f401re", "USART2", 0x40004400, f4_apb1enr, 17, {{0x00, 0x000000C0}, {0x08, 0}, {0x0C, 0}}, 38u,
         [](chip_rig& t, std::uint32_t base) {
             t.wr(base + 0x0C, (1u << 13) | (1u << 6));  // UE, TCIE: TC is set out of reset
         }},
        {"stm32f401re", "SCB", 0xE000ED00, std::nullopt, 0,
         {{0x00, 0x410FC241}, {0x08, 0}, {0x0C, 0xFA050000}, {0x88, 0}}, std::nullopt, {}},
        // CALIB: 10500 counts of HCLK/8 per ms at 84 MHz
        {"stm32f401re", "SysTick", 0xE000E010, std::nullopt, 0, {{0x00, 0}, {0x0C, 10500}}, std::nullopt, {}},
    };
    return r;
}

TEST(Chips, EveryBlockSitsAtItsBaseWithItsResetValuesAndRaisesItsInterrupt)
{
    for (const auto& row : rows()) {
        SCOPED_TRACE(std::string(row.chip) + " " + row.block);
        chip_rig t(row.chip);
        const block_description* d = find_chip(row.chip)->find_block(row.block);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->base, row.base);
        EXPECT_EQ(t.b.bus().find(row.base, 4, false).model->name(), row.block);
        if (row.enable)
            t.set(*row.enable, 1u << row.enable_bit);
        for (const auto& r : row.resets)
            EXPECT_EQ(t.rd(row.base + r.offset), r.value) << "offset " << r.offset;
        if (row.irq) {
            ASSERT_EQ(d->irqs.size(), 1u);
            EXPECT_EQ(d->irqs[0], *row.irq);
            EXPECT_FALSE(t.irq_pending(*row.irq));
            row.raise(t, row.base);
            EXPECT_TRUE(t.irq_pending(*row.irq));
        }
        EXPECT_TRUE(t.warnings.empty()) << t.warnings.front();
    }
}

TEST(Chips, SysTickPendsItsExceptionFromTheCoreClock)
{
    chip_rig t("stm32f302r8");
    t.wr(0xE000E014, 99);                          // LOAD
    t.wr(0xE000E010, (1u << 0) | (1u << 1) | (1u << 2));  // ENABLE, TICKINT, CLKSOURCE: HCLK
    EXPECT_FALSE(t.rd(scb_icsr) & icsr_pendstset);
    t.run(us(13));  // 100 counts at 8 MHz is 12.5 us
    EXPECT_TRUE(t.rd(scb_icsr) & icsr_pendstset);
}

// A block the chip has and the board does not model stops the run naming it.
TEST(Chips, AnUnmodelledBlockStopsTheRunNamingIt)
{
    struct row {
        const char* chip;
        const char* block;
        std::uint32_t address;
    };
    for (const row r : {row{"stm32f302r8", "TIM15", 0x40014000}, row{"stm32f302r8", "USART1", 0x40013804},
                        row{"stm32f302r8", "EXTI", 0x40010400}, row{"stm32f302r8", "DMA1", 0x40020008},
                        row{"stm32f030r8", "TIM3", 0x40000400}, row{"stm32f030r8", "ADC", 0x40012408},
                        row{"stm32f030r8", "USART1", 0x4001381C}, row{"stm32f030r8", "GPIOF", 0x48001400},
                        row{"stm32f401re", "TIM2", 0x40000000}, row{"stm32f401re", "SPI2", 0x4000380C},
                        row{"stm32f401re", "GPIOH", 0x40021C00}, row{"stm32f401re", "DMA2", 0x40026400}}) {
        SCOPED_TRACE(std::string(r.chip) + " " + r.block);
        chip_rig t(r.chip);
        try {
            t.rd(r.address);
            ADD_FAILURE() << r.block << ": read did not stop";
        } catch (const bus_error& e) {
            EXPECT_NE(std::string(e.what()).find(std::string(r.block) + " (not modelled)"), std::string::npos)
                << e.what();
        }
        EXPECT_THROW(t.wr(r.address, 0), bus_error) << r.block;
    }
    // The F401 has no TIM6 at all: nothing answers at the F302's TIM6 address.
    chip_rig f4("stm32f401re");
    EXPECT_THROW(f4.rd(0x40001000), bus_error);
}

// What every description must hold together: names unique, blocks apart,
// every gate and model named exists, and the memory the ELF loader checks.
TEST(Chips, DescriptionsHoldTogether)
{
    for (const chip_description* c : chips()) {
        SCOPED_TRACE(std::string(c->name));
        EXPECT_EQ(find_chip(c->name), c);
        EXPECT_GT(c->memory.flash_size, 0u);
        EXPECT_GT(c->memory.sram_size, 0u);
        for (std::size_t i = 0; i < c->blocks.size(); ++i) {
            const auto& a = c->blocks[i];
            if (!a.gate.empty()) {
                EXPECT_NE(c->find_gate(a.gate), nullptr) << a.name;
            }
            for (unsigned irq : a.irqs)
                EXPECT_LT(irq, c->core.irq_count) << a.name;
            for (std::size_t j = i + 1; j < c->blocks.size(); ++j) {
                const auto& o = c->blocks[j];
                EXPECT_NE(a.name, o.name);
                EXPECT_TRUE(a.base + a.size <= o.base || o.base + o.size <= a.base) << a.name << " and " << o.name;
            }
        }
        for (std::size_t i = 0; i < c->gates.size(); ++i)
            for (std::size_t j = i + 1; j < c->gates.size(); ++j) {
                const auto &a = c->gates[i], &o = c->gates[j];
                EXPECT_NE(a.name, o.name);
                EXPECT_FALSE(a.reg == o.reg && a.bit == o.bit) << a.name << " and " << o.name;
            }
        if (c->modelled()) {
            board b(std::string(c->name), {});
            EXPECT_NO_THROW(build_chip(b));
        }
    }
    EXPECT_EQ(find_chip("stm32f999zz"), nullptr);
}

}  // namespace
