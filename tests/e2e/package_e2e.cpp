// The Debian package, made by cpack from this build as `tools/qx package` makes it from its own:
// what it holds and needs, the programs unpacked from it run as they do installed, and Debian's
// package checker finds no error in it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "velaro_headless.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kPrograms = {"velaro", "tirsen", "kobrel",
                                            "serie",  "dinero", "bralto"};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in >> std::ws, part, separator);)
        parts.push_back(part);
    return parts;
}

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// The words of a text, one space between each: the lines of a Debian copyright file's paragraphs
// are indented, and its blank lines are "." lines.
std::string words(const std::string& text) {
    std::istringstream in(text);
    std::string joined;
    for (std::string word; in >> word;)
        if (word != ".") joined += (joined.empty() ? "" : " ") + word;
    return joined;
}

// The package names a Depends field lists, without their versions.
std::vector<std::string> depended_on(const std::string& field) {
    std::vector<std::string> names;
    for (const auto& item : split(field, ','))
        names.push_back(item.substr(0, item.find(' ')));
    return names;
}

bool any_starts_with(const std::vector<std::string>& names, const std::string& prefix) {
    for (const auto& name : names)
        if (name.starts_with(prefix)) return true;
    return false;
}

TEST(Package, HoldsTheProgramsUnderUsrRunsUnpackedAndPassesTheChecker) {
#if QX_SANITIZED
    GTEST_SKIP() << "a package is made of a plain build, not a sanitizer build";
#endif
    if (std::string(QX_DPKG_DEB).empty() || std::string(QX_DPKG_SHLIBDEPS).empty())
        GTEST_SKIP()
            << "no package can be made here: dpkg-deb and dpkg-shlibdeps (dpkg-dev) needed";
    // Given the package cpack makes from this build, in a folder of its own
    const std::string dir = qx::test::make_temp_dir();
    const auto made = qx::test::run_program(
        QX_CPACK, {.args = {"--config", QX_BUILD_DIR "/CPackConfig.cmake", "-G", "DEB", "-B", dir},
                   .timeout_s = 600});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    std::string deb;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".deb") deb = entry.path();
    ASSERT_TRUE(deb.ends_with("/qx_" QX_VERSION "_" + std::string(QX_DEB_ARCH) + ".deb")) << deb;

    // Then the libraries the programs run on are its dependencies, as dpkg-shlibdeps found them
    const auto depends = qx::test::run_program(QX_DPKG_DEB, {.args = {"-f", deb, "Depends"}});
    ASSERT_EQ(depends.status, 0) << depends.err;
    const auto needed = depended_on(depends.out);
    for (const char* library : {"libc6", "libstdc++6", "libgif", "zlib1g"})
        EXPECT_TRUE(any_starts_with(needed, library)) << library << " in " << depends.out;
#if QX_HAVE_SDL
    EXPECT_TRUE(any_starts_with(needed, "libsdl2")) << depends.out;
#endif

    // When it is unpacked into a folder
    const std::string root = dir + "/unpacked";
    const auto unpacked = qx::test::run_program(QX_DPKG_DEB, {.args = {"-x", deb, root}});
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;

    // Then everything is under usr: the programs, their manual pages, the driver files and
    // Debian's copyright notice and changelog
    for (const auto& entry : fs::directory_iterator(root))
        EXPECT_EQ(entry.path().filename(), "usr");
    for (const auto& p : kPrograms) {
        SCOPED_TRACE(p);
        struct stat program {};
        ASSERT_EQ(stat((root + "/usr/bin/" + p).c_str(), &program), 0);
        EXPECT_EQ(program.st_mode & 07777, 0755u);
        EXPECT_TRUE(fs::is_regular_file(root + "/usr/share/man/man1/" + p + ".1.gz"));
    }
    for (const char* file : {"share/qx/SVGA256.BGI", "share/qx/EGAVGA.BGI",
                             "share/doc/qx/copyright", "share/doc/qx/changelog.gz"})
        EXPECT_TRUE(fs::is_regular_file(root + "/usr/" + file)) << file;
    // and the copyright file gives the tree's licence, word for word
    const std::string licence = words(qx::test::read_file(QX_SOURCE_DIR "/LICENSE"));
    const std::string copyright = words(qx::test::read_file(root + "/usr/share/doc/qx/copyright"));
    EXPECT_TRUE(has(copyright, "Files: * Copyright: the qx authors License: Expat")) << copyright;
    const std::string permission = licence.substr(licence.find("Permission is hereby"));
    EXPECT_TRUE(has(copyright, "License: Expat " + permission)) << copyright;

    // and the unpacked velaro, run headless from an empty folder, finds its driver file beside
    // itself (../share/qx): it starts graphics four times and ends at the key
    qx::test::expect_velaro_runs(root + "/usr/bin");

    // and man reads its compressed page without a warning
    const auto page = qx::test::run_program(
        "/usr/bin/man", {.args = {"--warnings", "-l", root + "/usr/share/man/man1/velaro.1.gz"},
                         .env = {{"MANPAGER", "cat"}, {"MANWIDTH", "80"}}});
    EXPECT_EQ(page.status, 0) << page.err;
    EXPECT_EQ(page.err, "");
    EXPECT_TRUE(has(page.out, "\nNAME\n       velaro - ")) << page.out;

    // and Debian's package checker finds no error in it
    if (std::string(QX_LINTIAN).empty()) GTEST_SKIP() << "lintian is not installed";
    const auto checked = qx::test::run_program(QX_LINTIAN, {.args = {deb}, .timeout_s = 600});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    for (const auto& line : split(checked.out, '\n'))
        EXPECT_FALSE(line.starts_with("E: ")) << line;
}

}  // namespace
