// The kinds of part the virtual board has, and parts attached to pins by
// words: "dht11:data=PB3", "terminal:tx=PA2,rx=PA3".
#pragma once

#include "vboard/board.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

struct signal_info {
    std::string_view name;  // "data"
    std::string_view help;
};

struct part_kind {
    std::string_view name;  // "dht11", as in --set dht11.temperature=21
    std::string_view summary;
    std::vector<signal_info> signals;
    // pins: one per signal, in the order of signals
    std::unique_ptr<part> (*make)(board& b, const std::vector<std::string>& pins);
};

const std::vector<part_kind>& part_kinds();
const part_kind* find_part_kind(std::string_view name);
// "dht11:data=PIN"
std::string placement_usage(const part_kind& k);

// A part and the pin of each of its signals, in the order of its kind's signals.
struct part_placement {
    const part_kind* kind = nullptr;
    std::vector<std::string> pins;
    std::string text() const;  // "dht11:data=PB3"
};

// "NAME:SIGNAL=PIN[,SIGNAL=PIN...]", every signal of the kind once; throws
// std::invalid_argument with a one-line reason.
part_placement parse_placement(std::string_view text);

// The defaults with the given parts put in: a part of a kind already among
// the defaults takes its place. Two given parts of one kind are refused
// (parts are named by their kind in --set).
std::vector<part_placement> with_parts(const std::vector<part_placement>& defaults,
                                       const std::vector<part_placement>& given);

part& attach(board& b, const part_placement& placed);

}  // namespace vboard
