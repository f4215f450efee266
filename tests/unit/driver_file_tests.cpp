// Driver files: the parser on tiny hand-built files, the search order on temporary folders, and
// the driver files the build generates.
#include "platform/core/driver_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "unit/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using qx::DriverLoadError;

// A driver file described field by field, so that each broken case differs from the good one in
// exactly one way and still carries a correct checksum unless it breaks the checksum itself.
struct FileLayout {
    std::vector<uint8_t> magic{qx::kDriverMagic.begin(), qx::kDriverMagic.end()};
    int version = 1;
    std::string name = "TINY";
    struct Mode {
        int width = 2, height = 2, colors = 2;
        int palette_bytes = -1;  // -1: colors * 3
    };
    std::vector<Mode> modes{Mode{}};
    int mode_count = -1;              // -1: modes.size()
    std::vector<uint8_t> before_crc;  // bytes after the last mode, covered by the checksum
    bool break_crc = false;
};

void put16(std::vector<uint8_t>& out, int v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// Palette entry i of the fixture: distinct bytes, so a swapped channel or an offset shows.
qx::Rgb fixture_color(int i) {
    return {static_cast<uint8_t>(0x10 + i), static_cast<uint8_t>(0x80 + i),
            static_cast<uint8_t>(0xF0 + i)};
}

std::vector<uint8_t> build(const FileLayout& s) {
    std::vector<uint8_t> out = s.magic;
    put16(out, s.version);
    out.push_back(static_cast<uint8_t>(s.name.size()));
    out.insert(out.end(), s.name.begin(), s.name.end());
    put16(out, s.mode_count >= 0 ? s.mode_count : static_cast<int>(s.modes.size()));
    for (const FileLayout::Mode& m : s.modes) {
        put16(out, m.width);
        put16(out, m.height);
        put16(out, m.colors);
        const int bytes = m.palette_bytes >= 0 ? m.palette_bytes : m.colors * 3;
        for (int i = 0; i < bytes; ++i) {
            const qx::Rgb c = fixture_color(i / 3);
            out.push_back(i % 3 == 0 ? c.r : i % 3 == 1 ? c.g : c.b);
        }
    }
    out.insert(out.end(), s.before_crc.begin(), s.before_crc.end());
    uint32_t crc = qx::driver_file_crc32(out);
    if (s.break_crc) crc ^= 1;
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(crc >> shift));
    return out;
}

void write_bytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

TEST(DriverFileCrc, MatchesTheCommonCrc32) {
    const std::string text = "123456789";
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(qx::driver_file_crc32(bytes), 0xCBF43926u);
}

TEST(DriverFileParse, ReadsEveryFieldOfAGoodFile) {
    // Given a file of one 2 x 2 mode with 2 colours
    const std::vector<uint8_t> bytes = build(FileLayout{});
    // When it is parsed
    const qx::DriverLoadResult r = qx::parse_driver_file(bytes);
    // Then every field comes through
    ASSERT_EQ(r.error, DriverLoadError::None) << r.detail;
    EXPECT_EQ(r.driver.name, "TINY");
    ASSERT_EQ(r.driver.modes.size(), 1u);
    const qx::DriverMode& m = r.driver.modes[0];
    EXPECT_EQ(m.width, 2);
    EXPECT_EQ(m.height, 2);
    EXPECT_EQ(m.colors, 2);
    EXPECT_EQ(m.palette, (std::vector<qx::Rgb>{fixture_color(0), fixture_color(1)}));
}

TEST(DriverFileParse, ReadsSeveralModesInOrder) {
    FileLayout s;
    s.modes = {{640, 200, 16}, {4096, 1, 256}};
    const qx::DriverLoadResult r = qx::parse_driver_file(build(s));
    ASSERT_EQ(r.error, DriverLoadError::None) << r.detail;
    ASSERT_EQ(r.driver.modes.size(), 2u);
    EXPECT_EQ(r.driver.modes[0].height, 200);
    EXPECT_EQ(r.driver.modes[1].width, 4096);
    EXPECT_EQ(r.driver.modes[1].palette.size(), 256u);
    EXPECT_EQ(r.driver.modes[1].palette[255], fixture_color(255));
}

struct BrokenCase {
    const char* what;
    FileLayout layout;
    const char* detail;  // a word the reason must contain
};

std::vector<BrokenCase> broken_cases() {
    std::vector<BrokenCase> cases;
    const auto add = [&](const char* what, const char* detail, auto change) {
        FileLayout s;
        change(s);
        cases.push_back({what, s, detail});
    };
    add("bad magic", "signature", [](FileLayout& s) { s.magic[0] = 'X'; });
    add("bad version", "version", [](FileLayout& s) { s.version = 2; });
    add("version zero", "version", [](FileLayout& s) { s.version = 0; });
    add("mode count zero", "mode count", [](FileLayout& s) {
        s.modes.clear();
        s.mode_count = 0;
    });
    add("mode count 17", "mode count",
        [](FileLayout& s) { s.modes.assign(17, FileLayout::Mode{}); });
    add("mode count above the records", "truncated", [](FileLayout& s) { s.mode_count = 2; });
    add("palette short", "truncated", [](FileLayout& s) { s.modes[0].palette_bytes = 5; });
    add("trailing bytes", "trailing", [](FileLayout& s) { s.before_crc = {0}; });
    add("bad checksum", "checksum", [](FileLayout& s) { s.break_crc = true; });
    add("colour count 257", "colour count", [](FileLayout& s) { s.modes[0].colors = 257; });
    add("colour count 1", "colour count", [](FileLayout& s) { s.modes[0].colors = 1; });
    add("width 0", "size", [](FileLayout& s) { s.modes[0].width = 0; });
    add("height 4097", "size", [](FileLayout& s) { s.modes[0].height = 4097; });
    add("lower-case name", "name", [](FileLayout& s) { s.name = "Tiny"; });
    add("empty name", "name", [](FileLayout& s) { s.name = ""; });
    add("name of 9", "name", [](FileLayout& s) { s.name = "ABCDEFGHI"; });
    add("name with a slash", "name", [](FileLayout& s) { s.name = "A/B"; });
    return cases;
}

TEST(DriverFileParse, RejectsEachBrokenFieldForItsReason) {
    for (const BrokenCase& c : broken_cases()) {
        SCOPED_TRACE(c.what);
        const qx::DriverLoadResult r = qx::parse_driver_file(build(c.layout));
        EXPECT_EQ(r.error, DriverLoadError::Invalid);
        EXPECT_NE(r.detail.find(c.detail), std::string::npos) << r.detail;
    }
}

TEST(DriverFileParse, RejectsCutOrExtendedBytes) {
    const std::vector<uint8_t> good = build(FileLayout{});
    // Every shorter prefix, and the whole file with a byte after the checksum.
    for (size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(qx::parse_driver_file(std::span(good).first(n)).error, DriverLoadError::Invalid);
    }
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_EQ(qx::parse_driver_file(longer).error, DriverLoadError::Invalid);
}

// Four folders standing for the path argument, the current folder, the program's folder and the
// data folder; the test runs inside "cwd".
class DriverFileSearch : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qx-drvtest-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        for (const char* d : {"path", "cwd", "prog", "data"})
            fs::create_directory(root_ / d);
        old_cwd_ = fs::current_path();
        fs::current_path(root_ / "cwd");
    }
    void TearDown() override {
        fs::current_path(old_cwd_);
        fs::remove_all(root_);
    }

    // A good TINY.BGI in folder whose one mode is width pixels wide, to tell the folders apart.
    void put_good(const char* folder, int width) {
        FileLayout s;
        s.modes[0].width = width;
        write_bytes(root_ / folder / "TINY.BGI", build(s));
    }
    // The folders as initgraph searches them: the path it is given (when it is), the current
    // folder, the program's folder, the data folder.
    qx::DriverLoadResult load(const std::string& name = "TINY", bool with_path = true) {
        std::vector<std::string> folders;
        if (with_path) folders.push_back((root_ / "path").string());
        for (std::string folder :
             {std::string(), (root_ / "prog").string(), (root_ / "data").string()})
            folders.push_back(folder);
        return qx::load_driver_file(name, folders);
    }
    int loaded_width(const qx::DriverLoadResult& r) {
        return r.error == DriverLoadError::None ? r.driver.modes.at(0).width : -1;
    }

    fs::path root_;
    fs::path old_cwd_;
};

TEST_F(DriverFileSearch, TakesTheFirstFolderThatHasTheFile) {
    // Given the file in all four folders, each with its own width
    put_good("path", 1);
    put_good("cwd", 2);
    put_good("prog", 3);
    put_good("data", 4);
    // Then the path wins, and each removal hands the choice to the next folder
    EXPECT_EQ(loaded_width(load()), 1);
    EXPECT_EQ(loaded_width(load("TINY", false)), 2);
    fs::remove(root_ / "path" / "TINY.BGI");
    EXPECT_EQ(loaded_width(load()), 2);
    fs::remove(root_ / "cwd" / "TINY.BGI");
    EXPECT_EQ(loaded_width(load()), 3);
    fs::remove(root_ / "prog" / "TINY.BGI");
    const qx::DriverLoadResult r = load();
    EXPECT_EQ(loaded_width(r), 4);
    EXPECT_EQ(r.path, (root_ / "data" / "TINY.BGI").string());
}

TEST_F(DriverFileSearch, UpperCasesTheNameAndSkipsAPathThatDoesNotExist) {
    put_good("cwd", 2);
    const qx::DriverLoadResult r =
        qx::load_driver_file("Tiny", {(root_ / "nowhere").string(), "", (root_ / "prog").string()});
    EXPECT_EQ(loaded_width(r), 2);
}

TEST_F(DriverFileSearch, MissingEverywhereIsFileNotFound) {
    EXPECT_EQ(load().error, DriverLoadError::FileNotFound);
    // A name that could reach outside the folders is never looked up.
    put_good("cwd", 2);
    fs::create_directory(root_ / "cwd" / "SUB");
    fs::rename(root_ / "cwd" / "TINY.BGI", root_ / "cwd" / "SUB" / "TINY.BGI");
    EXPECT_EQ(load("SUB/TINY").error, DriverLoadError::FileNotFound);
}

TEST_F(DriverFileSearch, ABrokenFileStopsTheSearch) {
    // Given a broken file in the current folder and a good one in the program's folder
    FileLayout broken;
    broken.break_crc = true;
    write_bytes(root_ / "cwd" / "TINY.BGI", build(broken));
    put_good("prog", 3);
    // When it is loaded
    const qx::DriverLoadResult r = load();
    // Then the broken one is reported, not passed over
    EXPECT_EQ(r.error, DriverLoadError::Invalid);
    EXPECT_EQ(r.path, "TINY.BGI");  // the current folder's file
}

TEST_F(DriverFileSearch, AFileOfAnotherDriverIsInvalid) {
    FileLayout other;
    other.name = "OTHER";
    write_bytes(root_ / "cwd" / "TINY.BGI", build(other));
    EXPECT_EQ(load().error, DriverLoadError::Invalid);
}

TEST_F(DriverFileSearch, AnythingButARegularFileOfThatNameIsNotFoundAndNeverRead) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* detail;
    } cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "a folder, not a file"},
        // Opening a FIFO to read waits for a writer; reading it would wait for bytes.
        {"a FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0644); }, "a FIFO, not a file"},
        {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Given it in the current folder under the file's name, and a good file after it
        const fs::path there = root_ / "cwd" / "SVGA256.BGI";
        c.make(there);
        FileLayout later;
        later.name = "SVGA256";
        write_bytes(root_ / "prog" / "SVGA256.BGI", build(later));
        // When the driver is loaded
        const qx::DriverLoadResult r = load("SVGA256");
        // Then it is the file missing, with what was found in its place
        EXPECT_EQ(r.error, DriverLoadError::FileNotFound);
        EXPECT_EQ(r.path, "SVGA256.BGI");
        EXPECT_EQ(r.detail, c.detail);
        fs::remove(there);
    }
}

TEST_F(DriverFileSearch, AnUnreadableFileIsAReadError) {
    if (qx::test::ran_unprivileged()) return;  // root reads and writes anything
    put_good("cwd", 2);
    fs::permissions(root_ / "cwd" / "TINY.BGI", fs::perms::none);
    EXPECT_EQ(load().error, DriverLoadError::ReadError);
}

// The driver files the build writes beside the programs.
qx::DriverLoadResult load_built(const std::string& name) {
    return qx::load_driver_file(name, {QX_BIN_DIR});
}

TEST(BuiltDriverFiles, Svga256HasItsModeAndDefaultPalette) {
    const qx::DriverLoadResult r = load_built("Svga256");
    ASSERT_EQ(r.error, DriverLoadError::None) << r.path << ": " << r.detail;
    EXPECT_EQ(r.driver.name, "SVGA256");
    ASSERT_EQ(r.driver.modes.size(), 1u);
    const qx::DriverMode& m = r.driver.modes[0];
    EXPECT_EQ(m.width, 320);
    EXPECT_EQ(m.height, 200);
    ASSERT_EQ(m.colors, 256);
    const std::vector<qx::Rgb>& p = m.palette;
    // The standard colours
    EXPECT_EQ(p[0], (qx::Rgb{0x00, 0x00, 0x00}));
    EXPECT_EQ(p[1], (qx::Rgb{0x00, 0x00, 0xAA}));
    EXPECT_EQ(p[6], (qx::Rgb{0xAA, 0x55, 0x00}));
    EXPECT_EQ(p[7], (qx::Rgb{0xAA, 0xAA, 0xAA}));
    EXPECT_EQ(p[8], (qx::Rgb{0x55, 0x55, 0x55}));
    EXPECT_EQ(p[12], (qx::Rgb{0xFF, 0x55, 0x55}));
    EXPECT_EQ(p[15], (qx::Rgb{0xFF, 0xFF, 0xFF}));
    // The grey ramp: black to white, grey at every step, rising all the way
    EXPECT_EQ(p[16], (qx::Rgb{0, 0, 0}));
    EXPECT_EQ(p[31], (qx::Rgb{0xFF, 0xFF, 0xFF}));
    for (int i = 16; i < 32; ++i) {
        EXPECT_TRUE(p[i].r == p[i].g && p[i].g == p[i].b) << i;
        if (i > 16) {
            EXPECT_GT(p[i].r, p[i - 1].r) << i;
        }
    }
    // The first wheel (full brightness, high saturation) passes through the six pure hues
    EXPECT_EQ(p[32], (qx::Rgb{0x00, 0x00, 0xFF}));
    EXPECT_EQ(p[36], (qx::Rgb{0xFF, 0x00, 0xFF}));
    EXPECT_EQ(p[40], (qx::Rgb{0xFF, 0x00, 0x00}));
    EXPECT_EQ(p[44], (qx::Rgb{0xFF, 0xFF, 0x00}));
    EXPECT_EQ(p[48], (qx::Rgb{0x00, 0xFF, 0x00}));
    EXPECT_EQ(p[52], (qx::Rgb{0x00, 0xFF, 0xFF}));
    // Red rises from blue to magenta in even steps
    EXPECT_LT(p[32].r, p[33].r);
    EXPECT_LT(p[33].r, p[34].r);
    EXPECT_LT(p[34].r, p[35].r);
    // Each of the nine wheels starts at its blue: top in blue, its floor in red and green, the
    // floor rising with falling saturation and the top falling with brightness
    for (int b = 0; b < 3; ++b) {
        const int top = p[32 + 72 * b].b;
        int last_floor = -1;
        for (int s = 0; s < 3; ++s) {
            const qx::Rgb c = p[32 + 72 * b + 24 * s];
            EXPECT_EQ(c.r, c.g) << b << s;
            EXPECT_EQ(c.b, top) << b << s;
            EXPECT_GT(static_cast<int>(c.r), last_floor) << b << s;
            last_floor = c.r;
        }
        if (b > 0) {
            EXPECT_LT(top, p[32 + 72 * (b - 1)].b);
        }
    }
    EXPECT_EQ(p[104], (qx::Rgb{0x00, 0x00, 0x71}));  // dark blue: 6-bit 28
    // The last eight are black
    for (int i = 248; i < 256; ++i)
        EXPECT_EQ(p[i], (qx::Rgb{0, 0, 0})) << i;
}

// The 256-colour default palette level by level, in 6-bit DAC levels as the hardware took them.
TEST(BuiltDriverFiles, Svga256DefaultPaletteHasTheStandardLevels) {
    const qx::DriverLoadResult r = load_built("SVGA256");
    ASSERT_EQ(r.error, DriverLoadError::None) << r.path << ": " << r.detail;
    const std::vector<qx::Rgb>& p = r.driver.modes.at(0).palette;
    ASSERT_EQ(p.size(), 256u);
    const auto dac = [](int level) { return static_cast<uint8_t>((level << 2) | (level >> 4)); };
    const auto rgb = [&](int r6, int g6, int b6) { return qx::Rgb{dac(r6), dac(g6), dac(b6)}; };

    // Colours 16-31: the grey ramp
    const int greys[16] = {0, 5, 8, 11, 14, 17, 20, 24, 28, 32, 36, 40, 45, 50, 56, 63};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p[16 + i], rgb(greys[i], greys[i], greys[i])) << "colour " << 16 + i;

    // Colours 32-247: nine wheels of 24 hues, for each brightness for each saturation. Each wheel
    // walks blue -> magenta -> red -> yellow -> green -> cyan, one channel moving through the
    // wheel's five levels (its floor first, its top last) on each side of four steps.
    const int levels[9][5] = {
        {0, 16, 31, 47, 63}, {31, 39, 47, 55, 63}, {45, 49, 54, 58, 63},
        {0, 7, 14, 21, 28},  {14, 17, 21, 24, 28}, {20, 22, 24, 26, 28},
        {0, 4, 8, 12, 16},   {8, 10, 12, 14, 16},  {11, 12, 13, 15, 16},
    };
    for (int w = 0; w < 9; ++w) {
        const int* l = levels[w];
        const int lo = l[0], hi = l[4];
        for (int k = 0; k < 4; ++k) {
            const qx::Rgb expected[6] = {
                rgb(l[k], lo, hi),      // blue -> magenta: red rises
                rgb(hi, lo, l[4 - k]),  // magenta -> red: blue falls
                rgb(hi, l[k], lo),      // red -> yellow: green rises
                rgb(l[4 - k], hi, lo),  // yellow -> green: red falls
                rgb(lo, hi, l[k]),      // green -> cyan: blue rises
                rgb(lo, l[4 - k], hi),  // cyan -> blue: green falls
            };
            for (int side = 0; side < 6; ++side) {
                const int colour = 32 + 24 * w + 4 * side + k;
                EXPECT_EQ(p[colour], expected[side]) << "colour " << colour;
            }
        }
    }
    // A few entries written out, as a person would look them up
    EXPECT_EQ(p[33], (qx::Rgb{0x41, 0x00, 0xFF}));   // 16, 0, 63
    EXPECT_EQ(p[56], (qx::Rgb{0x7D, 0x7D, 0xFF}));   // 31, 31, 63
    EXPECT_EQ(p[105], (qx::Rgb{0x1C, 0x00, 0x71}));  // 7, 0, 28
    EXPECT_EQ(p[247], (qx::Rgb{0x2C, 0x30, 0x41}));  // 11, 12, 16
}

TEST(BuiltDriverFiles, EgavgaHasThreeModesWithTheStandardColours) {
    const qx::DriverLoadResult r = load_built("EGAVGA");
    ASSERT_EQ(r.error, DriverLoadError::None) << r.path << ": " << r.detail;
    ASSERT_EQ(r.driver.modes.size(), 3u);
    const int heights[] = {200, 350, 480};
    const qx::DriverLoadResult svga = load_built("SVGA256");
    ASSERT_EQ(svga.error, DriverLoadError::None);
    const std::vector<qx::Rgb> standard(svga.driver.modes[0].palette.begin(),
                                        svga.driver.modes[0].palette.begin() + 16);
    for (int i = 0; i < 3; ++i) {
        const qx::DriverMode& m = r.driver.modes[static_cast<size_t>(i)];
        EXPECT_EQ(m.width, 640) << i;
        EXPECT_EQ(m.height, heights[i]) << i;
        EXPECT_EQ(m.colors, 16) << i;
        EXPECT_EQ(m.palette, standard) << i;
    }
}

}  // namespace
