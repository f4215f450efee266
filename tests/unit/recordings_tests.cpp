// The run's recordings: the hotkey's files are numbered on after the highest one in the folder, so
// that they never replace one made before and count up in the order they were made.
#include "platform/runtime/recordings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const std::string& path) {
    std::ostringstream ss;
    ss << std::ifstream(path, std::ios::binary).rdbuf();
    return ss.str();
}

TEST(Recordings, TheHotkeysRecordingsNumberOnAfterTheHighestThere) {
    // Given a folder with an earlier run's recordings 1 and 3 (2 was removed), another
    // program's 7, and a name that is no recording's
    std::string dir = (fs::temp_directory_path() / "qx-rec-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(dir.data()));
    for (const char* name : {"velaro-0001.gif", "velaro-0003.gif", "tirsen-0007.gif",
                             "velaro-0009.png", "velaro-5.gif"})
        std::ofstream(dir + "/" + name) << name;
    qx::Recordings recordings;
    std::vector<std::string> told;
    recordings.start(qx::Settings{}, [&](const std::string& line) { told.push_back(line); });
    // When two recordings are started and stopped
    std::vector<std::string> files;
    for (int i = 0; i < 2; ++i) {
        bool started = false;
        files.push_back(recordings.toggle(dir, "velaro", i * 1'000'000'000LL, started));
        EXPECT_TRUE(started);
        qx::VideoState frame;
        recordings.add_frame(frame, i * 1'000'000'000LL);
        recordings.toggle(dir, "velaro", i * 1'000'000'000LL + 100'000'000, started);
        EXPECT_FALSE(started);
    }
    // Then they are 4 and 5, and every file that was there is as it was
    EXPECT_EQ(files,
              (std::vector<std::string>{dir + "/velaro-0004.gif", dir + "/velaro-0005.gif"}));
    EXPECT_TRUE(told.empty());
    for (const char* name : {"velaro-0001.gif", "velaro-0003.gif", "tirsen-0007.gif",
                             "velaro-0009.png", "velaro-5.gif"})
        EXPECT_EQ(read_all(dir + "/" + name), name);
    EXPECT_FALSE(fs::exists(dir + "/velaro-0002.gif"));
    fs::remove_all(dir);
}

}  // namespace
