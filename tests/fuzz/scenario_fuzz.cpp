// The scenario loader on arbitrary bytes: it may only accept the file or
// reject it with a scenario_error; anything else (a crash, another exception,
// a hang) is a bug.
#include "scenario/scenario.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const vboard::scenario s = vboard::parse_scenario(text, "fuzz.yaml");
        vboard::check_scenario(s);
        for (const auto& st : s.steps)
            (void)vboard::describe(st.action);
    } catch (const vboard::scenario_error& e) {
        (void)e.what();
    }
    return 0;
}
