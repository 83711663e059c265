#include "console/input.h"

#include <stdexcept>

namespace vboard {

void send_to_board(board& b, std::string_view bytes)
{
    (void)bytes;
    if (b.find_part("terminal") == nullptr)
        throw std::invalid_argument("this board has no terminal on its console");
    throw std::invalid_argument("the terminal takes no input yet");
}

}  // namespace vboard
