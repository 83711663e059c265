// What a model does not implement stops the run with the address, never a
// silent zero: reserved or unmodelled bits, registers that do not exist.
#include "f302_board.h"

#include <gtest/gtest.h>

using namespace vboard;
using namespace vboard::test;

TEST(ModelErrors, UnmodelledAccessNamesTheAddress)
{
    const struct {
        const char* what;
        std::uint32_t address, value;
        bool write;
        const char* names;  // the address as it appears in the message
    } cases[] = {
        {"RCC_CFGR MCO output", addr::rcc_cfgr, 4u << 24, true, "0x40021004"},
        {"RCC_CFGR SW = 11", addr::rcc_cfgr, 3u, true, "0x40021004"},
        {"RCC enable of TIM3, absent on the x8", addr::rcc_apb1enr, 1u << 1, true, "0x4002101C"},
        {"RCC past CFGR3", addr::rcc + 0x34, 0, false, "0x40021034"},
        {"FLASH unlock", addr::flash + 0x04, 0x45670123, true, "0x40022004"},
        {"FLASH LATENCY 3", addr::flash, 3, true, "0x40022000"},
        {"GPIOA past BRR", addr::gpioa + 0x2C, 0, false, "0x4800002C"},
        {"GPIOC IDR is read-only", addr::gpioc + 0x10, 1, true, "0x48000810"},
        {"USART2 CR3 DMAT", addr::usart2 + 0x08, 1u << 7, true, "0x40004408"},
        {"USART2 CR1 MME", addr::usart2 + 0x00, 1u << 13, true, "0x40004400"},
        {"ADC1 CFGR DMAEN", addr::adc1 + 0x0C, 1u, true, "0x5000000C"},
        {"ADC1 CFGR EXTEN", addr::adc1 + 0x0C, 1u << 10, true, "0x5000000C"},
        {"ADC1 injected sequence", addr::adc1 + 0x4C, 0x1u, true, "0x5000004C"},
        {"ADC1 differential inputs", addr::adc1 + 0xB0, 1u << 5, true, "0x500000B0"},
        {"ADC common temperature sensor", addr::adc12 + 0x08, 1u << 23, true, "0x50000308"},
        {"ADC2 is not on this chip", 0x50000100, 0, false, "0x50000100"},
        {"NVIC IRQ 90 does not exist", addr::nvic + 0x008, 1u << 26, true, "0xE000E108"},
        {"NVIC gap after ISER", addr::nvic + 0x040, 0, false, "0xE000E140"},
        {"SCB feature registers", addr::scb + 0x40, 0, false, "0xE000ED40"},
        {"SCB NMI pend", addr::scb + 0x04, 1u << 31, true, "0xE000ED04"},
        {"SCB system reset", addr::scb + 0x0C, 0x05FA0004, true, "0xE000ED0C"},
        {"SCB CCR BFHFNMIGN", addr::scb + 0x14, 0x200u | (1u << 8), true, "BFHFNMIGN are not modelled"},
        {"SCB CCR NONBASETHRDENA", addr::scb + 0x14, 0x201u, true, "NONBASETHRDENA"},
        {"SCB SCR SLEEPONEXIT", addr::scb + 0x10, 1u << 1, true, "SLEEPONEXIT, SLEEPDEEP and SEVONPEND are not modelled"},
        {"SCB SCR SLEEPDEEP", addr::scb + 0x10, 1u << 2, true, "0xE000ED10"},
        {"SysTick CALIB is read-only", addr::systick + 0x0C, 1, true, "0xE000E01C"},
    };
    for (const auto& c : cases) {
        f302_board t;
        t.set(addr::rcc_ahbenr, (1u << 28) | (0x7u << 17));
        t.set(addr::rcc_apb1enr, 1u << 17);
        try {
            if (c.write)
                t.wr(c.address, c.value);
            else
                t.rd(c.address);
            ADD_FAILURE() << c.what << ": no error";
        } catch (const bus_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

TEST(ModelErrors, ModelledBitsWritten0AreFine)
{
    // Read-modify-write of a register leaves reserved bits 0: never an error.
    f302_board t;
    t.set(addr::rcc_ahbenr, (1u << 28) | (0x7u << 17));
    t.set(addr::rcc_apb1enr, 1u << 17);
    for (std::uint32_t a : {addr::rcc_cfgr, addr::rcc_cr, addr::rcc_cfgr3, addr::usart2 + 0x00, addr::usart2 + 0x08,
                            addr::adc1 + 0x0C, addr::adc12 + 0x08, addr::scb + 0x14, addr::gpioa + 0x00})
        EXPECT_NO_THROW(t.wr(a, t.rd(a))) << hex32(a);
}

// With --unmodelled=warn a user's image goes on past what nobody models: a
// read gives 0, a refused write changes nothing, each address is told once;
// what is modelled behaves as before.
TEST(ModelErrors, ToleratedUnmodelledAccessIsToldOncePerAddress)
{
    f302_board t;
    std::vector<std::string> told;
    t.b.bus().tolerate_unmodelled([&](const std::string& m) { told.push_back(m); });
    t.set(addr::rcc_ahbenr, (1u << 28) | (0x7u << 17));
    const std::uint32_t cfgr = t.rd(addr::rcc_cfgr);
    EXPECT_EQ(t.rd(0x40003800), 0u) << "SPI2 is not modelled: it reads 0";
    EXPECT_EQ(t.rd(0x40003800), 0u);
    EXPECT_NO_THROW(t.wr(addr::rcc_cfgr, 4u << 24)) << "MCO is not modelled: the write is ignored";
    EXPECT_EQ(t.rd(addr::rcc_cfgr), cfgr);
    EXPECT_NO_THROW(t.wr(0x40003800, 0x44));
    ASSERT_EQ(told.size(), 2u) << "one warning per address";
    EXPECT_NE(told[0].find("0x40003800"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("read as 0"), std::string::npos) << told[0];
    EXPECT_NE(told[1].find("0x40021004"), std::string::npos) << told[1];
    EXPECT_NE(told[1].find("ignored"), std::string::npos) << told[1];
}

// Where a read means nothing (write-only STIR) or nothing is modelled, a
// debugger's read fails with the address, as the core's does.
TEST(Errors, DebuggerPeekWhereNothingReadsFails)
{
    f302_board t;
    EXPECT_THROW(t.b.bus().peek(addr::stir, 4), bus_error);
    EXPECT_THROW(t.b.bus().peek(0x40010000, 4), bus_error);
    EXPECT_THROW(t.b.bus().peek(addr::usart2 + 0x3C, 4), bus_error) << "no register there";
}
