#include "platform/output/screenshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Screenshot : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qx-shot-XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

TEST_F(Screenshot, TextModeWritesTheRawScreenAndAPicture) {
    qx::VideoState video;
    video.text.write(0, 'Q');
    video.text.write(1, 0x4E);
    std::string error;
    const std::string file = qx::write_screenshot(video, dir_, "prog", 7, error);
    ASSERT_EQ(file, dir_ + "/prog-0007.scr") << error;
    const std::string bytes = read_all(file);
    ASSERT_EQ(bytes.size(), 4000u);
    EXPECT_EQ(bytes[0], 'Q');
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0x4E);
    EXPECT_TRUE(fs::exists(dir_ + "/prog-0007.png"));
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().extension() == ".tmp", false) << entry.path();
}

// In a shared folder someone may plant a link where a temporary file would go: the screenshot
// never writes through it.
TEST_F(Screenshot, NeverWritesThroughAPlantedLink) {
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "keep me";
    const std::string planted[] = {"prog-0001.scr.tmp",
                                   ".prog-0001.scr." + std::to_string(getpid()) + ".tmp"};
    for (const std::string& name : planted)
        fs::create_symlink(victim, dir_ + "/" + name);
    qx::VideoState video;
    std::string error;
    qx::write_screenshot(video, dir_, "prog", 1, error);
    EXPECT_EQ(read_all(victim), "keep me");
}

}  // namespace
