#include "emulated/elf_image.h"

#include "vboard/cpu.h"

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vboard {
namespace {

std::string hex(std::uint64_t v)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(v));
    return text;
}

// Every read of the file goes through here: the file is untrusted.
class reader {
public:
    reader(std::span<const std::uint8_t> bytes, const std::string& name) : bytes_(bytes), name_(name) {}

    [[noreturn]] void fail(const std::string& why) const { throw image_error(name_ + ": " + why); }

    bool holds(std::uint64_t offset, std::uint64_t size) const
    {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }

    template <typename T>
    T at(std::uint64_t offset, const char* what) const
    {
        if (!holds(offset, sizeof(T)))
            cut_off(what, offset, sizeof(T));
        T v;
        std::memcpy(&v, bytes_.data() + offset, sizeof(T));
        return v;
    }

    std::span<const std::uint8_t> slice(std::uint64_t offset, std::uint64_t size, const char* what) const
    {
        if (!holds(offset, size))
            cut_off(what, offset, size);
        return bytes_.subspan(offset, size);
    }

    std::size_t size() const { return bytes_.size(); }

private:
    [[noreturn]] void cut_off(const char* what, std::uint64_t offset, std::uint64_t size) const
    {
        fail("truncated: the file (" + std::to_string(bytes_.size()) + " bytes) ends inside " + what + " (" +
             std::to_string(size) + " bytes at offset " + std::to_string(offset) + ")");
    }

    std::span<const std::uint8_t> bytes_;
    const std::string& name_;
};

const char* machine_name(unsigned m)
{
    switch (m) {
    case EM_386: return "x86";
    case EM_X86_64: return "x86-64";
    case EM_AARCH64: return "AArch64";
    case EM_RISCV: return "RISC-V";
    case EM_MIPS: return "MIPS";
    case EM_PPC: return "PowerPC";
    case EM_AVR: return "AVR";
    case EM_XTENSA: return "Xtensa";
    default: return nullptr;
    }
}

bool inside(std::uint64_t addr, std::uint64_t size, std::uint64_t base, std::uint64_t limit)
{
    return addr >= base && size <= limit && addr - base <= limit - size;
}

void read_functions(const reader& r, const Elf32_Ehdr& eh, std::vector<elf_function>& out)
{
    if (eh.e_shoff == 0 || eh.e_shnum == 0)
        return;  // stripped: fault messages name bare addresses
    if (eh.e_shentsize != sizeof(Elf32_Shdr))
        r.fail("malformed: section header entries of " + std::to_string(eh.e_shentsize) + " bytes, not " +
               std::to_string(sizeof(Elf32_Shdr)));
    r.slice(eh.e_shoff, std::uint64_t(eh.e_shnum) * sizeof(Elf32_Shdr), "the section header table");
    auto section = [&](unsigned i) {
        return r.at<Elf32_Shdr>(eh.e_shoff + std::uint64_t(i) * sizeof(Elf32_Shdr), "a section header");
    };
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        const Elf32_Shdr sh = section(i);
        if (sh.sh_type != SHT_SYMTAB)
            continue;
        if (sh.sh_entsize != sizeof(Elf32_Sym))
            r.fail("malformed: symbol table entries of " + std::to_string(sh.sh_entsize) + " bytes");
        if (sh.sh_link >= eh.e_shnum)
            r.fail("malformed: symbol table names string table " + std::to_string(sh.sh_link) + " of " +
                   std::to_string(eh.e_shnum) + " sections");
        const Elf32_Shdr strtab = section(sh.sh_link);
        if (strtab.sh_type != SHT_STRTAB)
            r.fail("malformed: the symbol table's names are not in a string table");
        const auto names = r.slice(strtab.sh_offset, strtab.sh_size, "the symbol names");
        const auto syms = r.slice(sh.sh_offset, sh.sh_size, "the symbol table");
        for (std::size_t off = 0; off + sizeof(Elf32_Sym) <= syms.size(); off += sizeof(Elf32_Sym)) {
            Elf32_Sym s;
            std::memcpy(&s, syms.data() + off, sizeof s);
            if (ELF32_ST_TYPE(s.st_info) != STT_FUNC || s.st_name == 0)
                continue;
            if (s.st_name >= names.size())
                r.fail("malformed: a symbol name lies outside the string table");
            const char* begin = reinterpret_cast<const char*>(names.data()) + s.st_name;
            const std::size_t len = strnlen(begin, names.size() - s.st_name);
            if (s.st_name + len >= names.size())
                r.fail("malformed: a symbol name is not terminated");
            out.push_back({s.st_value & ~1u, s.st_size, std::string(begin, len)});
        }
    }
    std::sort(out.begin(), out.end(), [](const elf_function& a, const elf_function& b) {
        return a.addr != b.addr ? a.addr < b.addr : a.name < b.name;
    });
}

}  // namespace

std::string elf_image::describe(std::uint32_t pc) const
{
    const std::uint32_t a = pc & ~1u;
    auto it = std::upper_bound(functions.begin(), functions.end(), a,
                               [](std::uint32_t v, const elf_function& f) { return v < f.addr; });
    while (it != functions.begin()) {
        --it;
        if (a - it->addr < std::max<std::uint32_t>(it->size, 1)) {
            char off[16];
            std::snprintf(off, sizeof off, "+0x%x", a - it->addr);
            return hex(a) + " (" + it->name + off + ")";
        }
        if (it->size != 0)
            break;
    }
    return hex(a);
}

elf_image parse_elf(std::span<const std::uint8_t> bytes, const chip_description& chip, const std::string& name)
{
    const reader r(bytes, name);
    if (r.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
        r.fail(r.size() < SELFMAG ? "truncated: " + std::to_string(r.size()) + " bytes, not an ELF file"
                                  : "not an ELF file");
    if (bytes[EI_CLASS] != ELFCLASS32)
        r.fail(bytes[EI_CLASS] == ELFCLASS64 ? "a 64-bit ELF file, not an image for a 32-bit Cortex-M"
                                             : "malformed: unknown ELF class " + std::to_string(bytes[EI_CLASS]));
    if (bytes[EI_DATA] != ELFDATA2LSB)
        r.fail("a big-endian ELF file; the Cortex-M images here are little-endian");
    const auto eh = r.at<Elf32_Ehdr>(0, "the ELF header");
    if (eh.e_machine != EM_ARM) {
        const char* m = machine_name(eh.e_machine);
        r.fail(std::string("built for ") + (m ? m : "machine " + std::to_string(eh.e_machine)) + ", not ARM");
    }
    if (eh.e_type != ET_EXEC)
        r.fail(eh.e_type == ET_REL ? "an object file, not a linked image" : "not an executable image");
    if (eh.e_phnum == 0)
        r.fail("no program headers: nothing to load");
    if (eh.e_phentsize != sizeof(Elf32_Phdr))
        r.fail("malformed: program header entries of " + std::to_string(eh.e_phentsize) + " bytes, not " +
               std::to_string(sizeof(Elf32_Phdr)));
    r.slice(eh.e_phoff, std::uint64_t(eh.e_phnum) * sizeof(Elf32_Phdr), "the program header table");

    const std::uint64_t flash_base = chip.memory.flash_base, flash_size = chip.memory.flash_size;
    const std::uint64_t ram_base = chip.memory.sram_base, ram_size = chip.memory.sram_size;
    const std::string chip_name(chip.name);

    elf_image img;
    img.flash.assign(chip.memory.flash_size, 0xFF);
    std::vector<bool> written(chip.memory.flash_size, false);
    bool any = false;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        const auto ph = r.at<Elf32_Phdr>(eh.e_phoff + std::uint64_t(i) * sizeof(Elf32_Phdr), "a program header");
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0)
            continue;
        any = true;
        const std::string seg = "segment " + std::to_string(i) + " at " + hex(ph.p_vaddr);
        if (ph.p_filesz > ph.p_memsz)
            r.fail("malformed: " + seg + " holds more file bytes than memory");
        // Where the program runs it: flash, or RAM for data and stacks.
        if (!inside(ph.p_vaddr, ph.p_memsz, flash_base, flash_size) &&
            !inside(ph.p_vaddr, ph.p_memsz, ram_base, ram_size))
            r.fail(seg + " (" + std::to_string(ph.p_memsz) + " bytes) lies outside the flash and RAM of " +
                   chip_name);
        if (ph.p_filesz == 0)
            continue;
        // What the programmer writes: only flash keeps it across reset.
        if (!inside(ph.p_paddr, ph.p_filesz, flash_base, flash_size))
            r.fail(seg + " has contents to load at " + hex(ph.p_paddr) +
                   ", outside flash; a board keeps only flash across reset");
        const auto src = r.slice(ph.p_offset, ph.p_filesz, "the contents of a segment");
        const std::size_t at = ph.p_paddr - flash_base;
        for (std::size_t k = 0; k < src.size(); ++k) {
            if (written[at + k])
                r.fail("malformed: segments overlap at " + hex(ph.p_paddr + k));
            written[at + k] = true;
        }
        std::copy(src.begin(), src.end(), img.flash.begin() + static_cast<std::ptrdiff_t>(at));
    }
    if (!any)
        r.fail("no loadable segments");

    const std::uint64_t entry = eh.e_entry & ~1u;
    if (!inside(entry, 2, flash_base, flash_size))
        r.fail("entry point " + hex(eh.e_entry) + " lies outside flash");
    img.entry = eh.e_entry;

    // Boot from flash: the vector table sits at its start.
    if (!std::all_of(written.begin(), written.begin() + 8, [](bool w) { return w; }))
        r.fail("no vector table at the start of flash (" + hex(flash_base) + ")");
    std::memcpy(&img.initial_sp, img.flash.data(), 4);
    std::memcpy(&img.reset_vector, img.flash.data() + 4, 4);
    if (!inside(img.initial_sp - 4ull, 4, ram_base, ram_size) || (img.initial_sp & 3) != 0)
        r.fail("initial stack pointer " + hex(img.initial_sp) + " is not a word inside RAM");
    if ((img.reset_vector & 1) == 0)
        r.fail("reset vector " + hex(img.reset_vector) + " is not a Thumb address (bit 0 clear)");
    const std::uint64_t reset = img.reset_vector & ~1u;
    if (!inside(reset, 2, flash_base, flash_size) || !written[reset - flash_base])
        r.fail("reset vector " + hex(img.reset_vector) + " points outside the loaded flash");

    read_functions(r, eh, img.functions);
    return img;
}

elf_image load_elf(const std::string& path, const chip_description& chip)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found)
        throw image_error(path + ": no such image");
    if (st.type() == fs::file_type::directory)
        throw image_error(path + ": is a directory, not an image");
    if (st.type() != fs::file_type::regular)
        throw image_error(path + ": not a regular file");
    // Contents fit the board's memory; the rest is headers, symbols and debug
    // sections. Anything far larger is refused before a byte is read.
    constexpr std::uint64_t headers_allowance = 8u << 20;
    const std::uint64_t most = std::uint64_t{chip.memory.flash_size} + chip.memory.sram_size + headers_allowance;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > most)
        throw image_error(path + ": " + std::to_string(size) + " bytes is larger than any image for this board (" +
                          std::to_string(chip.memory.flash_size / 1024) + " KiB flash, " +
                          std::to_string(chip.memory.sram_size / 1024) + " KiB RAM, up to " + std::to_string(most) +
                          " bytes with headers and symbols)");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw image_error(path + ": cannot open the image");
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw image_error(path + ": cannot read the image");
    return parse_elf(bytes, chip, path);
}

}  // namespace vboard
