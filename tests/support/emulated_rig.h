// Test images and a bench for the emulated core: an ELF writer, a probe
// peripheral that records what the program writes, and a plain interrupt
// controller driven by the board's IRQ lines.
#pragma once

#include "emulated/elf_image.h"
#include "emulated/emulated.h"
#include "vboard/board.h"
#include "vboard/bus.h"
#include "vboard/chips.h"

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vboard::test {

struct elf_segment {
    std::uint32_t vaddr, paddr;
    std::vector<std::uint8_t> bytes;
    std::uint32_t memsz = 0;  // 0: the size of bytes
};

struct symbol {
    std::string name;
    std::uint32_t addr, size;
};

struct elf_layout {
    std::uint8_t elf_class = ELFCLASS32;
    std::uint8_t data = ELFDATA2LSB;
    std::uint16_t type = ET_EXEC;
    std::uint16_t machine = EM_ARM;
    std::uint32_t entry = 0;
    std::vector<elf_segment> segments;
    std::vector<symbol> functions;
};

// Layout: header, program headers, segment bytes, symbols, strings, section headers.
inline std::vector<std::uint8_t> build_elf(const elf_layout& s)
{
    std::vector<std::uint8_t> out;
    auto put = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    auto align4 = [&] { out.resize((out.size() + 3) & ~std::size_t(3), 0); };

    Elf32_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = s.elf_class;
    eh.e_ident[EI_DATA] = s.data;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = s.type;
    eh.e_machine = s.machine;
    eh.e_version = EV_CURRENT;
    eh.e_entry = s.entry;
    eh.e_phoff = sizeof(Elf32_Ehdr);
    eh.e_ehsize = sizeof(Elf32_Ehdr);
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = static_cast<std::uint16_t>(s.segments.size());
    eh.e_shentsize = sizeof(Elf32_Shdr);
    put(&eh, sizeof eh);
    out.resize(out.size() + s.segments.size() * sizeof(Elf32_Phdr));

    std::vector<Elf32_Phdr> ph;
    for (const auto& seg : s.segments) {
        align4();
        Elf32_Phdr p{};
        p.p_type = PT_LOAD;
        p.p_offset = static_cast<Elf32_Off>(out.size());
        p.p_vaddr = seg.vaddr;
        p.p_paddr = seg.paddr;
        p.p_filesz = static_cast<Elf32_Word>(seg.bytes.size());
        p.p_memsz = seg.memsz ? seg.memsz : p.p_filesz;
        p.p_flags = PF_R | PF_X;
        p.p_align = 4;
        put(seg.bytes.data(), seg.bytes.size());
        ph.push_back(p);
    }
    if (!ph.empty())
        std::memcpy(out.data() + sizeof(Elf32_Ehdr), ph.data(), ph.size() * sizeof(Elf32_Phdr));

    // .symtab, .strtab, .shstrtab
    std::string strtab(1, '\0');
    std::vector<Elf32_Sym> syms(1);
    for (const auto& f : s.functions) {
        Elf32_Sym sym{};
        sym.st_name = static_cast<Elf32_Word>(strtab.size());
        strtab += f.name + '\0';
        sym.st_value = f.addr | 1u;
        sym.st_size = f.size;
        sym.st_info = ELF32_ST_INFO(STB_GLOBAL, STT_FUNC);
        sym.st_shndx = 1;
        syms.push_back(sym);
    }
    const std::string shstrtab = std::string("\0.symtab\0.strtab\0.shstrtab\0", 27);
    align4();
    const auto sym_off = static_cast<Elf32_Off>(out.size());
    put(syms.data(), syms.size() * sizeof(Elf32_Sym));
    const auto str_off = static_cast<Elf32_Off>(out.size());
    put(strtab.data(), strtab.size());
    const auto shstr_off = static_cast<Elf32_Off>(out.size());
    put(shstrtab.data(), shstrtab.size());
    align4();

    Elf32_Shdr sh[4]{};
    sh[1].sh_name = 1;
    sh[1].sh_type = SHT_SYMTAB;
    sh[1].sh_offset = sym_off;
    sh[1].sh_size = static_cast<Elf32_Word>(syms.size() * sizeof(Elf32_Sym));
    sh[1].sh_link = 2;
    sh[1].sh_entsize = sizeof(Elf32_Sym);
    sh[2].sh_name = 9;
    sh[2].sh_type = SHT_STRTAB;
    sh[2].sh_offset = str_off;
    sh[2].sh_size = static_cast<Elf32_Word>(strtab.size());
    sh[3].sh_name = 17;
    sh[3].sh_type = SHT_STRTAB;
    sh[3].sh_offset = shstr_off;
    sh[3].sh_size = static_cast<Elf32_Word>(shstrtab.size());
    const auto sh_off = static_cast<Elf32_Off>(out.size());
    put(sh, sizeof sh);
    Elf32_Ehdr* h = reinterpret_cast<Elf32_Ehdr*>(out.data());
    h->e_shoff = sh_off;
    h->e_shnum = 4;
    h->e_shstrndx = 3;
    return out;
}

inline constexpr std::uint32_t flash_base = 0x08000000;
inline constexpr std::uint32_t code_base = 0x08000100;  // after a 64-word vector table
inline constexpr std::uint32_t initial_sp = 0x20001000;

// A flash image: the vector table (SP, reset, and the given exception
// vectors) followed by code assembled for code_base.
inline elf_layout program_image(std::span<const std::uint16_t> code, std::uint32_t reset,
                              const std::map<unsigned, std::uint32_t>& vectors = {},
                              std::vector<symbol> functions = {})
{
    std::vector<std::uint8_t> flash(code_base - flash_base, 0);
    auto word = [&](unsigned i, std::uint32_t v) { std::memcpy(flash.data() + 4 * i, &v, 4); };
    word(0, initial_sp);
    word(1, reset | 1u);
    for (const auto& [exc, addr] : vectors)
        word(exc, addr | 1u);
    for (std::uint16_t hw : code) {
        flash.push_back(static_cast<std::uint8_t>(hw));
        flash.push_back(static_cast<std::uint8_t>(hw >> 8));
    }
    elf_layout s;
    s.entry = reset | 1u;
    s.segments.push_back({flash_base, flash_base, std::move(flash)});
    s.functions = std::move(functions);
    return s;
}

// What the program writes to it, with the time. Offset 0x50 reads 0 until
// status_at, then 1; a write to 0x60 lowers the IRQ line it names.
class probe final : public peripheral {
public:
    static constexpr std::uint32_t base = 0x40000000;
    struct write_rec {
        std::uint32_t offset, value;
        time_ps at;
        bool operator==(const write_rec&) const = default;
    };

    explicit probe(board& b) : board_(b) {}
    std::string_view name() const override { return "probe"; }
    std::uint32_t read(std::uint32_t offset, unsigned) override
    {
        if (offset == 0x50)
            return board_.now() >= status_at ? 1 : 0;
        throw bus_error("probe: no register to read at offset " + std::to_string(offset));
    }
    void write(std::uint32_t offset, std::uint32_t value, unsigned) override
    {
        if (offset == 0x60) {
            board_.set_irq(value, false);
            return;
        }
        writes.push_back({offset, value, board_.now()});
        if (on_write)
            on_write(offset, value);
    }
    std::optional<time_ps> poll_hint(std::uint32_t offset) override
    {
        if (offset == 0x50 && board_.now() < status_at)
            return status_at;
        return std::nullopt;
    }

    // The last value written at offset, if any.
    std::optional<std::uint32_t> at(std::uint32_t offset) const
    {
        for (auto it = writes.rbegin(); it != writes.rend(); ++it)
            if (it->offset == offset)
                return it->value;
        return std::nullopt;
    }
    std::vector<std::uint32_t> offsets() const
    {
        std::vector<std::uint32_t> o;
        for (const auto& w : writes)
            o.push_back(w.offset);
        return o;
    }

    std::vector<write_rec> writes;
    time_ps status_at = never;
    std::function<void(std::uint32_t, std::uint32_t)> on_write;

private:
    board& board_;
};

// IRQ n is exception 16 + n, taken while its line is high; a higher
// priority number pre-empts a lower one.
class lines_controller final : public interrupt_controller {
public:
    explicit lines_controller(board& b, std::vector<int> priority = {0, 1, 2, 3, 4, 5, 6, 7})
        : board_(b), priority_(std::move(priority))
    {
    }
    std::optional<unsigned> next_exception(bool primask) override
    {
        if (primask)
            return std::nullopt;
        int level = active_.empty() ? -1 : priority_[active_.back() - 16];
        std::optional<unsigned> best;
        for (unsigned irq = 0; irq < priority_.size(); ++irq)
            if (board_.irq_line(irq) && priority_[irq] > level) {
                level = priority_[irq];
                best = 16 + irq;
            }
        return best;
    }
    void enter(unsigned exc) override { active_.push_back(exc); }
    void leave(unsigned) override { active_.pop_back(); }

private:
    board& board_;
    std::vector<int> priority_;
    std::vector<unsigned> active_;
};

// VTOR reads 0 (the vector table is the flash seen at address 0); CPACR
// reads cpacr, the FPU open unless a test closes it.
class scb_stub final : public peripheral {
public:
    std::string_view name() const override { return "SCB"; }
    std::uint32_t read(std::uint32_t offset, unsigned) override
    {
        if (offset == 0x08)
            return 0;
        if (offset == 0x88)
            return cpacr;
        throw bus_error("SCB stub: offset " + std::to_string(offset));
    }
    void write(std::uint32_t, std::uint32_t, unsigned) override { throw bus_error("SCB stub is read-only"); }

    std::uint32_t cpacr = 0x00F00000;
};

// A board with the probe and the plain controller, running an image.
struct rig {
    board b;
    probe& p;
    scb_stub& scb;
    lines_controller nvic;
    std::unique_ptr<cpu_frontend> cpu;

    rig(const std::string& chip, const elf_layout& image, std::vector<int> priority = {0, 1, 2, 3, 4, 5, 6, 7},
        emulated_options options = {})
        : b(chip, {}), p(b.add_model<probe>(b)), scb(b.add_model<scb_stub>()), nvic(b, std::move(priority))
    {
        b.bus().map(probe::base, 0x200, p);
        b.bus().map(0xE000ED00, 0x90, scb);
        b.set_interrupt_controller(&nvic);
        const auto bytes = build_elf(image);
        cpu = make_emulated(b, parse_elf(bytes, *find_chip(chip), "test image"), options);
    }

    void raise_at(time_ps t, unsigned irq)
    {
        b.sched().at(t, [this, irq] { b.set_irq(irq, true); });
    }
    void raise_every(time_ps period, time_ps until, unsigned irq)
    {
        for (time_ps t = period; t < until; t += period)
            raise_at(t, irq);
    }
};

}  // namespace vboard::test
