// blank-template's hooks and handlers, observed from outside. The template's
// own layers are compiled into this unit with every function entry recorded
// (-finstrument-functions), so even its private hooks show up; the
// extension layer is replaced by recording stubs, and register accesses and
// the interrupt mask go to the same log.
#include "PF_Config/PF_Config.cpp"
#include "HD_Support/HD_Support.cpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool g_bRecording = false;
std::vector<std::string> g_log;

struct named_function {
    const void* pFn;
    const char* pchName;
};

#define NAMED(fn) {reinterpret_cast<const void*>(&fn), #fn}

}  // namespace

// The extension layer: what a program puts here runs from the handlers
void driver_init(void) {}
void insert_system_tick_handler_code(void) {}
void insert_timer6_handler_code(void) {}

namespace {

const named_function c_tFunctions[] = {
    NAMED(system_init),      NAMED(device_init),   NAMED(port_init),
    NAMED(system_clock_set), NAMED(system_tick_init), NAMED(SysTick_Handler),
    NAMED(timer2_init),      NAMED(timer6_init),   NAMED(TIM6_DAC_IRQHandler),
    NAMED(spi2_init),        NAMED(usart2_Init),   NAMED(adc1_init),
    NAMED(driver_init),      NAMED(insert_system_tick_handler_code), NAMED(insert_timer6_handler_code),
};

__attribute__((no_instrument_function)) void record(const std::string& text)
{
    if (g_bRecording)
        g_log.push_back(text);
}

class Template : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log.clear();
        g_bRecording = true;
    }
    void TearDown() override { g_bRecording = false; }

    std::vector<std::string> stop()
    {
        g_bRecording = false;
        return g_log;
    }
};

}  // namespace

extern "C" __attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* pFn, void*)
{
    for (const named_function& t : c_tFunctions)
        if (t.pFn == pFn)
            record(t.pchName);
}

extern "C" __attribute__((no_instrument_function)) void __cyg_profile_func_exit(void*, void*) {}

extern "C" uint32_t vb_bus_read(uintptr_t address, unsigned size)
{
    char text[48];
    std::snprintf(text, sizeof text, "read%u 0x%08lx", size * 8, static_cast<unsigned long>(address));
    record(text);
    return 0;
}

extern "C" void vb_bus_write(uintptr_t address, uint32_t value, unsigned size)
{
    char text[64];
    std::snprintf(text, sizeof text, "write%u 0x%08lx 0x%08x", size * 8, static_cast<unsigned long>(address), value);
    record(text);
}

extern "C" void vb_native_set_primask(int masked)
{
    record(masked ? "mask" : "unmask");
}

// The hooks in their order, all inside the masked stretch, and not one
// register touched: the skeleton sets nothing up.
TEST_F(Template, SystemInitRunsTheHooksInOrderWithInterruptsMasked)
{
    system_init();
    EXPECT_EQ(stop(), (std::vector<std::string>{
                          "system_init", "mask", "device_init", "system_clock_set", "system_tick_init",
                          "usart2_Init", "port_init", "spi2_init", "adc1_init", "timer2_init", "timer6_init",
                          "driver_init", "unmask"}));
}

// A handler in the hardware layer calls its extension function once and
// does nothing else: no flag tested or cleared, no mask changed.
TEST_F(Template, EachHandlerRunsItsExtensionOnceAndNothingElse)
{
    const struct {
        void (*pfnHandler)(void);
        const char* pchHandler;
        const char* pchExtension;
    } cases[] = {
        {SysTick_Handler, "SysTick_Handler", "insert_system_tick_handler_code"},
        {TIM6_DAC_IRQHandler, "TIM6_DAC_IRQHandler", "insert_timer6_handler_code"},
    };
    for (const auto& c : cases) {
        g_log.clear();
        g_bRecording = true;
        c.pfnHandler();
        EXPECT_EQ(stop(), (std::vector<std::string>{c.pchHandler, c.pchExtension})) << c.pchHandler;
    }
}
