#include "vboard/programs.h"

#include "vboard/chips.h"

#include <algorithm>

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
         {board_console, "dht11:data=PB3"},
         {"contention on PB3"}},
        {"tint-probe", "stm32f302r8",
         "TCS3200 colour sensor: white balance in the first three seconds, then one fresh channel of R, G, B a second",
         {{"PA1", "sensor OUT into TIM2 channel 2 (AF1): the period is captured"},
          {"PA8", "sensor S2 (output)"},
          {"PA9", "sensor S3 (output)"},
          {"PA2", "USART2 TX to the terminal, 115200 8N1"},
          {"PA3", "USART2 RX from the terminal"}},
         {board_console, "tcs3200:s2=PA8,s3=PA9,out=PA1"}},
        {"Printf", "stm32f030r8",
         "serial command demo: a test line at start and for every Y or y received, which also toggles four LEDs",
         {{"PA5", "LED 1 (output)"},
          {"PC9", "LED 2 (output)"},
          {"PC8", "LED 3 (output)"},
          {"PC5", "LED 4 (output)"},
          {"PA2", "USART2 TX to the terminal, 115200 8N1"},
          {"PA3", "USART2 RX from the terminal: Y or y toggles the LEDs"}},
         {board_console, "leds:led1=PA5,led2=PC9,led3=PC8,led4=PC5"}},
        {"key-probe", "stm32f030r8",
         "push button: the key sampled every 10 ms, one line per click, double click, long press and repeat",
         {{"PC13", "the key (input with pull-up; low while pressed)"},
          {"PA2", "USART2 TX to the terminal, 115200 8N1"},
          {"PA3", "USART2 RX from the terminal (received, never read)"}},
         {board_console, "button:key=PC13"}},
        {"blank-template", "stm32f401re",
         "the empty three-layer skeleton of a new program: it prints nothing and drives no pin",
         {{"PA2", "USART2 TX to the terminal (left unconfigured)"},
          {"PA3", "USART2 RX from the terminal (left unconfigured)"}},
         {board_console}},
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

std::vector<std::string> modelled_boards()
{
    std::vector<std::string> out;
    for (const auto* c : chips())
        if (c->modelled())
            out.emplace_back(c->name);
    return out;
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
