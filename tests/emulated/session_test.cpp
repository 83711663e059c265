// Which image a session runs: the ARM image of a program when it is built,
// the host build on request, any image with its board.
#include "emulated_rig.h"

#include "vboard/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace vboard::test {
namespace {

namespace fs = std::filesystem;

// An image directory holding level-probe.elf (an idle loop) and a level-probe.so that is no host build.
struct image_dir {
    fs::path dir = fs::temp_directory_path() / ("vboard-session-test-" + std::to_string(::getpid()));
    image_dir()
    {
        fs::create_directories(dir);
        static const std::uint16_t code[] = {0xe7fe};  // b .
        const auto elf = build_elf(program_image(code, code_base));
        std::ofstream(dir / "level-probe.elf", std::ios::binary)
            .write(reinterpret_cast<const char*>(elf.data()), static_cast<std::streamsize>(elf.size()));
        std::ofstream(dir / "level-probe.so") << "not a shared object";
    }
    ~image_dir() { fs::remove_all(dir); }
};

TEST(session_images, a_program_runs_its_arm_image_when_it_is_built)
{
    image_dir d;
    session_config c;
    c.program = "level-probe";
    c.image_dirs = {d.dir.string()};
    session s(c);
    EXPECT_EQ(s.cpu().kind(), "emulated");
    EXPECT_EQ(s.image_path(), (d.dir / "level-probe.elf").string());
    s.run_for(ms(5));
    EXPECT_GE(s.the_board().now(), ms(5));
}

TEST(session_images, native_asks_for_the_host_build_even_with_an_arm_image_there)
{
    image_dir d;
    session_config c;
    c.program = "level-probe";
    c.frontend = frontend_choice::native;
    c.image_dirs = {d.dir.string()};
    try {
        session s(c);
        FAIL() << "a text file loaded as a host build";
    } catch (const image_error& e) {
        EXPECT_NE(std::string(e.what()).find("level-probe.so"), std::string::npos) << e.what();
    }
}

TEST(session_images, an_image_alone_runs_on_the_board_named)
{
    image_dir d;
    session_config c;
    c.elf = (d.dir / "level-probe.elf").string();
    c.board = "stm32f302r8";
    session s(c);
    EXPECT_EQ(s.cpu().kind(), "emulated");
    EXPECT_EQ(s.program(), nullptr);
    s.run_for(ms(1));
}

}  // namespace
}  // namespace vboard::test
