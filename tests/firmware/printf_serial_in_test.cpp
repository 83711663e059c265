// Printf's receive poll against a register file: with a null pointer it
// touches nothing; with an empty receiver it reads ISR only and leaves the
// caller's byte alone; with a byte waiting it takes the low eight bits of a
// 16-bit RDR read.
#define main printf_main  // the program's own main is not the test's
#include "../../firmware/Printf/SRC/main.cpp"
#undef main

#include <gtest/gtest.h>

#include "register_file.h"

TEST(PrintfSerialIn, NullPointerEmptyReceiverAndAWaitingByte)
{
    constexpr uint32_t c_wIsr = 0x4000441C, c_wRdr = 0x40004424;
    register_file f;
    f.size_of = [](uint32_t wAddr) { return wAddr == c_wRdr ? 2u : 4u; };
    g_ptFile = &f;

    EXPECT_FALSE(serial_in(NULL));
    EXPECT_TRUE(f.log.empty()) << "a null pointer reads nothing";

    uint8_t chByte = 0xA5;
    f.at(c_wIsr) = USART_ISR_TXE | USART_ISR_TC | USART_ISR_ORE;  // no RXNE
    f.at(c_wRdr) = 0x0079;
    EXPECT_FALSE(serial_in(&chByte));
    EXPECT_EQ(chByte, 0xA5) << "the caller's byte is left alone";
    EXPECT_EQ(f.reads_of(c_wIsr), 1u);
    EXPECT_EQ(f.reads_of(c_wRdr), 0u);

    f.at(c_wIsr) |= USART_ISR_RXNE;
    f.at(c_wRdr) = 0x0159;  // a ninth bit, which the byte drops
    EXPECT_TRUE(serial_in(&chByte));
    EXPECT_EQ(chByte, 'Y');
    EXPECT_EQ(f.reads_of(c_wRdr), 1u);
    EXPECT_TRUE(f.writes_to(c_wIsr).empty() && f.writes_to(0x40004420).empty()) << "no flag is cleared";
    g_ptFile = nullptr;
}
