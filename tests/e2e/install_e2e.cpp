// The install as a user makes it: `cmake --install` into a prefix of one's own, the programs run
// from there (and from wherever the tree is moved), the manual pages read by man.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run.h"
#include "velaro_headless.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kPrograms = {"velaro", "tirsen", "kobrel",
                                            "serie",  "dinero", "bralto"};

TEST(Install, PutsEverythingUnderThePrefixAndRunsWhereverTheTreeIs) {
    // Given a build installed into a prefix of its own
    const std::string root = qx::test::make_temp_dir();
    const std::string prefix = root + "/qx";
    const auto install = qx::test::run_program(
        QX_CMAKE, {.args = {"--install", QX_BUILD_DIR, "--prefix", prefix}, .timeout_s = 300});
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    // Then the programs, their driver files and their manual pages are there
    for (const auto& p : kPrograms) {
        EXPECT_TRUE(fs::is_regular_file(prefix + "/bin/" + p)) << p;
        EXPECT_TRUE(fs::is_regular_file(prefix + "/share/man/man1/" + p + ".1")) << p;
    }
    for (const char* file : {"SVGA256.BGI", "EGAVGA.BGI"})
        EXPECT_TRUE(fs::is_regular_file(prefix + "/share/qx/" + file)) << file;
    // and nothing was installed outside the prefix (which would need rights a user may not have)
    const auto installed =
        qx::test::read_lines(std::string(QX_BUILD_DIR) + "/install_manifest.txt");
    EXPECT_FALSE(installed.empty());
    for (const auto& file : installed)
        EXPECT_TRUE(file.starts_with(prefix + "/")) << file;

    // When the installed velaro runs from an empty folder, Then it finds its driver file
    SCOPED_TRACE("installed");
    qx::test::expect_velaro_runs(prefix + "/bin");

    // And the same once the whole tree is moved elsewhere
    SCOPED_TRACE("moved");
    const std::string moved = root + "/elsewhere/qx";
    fs::create_directories(root + "/elsewhere");
    fs::rename(prefix, moved);
    qx::test::expect_velaro_runs(moved + "/bin");
}

// Each program's manual page, as the build writes it and `cmake --install` installs it: man-db
// reads its name line and man renders it without a warning, and it tells of every setting the
// program's --help lists.
TEST(ManPages, EachProgramHasOneThatManReadsAndThatNamesItsSettings) {
    const std::string pages = std::string(QX_BUILD_DIR) + "/man/man1";
    for (const auto& p : kPrograms) {
        SCOPED_TRACE(p);
        const std::string page = pages + "/" + p + ".1";
        ASSERT_TRUE(fs::is_regular_file(page));
        const auto name = qx::test::run_program("/usr/bin/lexgrog", {.args = {page}});
        EXPECT_EQ(name.status, 0) << name.out << name.err;
        EXPECT_TRUE(name.out.starts_with(page + ": \"" + p + " - ")) << name.out;

        const auto shown = qx::test::run_program(
            "/usr/bin/man",
            {.args = {"--warnings", "-l", page},
             .env = {{"MANPAGER", "cat"}, {"MANWIDTH", "80"}, {"LANG", "C.UTF-8"}}});
        EXPECT_EQ(shown.status, 0) << shown.err;
        EXPECT_EQ(shown.err, "") << "warnings";
        for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS"})
            EXPECT_NE(shown.out.find(std::string("\n") + section + "\n"), std::string::npos)
                << section;
        EXPECT_NE(shown.out.find("qx " QX_VERSION), std::string::npos) << "the version";

        const auto help = qx::test::run_program(p, {.args = {"--help"}});
        for (const auto& line : qx::test::lines_of(help.out)) {
            if (!line.starts_with("  QX_")) continue;
            const std::string setting = line.substr(2, line.find(' ', 2) - 2);
            EXPECT_NE(shown.out.find("\n       " + setting + "\n"), std::string::npos)
                << setting << " is not in the manual page's ENVIRONMENT";
        }
    }
}

}  // namespace
