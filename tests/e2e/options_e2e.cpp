// --help and --version of every program, as a user types them: each answers on standard output
// with status 0 and starts nothing; anything else on the command line stays the program's own.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/settings.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

struct ProgramCase {
    const char* program;
    const char* usage;  // the first line of --help
};

const ProgramCase kPrograms[] = {
    {"velaro", "Usage: velaro"},
    {"tirsen", "Usage: tirsen"},
    {"kobrel", "Usage: kobrel [SRC [DST]]"},
    {"serie", "Usage: serie"},
    {"dinero", "Usage: dinero [--] PARTIDA"},
    {"bralto", "Usage: bralto [--] FICHERO"},
};

// The settings the table of settings says program reads, in the table's order.
std::vector<std::string> table_settings(const std::string& program) {
    std::vector<std::string> names;
    for (const qx::SettingSpec& setting : qx::setting_specs())
        if (qx::setting_read_by(setting, program)) names.push_back(setting.name);
    return names;
}

bool has(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// The settings a --help lists, in its order: each line that starts with a name, indented by two.
std::vector<std::string> help_settings(const std::string& help) {
    std::vector<std::string> names;
    for (const auto& line : qx::test::lines_of(help))
        if (line.starts_with("  QX_")) names.push_back(line.substr(2, line.find(' ', 2) - 2));
    return names;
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
        EXPECT_EQ(help_settings(r.out), table_settings(c.program)) << r.out;
        // each with its help in one column (a name too long for it on a line of its own)
        for (const auto& line : qx::test::lines_of(r.out)) {
            if (!line.starts_with("  QX_")) continue;
            const std::string name = line.substr(2, line.find(' ', 2) - 2);
            if (name.size() > 11)
                EXPECT_EQ(line, "  " + name);
            else
                EXPECT_TRUE(line.size() > 14 && line[13] == ' ' && line[14] != ' ') << line;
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

// Text that never reaches standard output is a failure: with it sent into a full disk, each
// program says so in one line on standard error and ends with a failure status (bralto's own
// 255); kobrel's dialogue too, and a failure of its own keeps its status.
TEST(Options, OutputLostToAFullDiskIsReportedAndFails) {
    const std::string lost = ": could not write to standard output: No space left on device\n";
    struct LostCase {
        std::string program;
        std::vector<std::string> args;
        int status;
        std::string err;  // all of standard error
    };
    std::vector<LostCase> cases;
    for (const auto& c : kPrograms)
        for (const char* option : {"--help", "--version"})
            cases.push_back(
                {c.program, {option}, c.program == "bralto"s ? 255 : 1, c.program + lost});
    cases.push_back({"kobrel", {}, 1, "kobrel" + lost});              // the banner alone
    cases.push_back({"kobrel", {"378"}, 1, "kobrel" + lost});         // the toggling
    cases.push_back({"kobrel", {"378", "379"}, 1, "kobrel" + lost});  // send and receive
    cases.push_back({"kobrel",
                     {"37g"},
                     2,
                     "kobrel: '37g' is not a port number (hexadecimal 0 to FFFF, optionally after "
                     "0x)\nkobrel" +
                         lost});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + (c.args.empty() ? "" : c.args.front()));
        std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full",
                                         qx::test::bin_dir() + "/" + c.program};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = qx::test::run_program(
            "/bin/sh",
            {.args = args, .env = {{"QX_PORTS", "sim"}, {"QX_KEYS", "100:a,200:b,300:esc"}}});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

// The names of the settings in one section of a manual page's source: the tags of its .TP
// paragraphs that are settings.
std::vector<std::string> man_settings(const std::string& page) {
    std::vector<std::string> names;
    bool in_section = false;
    bool tag_next = false;
    for (const auto& line : qx::test::lines_of(page)) {
        if (line.starts_with(".SH ")) in_section = line == ".SH ENVIRONMENT";
        if (!in_section) continue;
        if (tag_next && line.starts_with(".B QX_")) names.push_back(line.substr(3));
        tag_next = line == ".TP";
    }
    return names;
}

// The rows of docs/settings.md's table of settings: "| `QX_NAME` | values | default | read by |".
std::vector<std::string> settings_page_rows() {
    std::vector<std::string> rows;
    for (const auto& line :
         qx::test::lines_of(qx::test::read_file(QX_SOURCE_DIR "/docs/settings.md")))
        if (line.starts_with("| `QX_")) rows.push_back(line);
    return rows;
}

// A user who reads --help, the manual page or the settings page learns of the same settings: the
// table of settings' own.
TEST(Options, HelpTheManualPageAndTheSettingsPageNameTheSettingsOfTheTable) {
    std::set<std::string> programs;
    for (const auto& c : kPrograms) {
        SCOPED_TRACE(c.program);
        programs.insert(c.program);
        std::vector<std::string> help =
            help_settings(qx::test::run_program(c.program, {.args = {"--help"}}).out);
        std::vector<std::string> man = man_settings(
            qx::test::read_file(std::string(QX_BUILD_DIR) + "/man/man1/" + c.program + ".1"));
        std::vector<std::string> table = table_settings(c.program);
        EXPECT_FALSE(table.empty());
        EXPECT_EQ(help, table) << "--help against the table";
        std::sort(man.begin(), man.end());
        std::sort(table.begin(), table.end());
        EXPECT_EQ(man, table) << "the manual page's ENVIRONMENT against the table";
    }
    // The settings page has the table's rows, in its order, and no others.
    const std::vector<std::string> rows = settings_page_rows();
    const auto settings = qx::setting_specs();
    EXPECT_EQ(rows.size(), settings.size()) << "rows in docs/settings.md";
    for (size_t i = 0; i < settings.size(); ++i) {
        const qx::SettingSpec& setting = settings[i];
        const std::string row = "| `"s + setting.name + "` | " + setting.values + " | " +
                                setting.default_value + " | " + setting.readers + " |";
        EXPECT_EQ(i < rows.size() ? rows[i] : "", row) << "row " << i + 1 << " of docs/settings.md";
        // and each reader is one of the programs
        std::istringstream readers(setting.readers);
        for (std::string reader; std::getline(readers >> std::ws, reader, ',');)
            EXPECT_TRUE(programs.contains(reader)) << setting.name << " read by " << reader;
    }
}

// The table's readers of QX_RECORD are the programs that record a run when asked: each of them
// writes the GIF, and no other program makes the file.
TEST(Options, TheProgramsTheTableSaysRecordARunAreTheOnesThatDo) {
    const qx::SettingSpec* record = nullptr;
    for (const qx::SettingSpec& setting : qx::setting_specs())
        if (setting.name == "QX_RECORD"s) record = &setting;
    ASSERT_NE(record, nullptr);
    // serie's second serial port: a pseudo-terminal of its own
    const int pty = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(pty, 0);
    ASSERT_EQ(grantpt(pty), 0);
    ASSERT_EQ(unlockpt(pty), 0);
    const std::string device = ptsname(pty);
    for (const auto& c : kPrograms) {
        SCOPED_TRACE(c.program);
        const std::string dir = qx::test::make_temp_dir();
        const auto r = qx::test::run_program(c.program, {.env = {{"QX_RECORD", dir + "/run.gif"},
                                                                 {"QX_KEYS", "100:esc"},
                                                                 {"QX_PORTS", "sim"},
                                                                 {"QX_COM2", device}},
                                                         .cwd = dir});
        if (qx::setting_read_by(*record, c.program)) {
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(qx::test::read_file(dir + "/run.gif").starts_with("GIF89a"));
        } else {
            EXPECT_FALSE(fs::exists(dir + "/run.gif")) << "a program that reads no QX_RECORD";
        }
        fs::remove_all(dir);
    }
    close(pty);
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
        for (const char* command : {"demo", "test", "bench", "build", "package", "help"})
            EXPECT_TRUE(has(r.out, "\n  "s + command + " ")) << command << "\n" << r.out;
    }
    const auto unknown =
        qx::test::run_program("/bin/bash", {.args = {QX_SOURCE_DIR "/tools/qx", "frob"}});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(has(unknown.err, "help")) << unknown.err;
}

}  // namespace
