#include "vboard/session.h"

#include "emulated/emulated.h"
#include "vboard/chips.h"
#include "vboard/names.h"
#include "vboard/parts.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace vboard {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> program_names()
{
    std::vector<std::string> out;
    for (const auto& p : programs())
        out.emplace_back(p.name);
    return out;
}

}  // namespace

std::vector<std::string> image_search_path(const std::vector<std::string>& extra)
{
    std::vector<std::string> dirs = extra;
    if (const char* env = std::getenv("VBOARD_IMAGES"); env && *env)
        dirs.emplace_back(env);
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // <build>/bin/vboard next to <build>/images; the ARM tree is a sibling build
        const fs::path build = exe.parent_path().parent_path();
        dirs.push_back((build / "images").string());
        dirs.push_back((build.parent_path() / "arm" / "images").string());
    }
    return dirs;
}

std::optional<std::string> find_image(const std::string& file, const std::vector<std::string>& dirs)
{
    for (const auto& d : dirs) {
        const fs::path p = fs::path(d) / file;
        std::error_code ec;
        if (fs::is_regular_file(p, ec))
            return p.string();
    }
    return std::nullopt;
}

session::session(const session_config& config)
{
    std::string chip;
    if (!config.program.empty()) {
        program_ = find_program(config.program);
        if (program_ == nullptr)
            throw std::invalid_argument("unknown program '" + config.program + "'" +
                                        suggestion(config.program, program_names(), "programs"));
        chip = std::string(program_->chip);
    }
    if (config.board) {
        if (find_chip(*config.board) == nullptr)
            throw std::invalid_argument("unknown board '" + *config.board + "'" +
                                        suggestion(*config.board, modelled_boards(), "boards"));
        if (program_ != nullptr && *config.board != program_->chip)
            throw std::invalid_argument(config.program + " runs on " + std::string(program_->chip) + ", not " +
                                        *config.board);
        chip = *config.board;
    }
    if (chip.empty())
        throw std::invalid_argument("name a program, or a board for the image");

    std::vector<part_placement> given;
    for (const auto& text : config.parts) {
        try {
            given.push_back(parse_placement(text));
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument("part '" + text + "': " + e.what());
        }
    }
    const auto parts = with_parts(default_parts(program_), given);

    board_ = std::make_unique<board>(chip, config.options);
    if (config.on_warning)
        board_->on_warning(config.on_warning);
    build_chip(*board_);
    if (config.tolerate_unmodelled) {
        board* b = board_.get();
        b->bus().tolerate_unmodelled([b](const std::string& message) { b->warn("peripheral", message); });
    }
    for (const auto& placed : parts)
        attach(*board_, placed);

    for (const auto& [target, value] : config.controls)
        set_control(target, value);

    const auto dirs = image_search_path(config.image_dirs);
    bool emulated = config.frontend == frontend_choice::emulated || config.elf.has_value();
    if (config.elf) {
        image_path_ = *config.elf;
    } else if (program_ != nullptr) {
        const std::string elf_name = config.program + ".elf";
        const std::string so_name = config.program + ".so";
        if (config.frontend == frontend_choice::emulated) {
            auto found = find_image(elf_name, dirs);
            if (!found)
                throw image_error("no ARM image " + elf_name + " found (build the arm preset)");
            image_path_ = *found;
        } else if (config.frontend == frontend_choice::native) {
            auto found = find_image(so_name, dirs);
            if (!found)
                throw image_error("no host build " + so_name + " found (build the host preset)");
            image_path_ = *found;
            emulated = false;
        } else {
            // The image a user flashes when it is built, else the host build.
            if (auto elf = find_image(elf_name, dirs)) {
                image_path_ = *elf;
                emulated = true;
            } else if (auto so = find_image(so_name, dirs)) {
                image_path_ = *so;
                emulated = false;
            } else {
                throw image_error("neither the ARM image " + elf_name + " nor the host build " + so_name +
                                  " found (build the arm or the host preset)");
            }
        }
    }
    if (config.debugger != nullptr && !emulated)
        throw std::invalid_argument("a debugger attaches to the ARM image on the emulated core, not to the host build " +
                                    image_path_);
    if (emulated) {
        emulated_options o;
        o.skip_idle_loops = config.skip_idle_loops;
        o.debugger = config.debugger;
        cpu_ = make_emulated(*board_, image_path_, o);
    } else {
        cpu_ = make_native(*board_, image_path_, config.skip_idle_loops);
    }
}

session::~session()
{
    cpu_.reset();
    board_.reset();
}

void session::set_control(std::string_view target, std::string_view value)
{
    const auto dot = target.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == target.size()) {
        // 'voltage' alone: the one PART.CONTROL it names, if only one does
        std::vector<std::string> controls;
        for (const auto& q : board_->parts())
            for (const auto& c : q->controls())
                controls.push_back(std::string(q->name()) + "." + c.name);
        const auto near = close_names(target, controls);
        throw std::invalid_argument("'" + std::string(target) + "' is not PART.CONTROL" +
                                    (near.size() == 1 ? " (did you mean '" + near.front() + "'?)" : std::string()));
    }
    const std::string_view part_name = target.substr(0, dot);
    part* p = board_->find_part(part_name);
    if (p == nullptr) {
        std::vector<std::string> known;
        for (const auto& q : board_->parts())
            known.emplace_back(q->name());
        throw std::invalid_argument("no part '" + std::string(part_name) + "' on this board" +
                                    suggestion(part_name, known, "parts"));
    }
    p->set_control(target.substr(dot + 1), value);
}

}  // namespace vboard
