#include "vboard/programs.h"

namespace vboard {

const std::vector<program_info>& programs()
{
    static const std::vector<program_info> all{
        {"level-probe", "stm32f302r8",
         "analog level module: the mean of 10 ADC readings once a second, in counts and volts, and the digital output",
         {{"PA4", "module analog output (ADC1 channel 5)"},
          {"PA10", "module digital output (input with pull-up; low prints ON)"},
          {"PA2", "USART2 TX to the terminal, 115200 8N1"},
          {"PA3", "USART2 RX from the terminal"}},
         {board_console, "analog:analog=PA4,digital=PA10"}},
        {"knob-probe", "stm32f302r8",
         "rotary encoder with push switch: the position count and a score of switch gestures, four times a second",
         {{"PB4", "encoder phase A (input with pull-up)"},
          {"PB5", "encoder phase B (input with pull-up)"},
          {"PB10", "encoder switch (input with pull-up; low while pressed)"},
          {"PA2", "USART2 TX to the terminal, 115200 8N1"},
          {"PA3", "USART2 RX from the terminal"}},
         {board_console, "encoder:a=PB4,b=PB5,switch=PB10"}},
        {"climate-probe", "stm32f302r8",
         "DHT11 temperature and humidity sensor: a read about twice a second, printed when the checksum matches",
         {{"PB3", "DHT11 data line with the module's pull-up: the driver's start signal, the sensor's open-drain frame"},
          {"PA2", "USART2 TX to the terminal, 115200 8N1"},
          {"PA3", "USART2 RX from the terminal (received, never read)"}},
         {board_console, "dht11:data=PB3"}},
    };
    return all;
}

const program_info* find_program(std::string_view name)
{
    for (const auto& p : programs())
        if (p.name == name)
            return &p;
    return nullptr;
}

std::vector<part_placement> default_parts(const program_info* program)
{
    std::vector<part_placement> out;
    if (program == nullptr)
        out.push_back(parse_placement(board_console));
    else
        for (const auto text : program->parts)
            out.push_back(parse_placement(text));
    return out;
}

}  // namespace vboard
