// --help and --version of every program, as a user types them: each answers on standard output
// with status 0 and starts nothing; anything else on the command line stays the program's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::vector<std::string> kAllSettings = {"QX_VIDEO", "QX_SPEED", "QX_CLOCK",   "QX_KEYS",
                                               "QX_TRACE", "QX_SHOT",  "QX_SHOT_AT", "QX_PIXELS",
                                               "QX_PORTS", "QX_COM2",  "QX_CHARSET"};

struct ProgramCase {
    const char* program;
    const char* usage;  // the first line of --help
    std::vector<std::string> settings;
};

const ProgramCase kPrograms[] = {
    {"velaro",
     "Usage: velaro",
     {"QX_VIDEO", "QX_SPEED", "QX_CLOCK", "QX_KEYS", "QX_TRACE", "QX_SHOT", "QX_SHOT_AT",
      "QX_PIXELS"}},
    {"tirsen",
     "Usage: tirsen",
     {"QX_VIDEO", "QX_CLOCK", "QX_KEYS", "QX_TRACE", "QX_SHOT", "QX_SHOT_AT"}},
    {"kobrel",
     "Usage: kobrel [SRC [DST]]",
     {"QX_PORTS", "QX_KEYS", "QX_CLOCK", "QX_TRACE", "QX_CHARSET"}},
    {"serie", "Usage: serie", {"QX_COM2", "QX_KEYS", "QX_CLOCK", "QX_TRACE", "QX_CHARSET"}},
    {"dinero", "Usage: dinero [--] PARTIDA", {"QX_CHARSET"}},
    {"bralto", "Usage: bralto [--] FICHERO", {"QX_CHARSET"}},
};

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// Run with a trace asked for, from an empty folder: a program that started its machine would
// write the trace, and a patcher that took the option for a file would say it cannot open it.
qx::test::RunResult run_with(const std::string& program, const std::vector<std::string>& args,
                             const std::string& dir) {
    return qx::test::run_program(
        program, {.args = args, .env = {{"QX_TRACE", dir + "/trace.txt"}}, .cwd = dir});
}

TEST(Options, HelpGivesTheUsageAndTheSettingsThatApplyAndStartsNothing) {
    for (const auto& c : kPrograms) {
        SCOPED_TRACE(c.program);
        const std::string dir = qx::test::make_temp_dir();
        const auto r = run_with(c.program, {"--help"}, dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.usage);
        EXPECT_TRUE(has(r.out, "\n       "s + c.program + " --help | --version\n")) << r.out;
        for (const std::string& setting : kAllSettings) {
            const bool applies =
                std::find(c.settings.begin(), c.settings.end(), setting) != c.settings.end();
            EXPECT_EQ(has(r.out, "\n  " + setting + " "), applies) << setting << "\n" << r.out;
        }
        EXPECT_TRUE(r.out.ends_with("man "s + c.program + "\n")) << r.out;
        EXPECT_FALSE(fs::exists(dir + "/trace.txt")) << "the machine was started";
        EXPECT_TRUE(fs::is_empty(dir)) << "nothing is written";
    }
}

TEST(Options, VersionIsTheProjectVersion) {
    for (const auto& c : kPrograms) {
        SCOPED_TRACE(c.program);
        const std::string dir = qx::test::make_temp_dir();
        const auto r = run_with(c.program, {"--version"}, dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.program + " (qx) "s + QX_VERSION + "\n");
        EXPECT_FALSE(fs::exists(dir + "/trace.txt"));
    }
}

// Only the two options written exactly so, as the first argument: kobrel reads anything else as
// a port number and refuses it; velaro takes no arguments and runs as ever.
TEST(Options, AnythingElseIsTheProgramsOwnArgument) {
    const struct {
        const char* program;
        std::vector<std::string> args;
        int status;
        std::string out_has;
    } cases[] = {
        {"kobrel", {"-h"}, 2, "---------------------"},
        {"kobrel", {"--HELP"}, 2, "---------------------"},
        {"kobrel", {"--hel"}, 2, "---------------------"},
        {"kobrel", {"378", "--help"}, 2, "---------------------"},
        {"velaro", {"-h"}, 0, ""},
        {"velaro", {"x", "--help"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " "s + c.args.back());
        const std::string dir = qx::test::make_temp_dir();
        const auto r = qx::test::run_program(c.program, {.args = c.args,
                                                         .env = {{"QX_TRACE", dir + "/trace.txt"},
                                                                 {"QX_PORTS", "sim"},
                                                                 {"QX_SPEED", "max"},
                                                                 {"QX_KEYS", "100:esc"}},
                                                         .cwd = qx::test::bin_dir()});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(has(r.out, c.out_has)) << r.out;
        EXPECT_FALSE(has(r.out, "Usage: " + std::string(c.program))) << r.out;
        EXPECT_TRUE(fs::exists(dir + "/trace.txt")) << "the program ran";
    }
}

// "--" ends the patchers' options: a saved game named --help is patched like any other, and
// "--" alone is no file at all.
TEST(Options, APatcherPatchesAFileNamedLikeAnOptionAfterDoubleDash) {
    const struct {
        const char* program;
        size_t offset;  // one byte the patch sets
        char value;
        std::string no_file_out_has;
    } cases[] = {
        {"dinero", 10642, 0x30, " debe especificar la partida a MODIFICAR!!! "},
        {"bralto", 20, 0x04, "Fichero (null) no existe..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string dir = qx::test::make_temp_dir();
        const std::string save(150000, '\x55');
        for (const char* name : {"--help", "--version", "--"})
            qx::test::write_file(dir + "/" + name, save);
        const qx::test::RunOptions in_dir{.env = {{"QX_CHARSET", "cp437"}}, .cwd = dir};

        // Asked for help, the file of that name is left alone
        auto options = in_dir;
        options.args = {"--help"};
        auto r = qx::test::run_program(c.program, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out.starts_with("Usage: ")) << r.out;
        EXPECT_TRUE(qx::test::read_file(dir + "/--help") == save);

        // After --, each name is a file name
        for (const char* name : {"--help", "--version", "--"}) {
            SCOPED_TRACE(name);
            options.args = {"--", name};
            r = qx::test::run_program(c.program, options);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_FALSE(has(r.out, "Usage: ")) << r.out;
            const std::string now = qx::test::read_file(dir + "/" + name);
            ASSERT_GT(now.size(), c.offset);
            EXPECT_EQ(now[c.offset], c.value);
        }

        // "--" alone names no file, as no argument does
        options.args = {"--"};
        r = qx::test::run_program(c.program, options);
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(has(r.out, c.no_file_out_has)) << r.out;
        fs::remove_all(dir);
    }
}

// The project's own script answers help without building or installing anything.
TEST(Options, TheSetUpScriptListsItsCommands) {
    for (const char* asked : {"help", "--help"}) {
        SCOPED_TRACE(asked);
        const auto r =
            qx::test::run_program("/bin/bash", {.args = {QX_SOURCE_DIR "/tools/qx", asked}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with("Usage: tools/qx [COMMAND]\n")) << r.out;
        for (const char* command : {"demo", "test", "bench", "build", "help"})
            EXPECT_TRUE(has(r.out, "\n  "s + command + " ")) << command << "\n" << r.out;
    }
    const auto unknown =
        qx::test::run_program("/bin/bash", {.args = {QX_SOURCE_DIR "/tools/qx", "frob"}});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(has(unknown.err, "help")) << unknown.err;
}

}  // namespace
