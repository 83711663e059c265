#include "cli/run_helpers.h"

#include "vboard/chips.h"
#include "vboard/names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace vboard {

double wall_limit_seconds(const std::string& text)
{
    time_ps t = 0;
    try {
        t = parse_duration(text);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string("--wall-limit: ") + e.what());
    }
    if (t == 0)
        throw std::invalid_argument("--wall-limit takes a duration above 0, like 10s");
    return static_cast<double>(t) / static_cast<double>(sec(1));
}

known_warnings::known_warnings(const program_info* program, bool verbose) : verbose_(verbose)
{
    if (program != nullptr)
        known_ = program->known_warnings;
    counts_.assign(known_.size(), 0);
    first_.assign(known_.size(), std::string());
}

bool known_warnings::absorbs(const std::string& message)
{
    for (std::size_t i = 0; i < known_.size(); ++i) {
        if (message.compare(0, known_[i].size(), known_[i]) != 0)
            continue;
        if (counts_[i]++ == 0)
            first_[i] = message;
        return !verbose_;
    }
    return false;
}

std::vector<std::string> known_warnings::summary(std::string_view each) const
{
    std::vector<std::string> out;
    if (verbose_)
        return out;
    for (std::size_t i = 0; i < known_.size(); ++i)
        if (counts_[i] != 0)
            out.push_back(std::to_string(counts_[i]) + (counts_[i] == 1 ? " time: " : " times: ") + first_[i] +
                          " (the firmware's own, see the README; " + std::string(each) + ")");
    return out;
}

finish_wire_on_error::~finish_wire_on_error()
{
    if (std::uncaught_exceptions() <= exceptions_)
        return;
    try {
        // two frames at 9600 baud: the shift register and the data register
        board_.sched().advance_to(board_.now() + ms(3));
    } catch (...) {
        // the board's own fault; the error being thrown says what stopped the run
    }
    std::fflush(stdout);
}

pty_link::pty_link(const std::string& target, std::string link) : link_(std::move(link))
{
    std::error_code ec;
    // replace an earlier run's link, never anything else
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(link_, ec)))
        std::filesystem::remove(link_, ec);
    if (::symlink(target.c_str(), link_.c_str()) != 0)
        throw std::invalid_argument("--pty " + link_ + ": " + std::strerror(errno));
}

pty_link::~pty_link()
{
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(link_, ec)))
        std::filesystem::remove(link_, ec);
}

void list_board(const std::string& name, std::ostream& out)
{
    const chip_description* chip = find_chip(name);
    if (chip == nullptr) {
        std::vector<std::string> names;
        for (const auto* c : chips())
            names.emplace_back(c->name);
        throw std::invalid_argument("unknown board '" + name + "'" + suggestion(name, names, "boards"));
    }
    char line[256];
    std::snprintf(line, sizeof line, "%s: %s, %u KiB flash at 0x%08X, %u KiB SRAM at 0x%08X\n",
                  std::string(chip->name).c_str(), std::string(chip->core.name).c_str(), chip->memory.flash_size / 1024,
                  chip->memory.flash_base, chip->memory.sram_size / 1024, chip->memory.sram_base);
    out << line;
    if (!chip->modelled())
        out << "  no block is modelled yet: the board cannot run an image\n";
    out << "  block    addresses              model              IRQ     enable    pins\n";
    for (const auto& block : chip->blocks) {
        std::string pins;
        for (const auto& f : chip->pin_functions)
            if (f.block == block.name)
                pins += (pins.empty() ? "" : " ") + std::string(f.pin) + "=" + std::string(f.signal);
        std::string irqs;
        for (const unsigned irq : block.irqs)
            irqs += (irqs.empty() ? "IRQ " : ",") + std::to_string(irq);
        std::snprintf(line, sizeof line, "  %-8s 0x%08X-0x%08X  %-18s %-7s %-9s %s", std::string(block.name).c_str(),
                      block.base, block.base + block.size - 1,
                      block.model.empty() ? "not modelled" : std::string(block.model).c_str(), irqs.c_str(),
                      std::string(block.gate).c_str(), pins.c_str());
        std::string text = line;
        text.erase(text.find_last_not_of(' ') + 1);
        out << text << "\n";
    }
}

}  // namespace vboard
