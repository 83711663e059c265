// The image loader: what it puts into flash, and the images it refuses.
#include "emulated_rig.h"

#include "vboard/cpu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace vboard::test {
namespace {

const chip_description& f302() { return *find_chip("stm32f302r8"); }

// A well-formed image: vector table and code in flash, .data placed in RAM
// with its initial values in flash, .bss in RAM.
elf_layout good_image()
{
    static const std::uint16_t code[] = {0xe7fe};  // b .
    elf_layout s = program_image(code, code_base, {}, {{"main", code_base, 2}, {"helper", code_base + 8, 16}});
    s.segments.push_back({0x20000000, 0x08000400, {1, 2, 3, 4}, 8});   // .data: 4 bytes initialised, 4 more zeroed
    s.segments.push_back({0x20000100, 0x20000100, {}, 0x100});        // .bss
    return s;
}

TEST(loader, puts_contents_at_their_load_address_and_leaves_the_rest_erased)
{
    const auto img = parse_elf(build_elf(good_image()), f302(), "good");
    ASSERT_EQ(img.flash.size(), f302().memory.flash_size);
    EXPECT_EQ(img.initial_sp, initial_sp);
    EXPECT_EQ(img.reset_vector, code_base | 1u);
    EXPECT_EQ(img.flash[0x100], 0xfe);
    EXPECT_EQ(img.flash[0x101], 0xe7);
    EXPECT_EQ(img.flash[0x102], 0xff) << "unwritten flash reads erased";
    EXPECT_EQ(img.flash[0x400], 1);  // .data's initial values, where the start-up code copies them from
    EXPECT_EQ(img.flash[0x403], 4);
    EXPECT_EQ(img.flash[0x404], 0xff);
    EXPECT_EQ(img.describe(code_base + 1), "0x08000100 (main+0x0)");
    EXPECT_EQ(img.describe(code_base + 0xc), "0x0800010c (helper+0x4)");
    EXPECT_EQ(img.describe(code_base + 4), "0x08000104");
}

void set16(std::vector<std::uint8_t>& b, std::size_t off, std::uint16_t v) { std::memcpy(b.data() + off, &v, 2); }
void set32(std::vector<std::uint8_t>& b, std::size_t off, std::uint32_t v) { std::memcpy(b.data() + off, &v, 4); }
constexpr std::size_t ph0 = sizeof(Elf32_Ehdr);  // the first program header

struct rejection {
    const char* name;
    std::function<std::vector<std::uint8_t>()> bytes;
    const char* reason;
};

std::vector<std::uint8_t> layout_bytes(std::function<void(elf_layout&)> change)
{
    elf_layout s = good_image();
    change(s);
    return build_elf(s);
}
std::vector<std::uint8_t> patched(std::function<void(std::vector<std::uint8_t>&)> change)
{
    auto b = build_elf(good_image());
    change(b);
    return b;
}
std::vector<std::uint8_t> vector_words(std::uint32_t sp, std::uint32_t reset)
{
    return layout_bytes([=](elf_layout& s) {
        std::memcpy(s.segments[0].bytes.data(), &sp, 4);
        std::memcpy(s.segments[0].bytes.data() + 4, &reset, 4);
    });
}

const rejection rejections[] = {
    {"empty", [] { return std::vector<std::uint8_t>{}; }, "truncated: 0 bytes, not an ELF file"},
    {"text_file", [] { return std::vector<std::uint8_t>(100, 'x'); }, "not an ELF file"},
    {"header_cut_short", [] { auto b = build_elf(good_image()); b.resize(30); return b; }, "truncated: the file (30 bytes) ends inside the ELF header (52 bytes at offset 0)"},
    {"program_headers_cut_short", [] { auto b = build_elf(good_image()); b.resize(ph0 + 40); return b; },
     "ends inside the program header table (96 bytes at offset 52)"},
    {"contents_cut_short", [] { auto b = build_elf(good_image()); b.resize(ph0 + 3 * 32 + 100); return b; },
     "ends inside the contents of a segment"},
    {"elf64", [] { return layout_bytes([](elf_layout& s) { s.elf_class = ELFCLASS64; }); }, "a 64-bit ELF file"},
    {"big_endian", [] { return layout_bytes([](elf_layout& s) { s.data = ELFDATA2MSB; }); }, "a big-endian ELF file"},
    {"x86_64", [] { return layout_bytes([](elf_layout& s) { s.machine = EM_X86_64; }); }, "built for x86-64, not ARM"},
    {"unknown_machine", [] { return layout_bytes([](elf_layout& s) { s.machine = 4242; }); },
     "built for machine 4242, not ARM"},
    {"object_file", [] { return layout_bytes([](elf_layout& s) { s.type = ET_REL; }); }, "an object file"},
    {"no_segments", [] { return layout_bytes([](elf_layout& s) { s.segments.clear(); }); }, "no program headers"},
    {"odd_program_header_size", [] { return patched([](auto& b) { set16(b, offsetof(Elf32_Ehdr, e_phentsize), 56); }); },
     "malformed: program header entries of 56 bytes"},
    {"more_file_than_memory", [] { return patched([](auto& b) { set32(b, ph0 + offsetof(Elf32_Phdr, p_memsz), 4); }); },
     "malformed: segment 0 at 0x08000000 holds more file bytes than memory"},
    {"segment_past_flash",
     [] { return layout_bytes([](elf_layout& s) { s.segments.push_back({0x08010000, 0x08010000, {1, 2}}); }); },
     "segment 3 at 0x08010000 (2 bytes) lies outside the flash and RAM of stm32f302r8"},
    {"bss_past_ram", [] { return layout_bytes([](elf_layout& s) { s.segments[2].memsz = 0x4000; }); },
     "segment 2 at 0x20000100 (16384 bytes) lies outside the flash and RAM"},
    {"contents_only_in_ram", [] { return layout_bytes([](elf_layout& s) { s.segments[1].paddr = 0x20000000; }); },
     "has contents to load at 0x20000000, outside flash"},
    {"overlapping_segments",
     [] { return layout_bytes([](elf_layout& s) { s.segments.push_back({0x20000200, 0x08000402, {9, 9}}); }); },
     "malformed: segments overlap at 0x08000402"},
    {"entry_outside_flash", [] { return layout_bytes([](elf_layout& s) { s.entry = 0x20000001; }); },
     "entry point 0x20000001 lies outside flash"},
    {"no_vector_table",
     [] {
         return layout_bytes([](elf_layout& s) {
             s.segments[0].bytes.erase(s.segments[0].bytes.begin(), s.segments[0].bytes.begin() + 0x100);
             s.segments[0].vaddr = s.segments[0].paddr = code_base;
         });
     },
     "no vector table at the start of flash (0x08000000)"},
    {"stack_outside_ram", [] { return vector_words(0x30000000, code_base | 1); },
     "initial stack pointer 0x30000000 is not a word inside RAM"},
    {"reset_vector_arm_state", [] { return vector_words(initial_sp, code_base); },
     "reset vector 0x08000100 is not a Thumb address"},
    {"reset_vector_into_erased_flash", [] { return vector_words(initial_sp, 0x08008001); },
     "reset vector 0x08008001 points outside the loaded flash"},
    {"symbol_table_links_nowhere",
     [] {
         return patched([](auto& b) {
             Elf32_Ehdr eh;
             std::memcpy(&eh, b.data(), sizeof eh);
             set32(b, eh.e_shoff + sizeof(Elf32_Shdr) + offsetof(Elf32_Shdr, sh_link), 99);
         });
     },
     "malformed: symbol table names string table 99 of 4 sections"},
    {"symbol_name_past_strings",
     [] {
         return patched([](auto& b) {
             Elf32_Ehdr eh;
             Elf32_Shdr sym;
             std::memcpy(&eh, b.data(), sizeof eh);
             std::memcpy(&sym, b.data() + eh.e_shoff + sizeof(Elf32_Shdr), sizeof sym);
             set32(b, sym.sh_offset + sizeof(Elf32_Sym) + offsetof(Elf32_Sym, st_name), 5000);
         });
     },
     "malformed: a symbol name lies outside the string table"},
};

class loader_rejects : public ::testing::TestWithParam<rejection> {};

TEST_P(loader_rejects, with_a_one_line_reason_after_the_image_name)
{
    const rejection& c = GetParam();
    try {
        parse_elf(c.bytes(), f302(), "img.elf");
        FAIL() << "accepted";
    } catch (const image_error& e) {
        const std::string m = e.what();
        EXPECT_EQ(m.rfind("img.elf: ", 0), 0u) << m;
        EXPECT_NE(m.find(c.reason), std::string::npos) << m;
        EXPECT_EQ(m.find('\n'), std::string::npos) << m;
    }
}

INSTANTIATE_TEST_SUITE_P(images, loader_rejects, ::testing::ValuesIn(rejections),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(loader, refuses_what_is_not_an_image_file_before_reading_it)
{
    const auto dir = std::filesystem::temp_directory_path() / "vboard-loader-files";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "folder.elf");
    const auto huge = dir / "huge.elf";
    std::ofstream(huge).put('\x7f');
    // sparse: one byte past what the board could hold with any headers
    std::filesystem::resize_file(huge, std::uint64_t{f302().memory.flash_size} + f302().memory.sram_size + (8u << 20) + 1);
    const struct {
        std::string path;
        std::string says;
    } cases[] = {
        {(dir / "missing.elf").string(), ": no such image"},
        {(dir / "folder.elf").string(), ": is a directory, not an image"},
        {"/dev/zero", ": not a regular file"},
        {huge.string(), " bytes is larger than any image for this board (64 KiB flash, 16 KiB RAM"},
    };
    for (const auto& c : cases) {
        try {
            load_elf(c.path, f302());
            ADD_FAILURE() << c.path << " accepted";
        } catch (const image_error& e) {
            const std::string m = e.what();
            EXPECT_EQ(m.rfind(c.path + ":", 0), 0u) << m;
            EXPECT_NE(m.find(c.says), std::string::npos) << m;
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(loader, refuses_through_make_emulated_with_the_path)
{
    const auto path = std::filesystem::temp_directory_path() / "vboard-truncated-image.elf";
    {
        auto b = build_elf(good_image());
        b.resize(70);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), 70);
    }
    board b("stm32f302r8", {});
    try {
        make_emulated(b, path.string());
        FAIL();
    } catch (const image_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind(path.string() + ": truncated", 0), 0u) << e.what();
    }
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace vboard::test
