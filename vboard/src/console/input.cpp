#include "console/input.h"

#include "parts/serial_terminal.h"

#include <stdexcept>

namespace vboard {

void send_to_board(board& b, std::string_view bytes)
{
    auto* t = dynamic_cast<serial_terminal*>(b.find_part("terminal"));
    if (t == nullptr)
        throw std::invalid_argument("this board has no terminal on its console");
    t->send(bytes);
}

std::uint64_t typed_bytes_dropped(board& b)
{
    auto* t = dynamic_cast<serial_terminal*>(b.find_part("terminal"));
    return t == nullptr ? 0 : t->dropped();
}

bool board_listening(const board& b)
{
    for (const auto& p : b.parts())
        if (const auto* t = dynamic_cast<const serial_terminal*>(p.get()))
            for (const auto& w : t->wiring())
                if (w.signal == "rx") {
                    const auto it = b.pins().find(w.pin);
                    return it != b.pins().end() && it->second->mode() == pin_mode::alternate;
                }
    return false;
}

bool still_typing(const board& b)
{
    for (const auto& p : b.parts())
        if (const auto* t = dynamic_cast<const serial_terminal*>(p.get()))
            return t->sending();
    return false;
}

}  // namespace vboard
