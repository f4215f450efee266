// dinero and bralto run on real files in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run.h"

namespace {

namespace fs = std::filesystem;
using qx::test::process_state;
using qx::test::RunOptions;
using qx::test::RunResult;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// dinero's texts, in code page 437 (0xF9 is the ∙).
const std::string kDots = repeat("\xF9", 20);
const std::string kHeading = " " + kDots + " D I N E R O " + kDots + " \n " + "\n " +
                             " A que jode cuando te quedas sin dinero, eh! \n " +
                             " pues ahora ese problema se va a acabar... \n " + "\n " +
                             "NOTA: Solo valido para la civiliz. de los GRIEGOS: ( la mia!!! )\n ";
const std::string kUsage = " debe especificar la partida a MODIFICAR!!! \n ";
const std::string kOpenFailure =
    " No se pudo abrir el fichero, sigue racaneando pasta por hay... \n";

std::string bralto_message(const std::string& name) {
    return "Fichero " + name + " no existe...\n\n";
}

struct Patch {
    size_t offset = 0;
    char value = 0;
};
const std::vector<Patch> kDineroPatch = {{10642, 0x30}, {10643, 0x75}};
const std::vector<Patch> kBraltoPatch = {{20, 4}, {5373, 0}, {6769, 0}, {148161, 0}};

// The file as it should be after the patches: a shorter file grows, zero-filled, to the last one.
std::string patched(std::string bytes, const std::vector<Patch>& patches) {
    for (const auto& p : patches) {
        if (bytes.size() <= p.offset) bytes.resize(p.offset + 1, '\0');
        bytes[p.offset] = p.value;
    }
    return bytes;
}

// The file at path holds exactly the bytes expected: its length first, then the bytes (compared
// whole, so that a failure does not print a whole save); what names the file in a failure.
void expect_file_holds(const std::string& path, const std::string& expected,
                       const std::string& what = "the file") {
    const std::string now = qx::test::read_file(path);
    ASSERT_EQ(now.size(), expected.size()) << what;
    EXPECT_TRUE(now == expected) << what << " differs from the expected bytes";
}

// Bytes that differ from every patch value at every patch offset, so each patch shows.
std::string sample_save(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<char>(state >> 24);
    }
    for (const auto* patches : {&kDineroPatch, &kBraltoPatch})
        for (const auto& p : *patches)
            if (p.offset < size) bytes[p.offset] = static_cast<char>(~p.value);
    return bytes;
}

const std::string kLong = sample_save(150000);  // longer than both patches reach
const std::string kShort = sample_save(100);

struct PatcherCase {
    std::string name;
    std::string program;
    std::function<void(const std::string& dir)> given;  // files in the folder
    std::vector<std::string> args;                      // run from inside the folder
    std::string out;
    int status = 0;
    std::string err_has;  // empty: nothing on standard error
    // Then each named file holds these bytes; nullopt: it does not exist.
    std::map<std::string, std::optional<std::string>> files;
    long long file_size_limit = -1;
    int runs = 1;
};

// Names a case in test output in place of its bytes.
void PrintTo(const PatcherCase& c, std::ostream* os) {
    *os << c.program << " " << c.name;
}

void write_files(const std::string& dir, const std::map<std::string, std::string>& files) {
    for (const auto& [name, bytes] : files)
        qx::test::write_file(dir + "/" + name, bytes);
}

auto with_files(std::map<std::string, std::string> files) {
    return [files](const std::string& dir) { write_files(dir, files); };
}

std::vector<PatcherCase> dinero_cases() {
    const std::string fail = kHeading + kOpenFailure;
    return {
        {"NoArgument", "dinero", with_files({}), {}, kHeading + kUsage, 1, "", {}},
        {"TwoArguments",
         "dinero",
         with_files({{"a.sve", kLong}, {"b.sve", kLong}}),
         {"a.sve", "b.sve"},
         kHeading + kUsage,
         1,
         "",
         {{"a.sve", kLong}, {"b.sve", kLong}}},
        {"MissingName",
         "dinero",
         with_files({}),
         {"nada.sve"},
         fail,
         1,
         "dinero: no se pudo abrir 'nada.sve': No such file or directory",
         {{"nada.sve", {}}}},
        {"Directory",
         "dinero",
         [](const std::string& d) { fs::create_directory(d + "/dir.sve"); },
         {"dir.sve"},
         fail,
         1,
         "no es un fichero regular",
         {}},
        {"Fifo",
         "dinero",
         [](const std::string& d) { mkfifo((d + "/fifo.sve").c_str(), 0644); },
         {"fifo.sve"},
         fail,
         1,
         "no es un fichero regular",
         {}},
        {"Device",
         "dinero",
         with_files({}),
         {"/dev/null"},
         fail,
         1,
         "no es un fichero regular",
         {}},
        {"LongFile",
         "dinero",
         with_files({{"p.sve", kLong}}),
         {"p.sve"},
         kHeading,
         0,
         "",
         {{"p.sve", patched(kLong, kDineroPatch)}}},
        {"ShortFileGrows",
         "dinero",
         with_files({{"p.sve", kShort}}),
         {"p.sve"},
         kHeading,
         0,
         "",
         {{"p.sve", patched(kShort, kDineroPatch)}}},
        {"EmptyFileGrows",
         "dinero",
         with_files({{"p.sve", ""}}),
         {"p.sve"},
         kHeading,
         0,
         "",
         {{"p.sve", patched("", kDineroPatch)}}},
        {"SymlinkToFile",
         "dinero",
         [](const std::string& d) {
             write_files(d, {{"p.sve", kLong}});
             fs::create_symlink("p.sve", d + "/link.sve");
         },
         {"link.sve"},
         kHeading,
         0,
         "",
         {{"p.sve", patched(kLong, kDineroPatch)}}},
        {"PatchedTwice",
         "dinero",
         with_files({{"p.sve", kShort}}),
         {"p.sve"},
         kHeading,
         0,
         "",
         {{"p.sve", patched(kShort, kDineroPatch)}},
         -1,
         2},
        {"WriteBeyondSizeLimit",
         "dinero",
         with_files({{"p.sve", kLong}}),
         {"p.sve"},
         kHeading,
         1,
         "dinero: no se pudo escribir en 'p.sve': File too large",
         {{"p.sve", kLong}},
         4096},
        // The limit falls between the two bytes: neither lands, and the file keeps its length.
        {"WriteCutShortBySizeLimit",
         "dinero",
         with_files({{"p.sve", kShort}}),
         {"p.sve"},
         kHeading,
         1,
         "dinero: no se pudo escribir en 'p.sve': File too large",
         {{"p.sve", kShort}},
         10643},
    };
}

std::vector<PatcherCase> bralto_cases() {
    return {
        {"NoArgument", "bralto", with_files({}), {}, bralto_message("(null)"), 255, "", {}},
        {"TwoArguments",
         "bralto",
         with_files({{"a.sve", kLong}, {"b.sve", kLong}}),
         {"a.sve", "b.sve"},
         bralto_message("a.sve"),
         255,
         "",
         {{"a.sve", kLong}, {"b.sve", kLong}}},
        {"TwoArgumentsFirstMissing",
         "bralto",
         with_files({{"b.sve", kLong}}),
         {"nada.sve", "b.sve"},
         bralto_message("nada.sve"),
         255,
         "",
         {{"nada.sve", {}}, {"b.sve", kLong}}},
        {"MissingName",
         "bralto",
         with_files({}),
         {"nada.sve"},
         bralto_message("nada.sve"),
         255,
         "bralto: no se pudo abrir 'nada.sve': No such file or directory",
         {{"nada.sve", {}}}},
        {"Directory",
         "bralto",
         [](const std::string& d) { fs::create_directory(d + "/dir.sve"); },
         {"dir.sve"},
         bralto_message("dir.sve"),
         255,
         "no es un fichero regular",
         {}},
        {"Fifo",
         "bralto",
         [](const std::string& d) { mkfifo((d + "/fifo.sve").c_str(), 0644); },
         {"fifo.sve"},
         bralto_message("fifo.sve"),
         255,
         "no es un fichero regular",
         {}},
        {"Device",
         "bralto",
         with_files({}),
         {"/dev/null"},
         bralto_message("/dev/null"),
         255,
         "no es un fichero regular",
         {}},
        {"LongFile",
         "bralto",
         with_files({{"p.sve", kLong}}),
         {"p.sve"},
         "",
         0,
         "",
         {{"p.sve", patched(kLong, kBraltoPatch)}}},
        {"ShortFileGrows",
         "bralto",
         with_files({{"p.sve", kShort}}),
         {"p.sve"},
         "",
         0,
         "",
         {{"p.sve", patched(kShort, kBraltoPatch)}}},
        {"PatchedTwice",
         "bralto",
         with_files({{"p.sve", kShort}}),
         {"p.sve"},
         "",
         0,
         "",
         {{"p.sve", patched(kShort, kBraltoPatch)}},
         -1,
         2},
        // The first patch would fit under the limit, the last would not: no byte changes.
        {"WriteBeyondSizeLimit",
         "bralto",
         with_files({{"p.sve", kLong}}),
         {"p.sve"},
         "",
         255,
         "bralto: no se pudo escribir en 'p.sve': File too large",
         {{"p.sve", kLong}},
         4096},
    };
}

class PatcherRun : public testing::TestWithParam<PatcherCase> {
protected:
    void SetUp() override { dir_ = qx::test::make_temp_dir(); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

TEST_P(PatcherRun, PrintsItsTextsAndLeavesTheFilesAsExpected) {
    const PatcherCase& c = GetParam();
    // Given
    c.given(dir_);
    RunOptions options;
    options.args = c.args;
    options.cwd = dir_;
    options.env = {{"QX_CHARSET", "cp437"}};
    options.file_size_limit = c.file_size_limit;
    options.timeout_s = 30;  // a FIFO must not block the open
    for (int run = 0; run < c.runs; ++run) {
        // When
        RunResult r = qx::test::run_program(c.program, options);
        // Then
        ASSERT_FALSE(r.timed_out) << "run " << run;
        EXPECT_EQ(r.signal, 0) << "run " << run;
        EXPECT_EQ(r.status, c.status) << "run " << run;
        EXPECT_EQ(r.out, c.out) << "run " << run;
        if (c.err_has.empty())
            EXPECT_EQ(r.err, "") << "run " << run;
        else
            EXPECT_NE(r.err.find(c.err_has), std::string::npos) << "run " << run << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.err_has.empty() ? 0 : 1)
            << "one line at most: " << r.err;
    }
    for (const auto& [name, bytes] : c.files) {
        std::string path = dir_ + "/" + name;
        if (!bytes) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << name << " was created";
            continue;
        }
        expect_file_holds(path, *bytes, name);
    }
}

std::string case_name(const testing::TestParamInfo<PatcherCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Dinero, PatcherRun, testing::ValuesIn(dinero_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Bralto, PatcherRun, testing::ValuesIn(bralto_cases()), case_name);

class PatcherFiles : public testing::Test {
protected:
    void SetUp() override { dir_ = qx::test::make_temp_dir(); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

// A file nobody may write is refused, by root too; one that only others may write is refused by
// the system for whoever may not. Runs as root (as CI does) and as an ordinary user: "another
// user" is then root's rights dropped with setpriv, else the user running the test.
TEST_F(PatcherFiles, AFileTheUserMayNotWriteIsRefusedAndKept) {
    const bool root = geteuid() == 0;
    const struct {
        const char* name;
        mode_t mode;
        bool another_user;
        const char* reason;
    } cases[] = {
        {"no write bit for anyone", 0444, false, "read-only"},
        {"no write bit for anyone, another user", 0444, true, "read-only"},
        {"only the group may write, another user", 0464, true, "Permission denied"},
    };
    // The programs are copied where another user can run them, beside the saved game.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    for (const char* program : {"dinero", "bralto"})
        fs::copy_file(qx::test::bin_dir() + "/" + program, dir_ + "/" + program);
    for (const auto& c : cases) {
        for (const std::string program : {"dinero", "bralto"}) {
            SCOPED_TRACE(program + ": " + c.name);
            // Given a saved game with these permissions
            const std::string path = dir_ + "/ro.sve";
            qx::test::write_file(path, kLong);
            ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
            RunOptions options;
            options.cwd = dir_;
            options.env = {{"QX_CHARSET", "cp437"}};
            std::string exe = dir_ + "/" + program;
            options.args = {"ro.sve"};
            if (c.another_user && root) {
                options.args = {"--reuid=65534", "--regid=65534", "--clear-groups", exe, "ro.sve"};
                exe = "/usr/bin/setpriv";
            }
            // When it is patched
            const RunResult r = qx::test::run_program(exe, options);
            // Then the open failure is reported with its reason and the file is unchanged
            const bool dinero = program == "dinero";
            EXPECT_EQ(r.status, dinero ? 1 : 255);
            EXPECT_EQ(r.out, dinero ? kHeading + kOpenFailure : bralto_message("ro.sve"));
            EXPECT_EQ(r.err, program + ": no se pudo abrir 'ro.sve': " + c.reason + "\n");
            EXPECT_TRUE(qx::test::read_file(path) == kLong);
            fs::remove(path);
        }
    }
}

// The name in bralto's message is the user's own text: written as given, but never a command to
// the terminal.
TEST_F(PatcherFiles, BraltoWritesTheNameAsGivenWithItsControlsAsGlyphs) {
    const struct {
        const char* name;
        std::string given;
        std::string charset;
        std::string shown;
    } cases[] = {
        {"UTF-8 letters", "caf\u00E9.sve", "utf-8", "caf\u00E9.sve"},
        {"escape sequences", "\x1B[2J\x1B]0;t\x07.sve", "utf-8", "\u2190[2J\u2190]0;t\u2022.sve"},
        {"backspace, tab, line breaks and bell", "a\bb\tc\rd\ne\a.sve", "utf-8",
         "a\u25D8b\u25CBc\u266Ad\u25D9e\u2022.sve"},
        // A code page 437 terminal has no glyph for a control but the control itself: the
        // controls are escaped, every other byte written as given.
        {"code page 437, escape sequences", "\x1B[2J\x1B]0;t\x07 caf\u00E9", "cp437",
         "\\x1b[2J\\x1b]0;t\\x07 caf\u00E9"},
        {"code page 437, backspace, tab, line breaks and bell", "a\bb\tc\rd\ne\a.sve", "cp437",
         "a\\x08b\\tc\\rd\\ne\\x07.sve"},
    };
    for (const auto& c : cases) {
        // Given a name that does not exist
        RunOptions options;
        options.args = {c.given};
        options.cwd = dir_;
        options.env = {{"QX_CHARSET", c.charset}};
        // When bralto is asked to patch it
        const RunResult r = qx::test::run_program("bralto", options);
        // Then the message shows the name as given, and nothing is created
        EXPECT_EQ(r.status, 255) << c.name;
        EXPECT_EQ(r.out, bralto_message(c.shown)) << c.name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ + "/" + c.given))) << c.name;
    }
}

TEST_F(PatcherFiles, DineroHeadingReachesTheTerminalInUtf8ByDefault) {
    // Given no QX_CHARSET
    RunOptions options;
    options.env = {{"QX_CHARSET", "<unset>"}};
    // When dinero runs without an argument
    RunResult r = qx::test::run_program("dinero", options);
    // Then each ∙ is the UTF-8 of U+2219 and everything else is as in code page 437
    std::string expected;
    for (char ch : kHeading + kUsage)
        expected += ch == '\xF9' ? std::string("\u2219") : std::string(1, ch);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 1);
}

TEST_F(PatcherFiles, ASettingItCannotTakeEndsWithTheProgramsOwnFailureStatus) {
    for (const char* program : {"dinero", "bralto"}) {
        // Given a saved game and an unknown QX_CHARSET, with a newline in it
        std::string path = dir_ + "/p.sve";
        qx::test::write_file(path, kLong);
        RunOptions options;
        options.args = {"p.sve"};
        options.cwd = dir_;
        options.env = {{"QX_CHARSET", "xyz\n"}};
        // When the program runs
        RunResult r = qx::test::run_program(program, options);
        // Then it refuses with its failure status, on one line, and leaves the file alone
        const bool dinero = std::string(program) == "dinero";
        EXPECT_EQ(r.status, dinero ? 1 : 255) << program;
        EXPECT_EQ(r.out, "") << program;
        EXPECT_EQ(r.err, std::string(program) +
                             ": QX_CHARSET: unknown value 'xyz\\n' (use utf-8 or cp437)\n");
        EXPECT_TRUE(qx::test::read_file(path) == kLong) << program;
    }
}

// The faults a patch can meet, run on real files, each checked by the bytes the file holds
// afterwards. Closed standard descriptors and lost output are the real programs under a shell;
// signals between the writes and failing system calls are the test builds' fault plan
// (tests/faults/patch_faults.cpp), which the programs are built a second time with.
struct FaultCase {
    std::string name;
    std::string program;   // dinero or bralto; the test build when faults is set
    std::string redirect;  // shell redirections for the run: "2>&-", ">/dev/full"
    std::string faults;    // QX_TEST_PATCH_FAULTS
    long long file_size_limit = -1;
    std::string before;  // the saved game given
    std::string after;   // the bytes it holds afterwards
    int status = 0;      // -1: ended by signal
    int signal = 0;
    std::vector<std::string> err_has;  // each on standard error; empty: nothing there
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.program << " " << c.name;
}

int failure_status(const std::string& program) {
    return program == "dinero" ? 1 : 255;
}

const std::vector<Patch>& patch_of(const std::string& program) {
    return program == "dinero" ? kDineroPatch : kBraltoPatch;
}

std::vector<FaultCase> fault_cases() {
    std::vector<FaultCase> cases;
    for (const std::string program : {"dinero", "bralto"}) {
        const int fail = failure_status(program);
        const std::string patched_long = patched(kLong, patch_of(program));
        const std::string patched_short = patched(kShort, patch_of(program));
        const std::string too_large = program + ": no se pudo escribir en 'p.sve': File too large";
        const std::string eio = "Input/output error";

        // A closed standard descriptor never becomes the saved game's: the failure line goes
        // nowhere, or where it belongs, and the file is as it was.
        for (const auto& [which, redirect] :
             std::vector<std::pair<std::string, std::string>>{{"StandardInputClosed", "<&-"},
                                                              {"StandardOutputClosed", ">&-"},
                                                              {"StandardErrorClosed", "2>&-"},
                                                              {"AllThreeClosed", "<&- >&- 2>&-"}}) {
            const bool err_open = redirect.find("2>&-") == std::string::npos;
            cases.push_back(
                {which + "AndTheWriteFails", program, redirect, "", 4096, kLong, kLong, fail, 0,
                 err_open ? std::vector<std::string>{too_large} : std::vector<std::string>{}});
            cases.push_back(
                {which + "AndThePatchIsMade", program, redirect, "", -1, kShort, patched_short, 0});
        }

        // Lost output is a failure, the patch made all the same and said so.
        cases.push_back({"OutputToAFullDevice", program, ">/dev/full", "", -1, kLong, patched_long,
                         program == "dinero" ? fail : 0, 0,
                         program == "dinero"
                             ? std::vector<std::string>{"dinero: no se pudo escribir en la salida "
                                                        "estandar: No space left on device; la "
                                                        "partida si quedo modificada"}
                             : std::vector<std::string>{}});

        // A signal between two system calls on the file waits for the patch to be whole and on
        // disk, then ends the program as it would have.
        const std::string test_build = program + "_faults";
        const int writes = program == "dinero" ? 1 : 4;  // one pwrite per patch
        for (const auto& [sig, name] :
             std::vector<std::pair<int, std::string>>{{SIGINT, "SIGINT"},
                                                      {SIGTERM, "SIGTERM"},
                                                      {SIGHUP, "SIGHUP"},
                                                      {SIGQUIT, "SIGQUIT"}}) {
            for (int n = 2; n <= writes; ++n)
                cases.push_back({name + "BeforeWrite" + std::to_string(n), test_build, "",
                                 "pwrite#" + std::to_string(n) + "=" + name, -1, kLong,
                                 patched_long, -1, sig});
            cases.push_back({name + "BeforeTheSync", test_build, "", "fsync#1=" + name, -1, kLong,
                             patched_long, -1, sig});
            cases.push_back({name + "AfterTheFileGrew", test_build, "", "pwrite#1=" + name, -1,
                             kShort, patched_short, -1, sig});
        }
        cases.push_back({"SignalBeforeAnyChange", test_build, "", "pread#1=SIGTERM", -1, kLong,
                         kLong, -1, SIGTERM});

        // A failing system call: the file put back; when putting it back fails too, the line
        // says that the file may have changed, and how.
        cases.push_back({"ReadFails",
                         test_build,
                         "",
                         "pread#1=EIO",
                         -1,
                         kLong,
                         kLong,
                         fail,
                         0,
                         {program + ": no se pudo leer 'p.sve': " + eio}});
        cases.push_back({"SyncFailsAndIsUndone",
                         test_build,
                         "",
                         "fsync#1=EIO",
                         -1,
                         kLong,
                         kLong,
                         fail,
                         0,
                         {program + ": no se pudo guardar en disco 'p.sve': " + eio}});
        cases.push_back(
            {"SyncFailsAndSoDoesTheUndosSync",
             test_build,
             "",
             "fsync#1=EIO,fsync#2=EIO",
             -1,
             kLong,
             kLong,
             fail,
             0,
             {"guardar en disco 'p.sve': " + eio + "; tampoco se pudo deshacer (" + eio +
              "): el fichero puede haber cambiado: lo deshecho puede no estar en disco"}});
        cases.push_back(
            {"WriteFailsAndTheGrownFileCannotBeCut",
             test_build,
             "",
             "pwrite#1=ENOSPC,ftruncate#1=EIO",
             -1,
             kShort,
             kShort + std::string(patch_of(program).back().offset + 1 - kShort.size(), '\0'),
             fail,
             0,
             {"escribir en 'p.sve': No space left on device; tampoco se pudo deshacer (" + eio +
              "): el fichero puede haber cambiado: alargado de 100 a " +
              std::to_string(patch_of(program).back().offset + 1) + " bytes"}});

        // A file this run grew is cut back to its old length by the undo, and the line says the
        // file was left as it was. The failing write is the last one, past the old end.
        const std::string as_it_was = "; el fichero quedo como estaba\n";
        const std::string last_write = "pwrite#" + std::to_string(writes);
        cases.push_back({"WriteFailsOnAGrownFileAndItIsCutBack",
                         test_build,
                         "",
                         last_write + "=EIO",
                         -1,
                         kShort,
                         kShort,
                         fail,
                         0,
                         {program + ": no se pudo escribir en 'p.sve': " + eio + as_it_was}});
        cases.push_back({"SyncFailsOnAGrownFileAndItIsCutBack",
                         test_build,
                         "",
                         "fsync#1=EIO",
                         -1,
                         kShort,
                         kShort,
                         fail,
                         0,
                         {program + ": no se pudo guardar en disco 'p.sve': " + eio + as_it_was}});
        // A full disk: the grow is refused before any byte changes; a write that lands nothing
        // leaves nothing to put back, so no failed undo is reported (putting back the zeros past
        // the old end, undo write 2 * writes once, met the full disk again, though the cut
        // removes them anyway).
        const std::string full = program +
                                 ": no se pudo escribir en 'p.sve': No space left on "
                                 "device" +
                                 as_it_was;
        cases.push_back({"AFullDiskRefusesTheGrow",
                         test_build,
                         "",
                         "fallocate#1=ENOSPC",
                         -1,
                         kShort,
                         kShort,
                         fail,
                         0,
                         {full}});
        cases.push_back({"AFullDiskAndNothingLandedIsNoFailedUndo",
                         test_build,
                         "",
                         last_write + "=ENOSPC,pwrite#" + std::to_string(2 * writes) + "=ENOSPC",
                         -1,
                         kShort,
                         kShort,
                         fail,
                         0,
                         {full}});
        cases.push_back({"AFullDiskOnALongFile",
                         test_build,
                         "",
                         "pwrite#1=ENOSPC,pwrite#2=ENOSPC",
                         -1,
                         kLong,
                         kLong,
                         fail,
                         0,
                         {full}});
        // A file system that cannot allocate ahead: the length is set instead.
        cases.push_back({"NoAllocationAheadStillGrows", test_build, "", "fallocate#1=EOPNOTSUPP",
                         -1, kShort, patched_short, 0});
    }
    // bralto: the third of its four writes fails, and so does putting back the first.
    std::string first_left = kLong;
    first_left[20] = 4;
    cases.push_back({"WriteFailsAndAnUndoWriteFails",
                     "bralto_faults",
                     "",
                     "pwrite#3=EIO,pwrite#4=EIO",
                     -1,
                     kLong,
                     first_left,
                     255,
                     0,
                     {"bralto: no se pudo escribir en 'p.sve': Input/output error; tampoco se pudo "
                      "deshacer (Input/output error): el fichero puede haber cambiado: 1 byte "
                      "escrito en 20"}});
    // dinero: its two bytes go out in a short write of one, and the rest meets a full disk: the
    // byte that landed is put back.
    for (const auto& [given, grows] : std::vector<std::pair<std::string, std::string>>{
             {kLong, "OnALongFile"}, {kShort, "OnAGrownFile"}}) {
        cases.push_back({"AShortWriteThenAFullDiskIsUndone" + grows,
                         "dinero_faults",
                         "",
                         "pwrite#1=SHORT,pwrite#2=ENOSPC",
                         -1,
                         given,
                         given,
                         1,
                         0,
                         {"dinero: no se pudo escribir en 'p.sve': No space left on device; el "
                          "fichero quedo como estaba\n"}});
    }
    // dinero: its patch lands but the sync fails, and putting the old bytes back fails too.
    cases.push_back({"SyncFailsAndItsUndoWriteFails",
                     "dinero_faults",
                     "",
                     "fsync#1=EIO,pwrite#2=EIO",
                     -1,
                     kLong,
                     patched(kLong, kDineroPatch),
                     1,
                     0,
                     {"dinero: no se pudo guardar en disco 'p.sve': Input/output error; tampoco se "
                      "pudo deshacer (Input/output error): el fichero puede haber cambiado: 2 "
                      "bytes escritos en 10642\n"}});
    return cases;
}

class PatcherFault : public testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override { dir_ = qx::test::make_temp_dir(); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

TEST_P(PatcherFault, LeavesTheFileWholeOrSaysHowItChanged) {
    const FaultCase& c = GetParam();
    // Given the saved game
    const std::string path = dir_ + "/p.sve";
    qx::test::write_file(path, c.before);
    RunOptions options;
    options.cwd = dir_;
    options.env = {{"QX_CHARSET", "cp437"}};
    if (!c.faults.empty()) options.env["QX_TEST_PATCH_FAULTS"] = c.faults;
    options.file_size_limit = c.file_size_limit;
    options.timeout_s = 30;
    // When the program patches it under that fault
    RunResult r;
    if (c.redirect.empty()) {
        options.args = {"p.sve"};
        r = qx::test::run_program(c.program, options);
    } else {
        options.args = {"-c", "exec \"$0\" p.sve " + c.redirect,
                        qx::test::bin_dir() + "/" + c.program};
        r = qx::test::run_program("/bin/sh", options);
    }
    // Then it ended as expected
    ASSERT_FALSE(r.timed_out);
    if (c.status >= 0) {
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, c.status) << r.err;
    } else {
        EXPECT_EQ(r.signal, c.signal) << "status " << r.status << ": " << r.err;
    }
    if (c.err_has.empty()) {
        EXPECT_EQ(r.err, "");
    }
    for (const auto& part : c.err_has)
        EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line at most: " << r.err;
    // And the file holds exactly the bytes expected
    expect_file_holds(path, c.after);
}

std::string fault_case_name(const testing::TestParamInfo<FaultCase>& info) {
    return info.param.program.substr(0, 6) + "_" + info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Faults, PatcherFault, testing::ValuesIn(fault_cases()), fault_case_name);

// Other programs at the saved game while a patcher runs. The test builds stop where the fault
// plan says (SIGSTOP before a system call) until the test has acted and sent SIGCONT.

// The number of the system call process pid is waiting in, -1 when it is in none.
long system_call_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return in >> number ? number : -1;
}

// Waits until done() holds; false after timeout_s.
bool wait_for(const std::function<bool()>& done, int timeout_s = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool ended(int pid) {
    const char state = process_state(pid);
    return state == 0 || state == 'Z';
}

// Writes bytes at offset into the file at path, as another program writing its own save would,
// without locking it.
void write_at(const std::string& path, const std::string& bytes, off_t offset) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

class PatcherSharing : public testing::Test {
protected:
    void SetUp() override { dir_ = qx::test::make_temp_dir(); }
    void TearDown() override { fs::remove_all(dir_); }
    RunOptions options(const std::string& faults) const {
        RunOptions o;
        o.args = {"p.sve"};
        o.cwd = dir_;
        o.env = {{"QX_CHARSET", "cp437"}, {"QX_TEST_PATCH_FAULTS", faults}};
        o.timeout_s = 60;
        return o;
    }
    // Runs program's fault build under faults, which stop it (SIGSTOP) between two of its calls;
    // once it is seen stopped, meanwhile does what another program does to the save, and the
    // patcher goes on. stopped: it was seen stopped.
    RunResult run_stopped_while(const std::string& program, const std::string& faults,
                                const std::function<void()>& meanwhile, bool& stopped) const {
        RunOptions o = options(faults);
        o.while_running = [&](int pid) {
            stopped = wait_for([&] { return process_state(pid) == 'T'; });
            meanwhile();
            kill(pid, SIGCONT);
        };
        return qx::test::run_program(program + "_faults", o);
    }
    std::string dir_;
};

// A save 200,000 bytes long, longer than either patch reaches.
const std::string kBig = sample_save(200000);

// Another program makes a short save long while the patcher runs: its length is kept, whether the
// patch then succeeds or its undo comes.
TEST_F(PatcherSharing, AFileAnotherProgramMakesLongerMeanwhileKeepsItsLength) {
    for (const std::string program : {"dinero", "bralto"}) {
        const std::vector<Patch>& patch = patch_of(program);
        const size_t end = patch.back().offset + 1;  // the length the patcher grows it to
        const std::string tail = kBig.substr(end);
        // Appended past the patcher's end: its grown part and its bytes there stay this run's.
        std::string appended_undone = patched(kShort, patch) + tail;
        for (const auto& p : patch)
            if (p.offset < kShort.size()) appended_undone[p.offset] = kShort[p.offset];
        const bool dinero = program == "dinero";
        const std::string sync_failed =
            program + ": no se pudo guardar en disco 'p.sve': Input/output error; ";
        const struct {
            std::string name;
            std::string faults;  // where the patcher stops while the other program writes
            bool whole_save;     // the other program writes a whole save, else appends
            std::string after;   // the file then
            int status;
            std::string err;
        } cases[] = {
            {"before the grow", "pread#1=SIGSTOP", true, patched(kBig, patch), 0, ""},
            {"before the sync, which fails", "fsync#1=SIGSTOP+EIO", true, kBig,
             failure_status(program),
             sync_failed + "el fichero crecio mientras tanto y no se recorto\n"},
            {"appended to before the sync, which fails", "fsync#1=SIGSTOP+EIO", false,
             appended_undone, failure_status(program),
             sync_failed + (dinero
                                ? "tampoco se pudo deshacer (el fichero crecio mientras tanto): el "
                                  "fichero puede haber cambiado: 2 bytes escritos en 10642\n"
                                : "el fichero crecio mientras tanto y no se recorto\n")},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(program + ", " + c.name);
            // Given a short save
            const std::string path = dir_ + "/p.sve";
            qx::test::write_file(path, kShort);
            bool stopped = false;
            // When another program writes its save meanwhile
            const RunResult r = run_stopped_while(
                program, c.faults,
                [&] {
                    if (c.whole_save)
                        write_at(path, kBig, 0);
                    else
                        write_at(path, tail, static_cast<off_t>(end));
                },
                stopped);
            // Then its length is kept, and only this run's bytes are taken back
            ASSERT_TRUE(stopped);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(r.err, c.err);
            expect_file_holds(path, c.after);
        }
    }
}

// Another program writes the save while the patcher is stopped between two system calls, and
// the patch then fails or goes on: whatever that program wrote is kept, and the line says what
// this run left.
TEST_F(PatcherSharing, TheUndoAndTheGrowKeepWhatAnotherProgramWrote) {
    for (const std::string program : {"dinero", "bralto"}) {
        const std::vector<Patch>& patch = patch_of(program);
        const size_t end = patch.back().offset + 1;  // the length the patcher grows it to
        const std::string prefix = program + ": no se pudo ";
        // A save made longer than the patch reaches, as that program's own save would be.
        const std::string longer = kBig.substr(0, end + 10000);
        // A byte of that program's own at the first patch offset, after the patch wrote it.
        const size_t first = patch.front().offset;
        std::string theirs_kept = kLong;
        theirs_kept[first] = 0x11;
        const struct {
            std::string name;
            std::string faults;  // where the patcher stops while the other program writes
            std::string before;
            std::string bytes;  // what the other program writes, at offset `at`
            size_t at;
            std::string after;
            int status;
            std::string err;
        } cases[] = {
            // A refused grow grew nothing, so it cuts nothing: not what was appended meanwhile.
            {"appended to while a full disk refuses the grow", "fallocate#1=SIGSTOP+ENOSPC", kShort,
             kBig.substr(100, 25), 100, kShort + kBig.substr(100, 25), failure_status(program),
             prefix + "escribir en 'p.sve': No space left on device; el fichero crecio mientras "
                      "tanto y no se recorto\n"},
            // Without allocation ahead the file is grown by a write, which never cuts it.
            {"made longer where the file system cannot allocate ahead",
             "fallocate#1=SIGSTOP+EOPNOTSUPP", kShort, longer, 0, patched(longer, patch), 0, ""},
            {"made longer just before the grow's own write",
             "fallocate#1=EOPNOTSUPP,pwrite#1=SIGSTOP", kShort, longer, 0, patched(longer, patch),
             0, ""},
            // The undo takes back only what still is this run's byte.
            {"a patched byte changed before the sync, which fails", "fsync#1=SIGSTOP+EIO", kLong,
             "\x11", first, theirs_kept, failure_status(program),
             prefix +
                 "guardar en disco 'p.sve': Input/output error; el fichero quedo como "
                 "estaba salvo 1 byte en " +
                 std::to_string(first) + ", que otro programa cambio mientras tanto\n"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(program + ", " + c.name);
            // Given a save
            const std::string path = dir_ + "/p.sve";
            qx::test::write_file(path, c.before);
            bool stopped = false;
            // When another program writes it meanwhile
            const RunResult r = run_stopped_while(
                program, c.faults, [&] { write_at(path, c.bytes, static_cast<off_t>(c.at)); },
                stopped);
            // Then what it wrote is there, and the line says what this run left
            ASSERT_TRUE(stopped);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(r.err, c.err);
            expect_file_holds(path, c.after);
        }
    }
}

// A program that locks the save, writes a new copy and renames it over the name: the patcher,
// waiting for the lock, patches the file at the name once it has it, not the old one left
// unlinked; a save removed meanwhile is a failure in one line.
TEST_F(PatcherSharing, ASaveReplacedUnderTheLockIsOpenedAgain) {
    for (const std::string program : {"dinero", "bralto"}) {
        for (const bool removed : {false, true}) {
            SCOPED_TRACE(program + (removed ? ", removed" : ", replaced"));
            // Given a short save another program holds locked
            const std::string path = dir_ + "/p.sve";
            qx::test::write_file(path, kShort);
            const int held = open(path.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(held, 0);
            ASSERT_EQ(flock(held, LOCK_EX), 0);
            bool waited = false;
            RunOptions o;
            o.args = {"p.sve"};
            o.cwd = dir_;
            o.env = {{"QX_CHARSET", "cp437"}};
            o.timeout_s = 60;
            o.while_running = [&](int pid) {
                wait_for([&] { return system_call_of(pid) == SYS_flock || ended(pid); });
                waited = !ended(pid);
                // When that program writes a new copy and renames it over the name (or removes
                // the save), then lets go
                if (removed) {
                    fs::remove(path);
                } else {
                    qx::test::write_file(dir_ + "/p.sve.new", kBig);
                    fs::rename(dir_ + "/p.sve.new", path);
                }
                flock(held, LOCK_UN);
            };
            const RunResult r = qx::test::run_program(program, o);
            // Then the file at the name is the one patched, and the old one is untouched
            std::string old(kShort.size(), '\0');
            EXPECT_EQ(pread(held, old.data(), old.size(), 0), static_cast<ssize_t>(old.size()));
            struct stat st {};
            EXPECT_EQ(fstat(held, &st), 0);
            EXPECT_EQ(st.st_size, static_cast<off_t>(kShort.size()));
            EXPECT_TRUE(old == kShort);
            close(held);
            EXPECT_TRUE(waited);
            if (removed) {
                EXPECT_EQ(r.status, failure_status(program));
                EXPECT_EQ(r.out,
                          program == "dinero" ? kHeading + kOpenFailure : bralto_message("p.sve"));
                EXPECT_EQ(r.err, program +
                                     ": no se pudo abrir de nuevo 'p.sve', que ya no es el "
                                     "fichero abierto: No such file or directory\n");
                EXPECT_FALSE(fs::exists(path));
                continue;
            }
            EXPECT_EQ(r.status, 0) << r.err;
            const std::string now = qx::test::read_file(path);
            ASSERT_EQ(now.size(), kBig.size());
            EXPECT_TRUE(now == patched(kBig, patch_of(program)));
        }
    }
}

// Whether process pid holds a descriptor open on the file `file` was stat'ed as.
bool holds_open(int pid, const struct stat& file) {
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        struct stat st {};
        if (stat(entry.path().c_str(), &st) == 0 && st.st_dev == file.st_dev &&
            st.st_ino == file.st_ino)
            return true;
    }
    return false;
}

// A save renamed over again each time the patcher has opened the new one: it opens the name again
// up to eight times, then gives up in one line, without writing any copy.
TEST_F(PatcherSharing, ASaveReplacedAgainAndAgainIsGivenUpAfterEightTries) {
    for (const std::string program : {"dinero", "bralto"}) {
        for (const int replacements : {8, 9}) {
            SCOPED_TRACE(program + ", replaced " + std::to_string(replacements) + " times");
            // Given a short save another program holds locked
            const std::string path = dir_ + "/p.sve";
            qx::test::write_file(path, kShort);
            int held = open(path.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(held, 0);
            ASSERT_EQ(flock(held, LOCK_EX), 0);
            bool followed = true;
            RunOptions o;
            o.args = {"p.sve"};
            o.cwd = dir_;
            o.env = {{"QX_CHARSET", "cp437"}};
            o.timeout_s = 60;
            o.while_running = [&](int pid) {
                // When, each time the patcher waits for the lock, that program puts a new copy
                // (locked) in the save's place and lets the old one go
                for (int k = 0; k < replacements; ++k) {
                    struct stat st {};
                    fstat(held, &st);
                    followed =
                        followed && wait_for([&] {
                            return (system_call_of(pid) == SYS_flock && holds_open(pid, st)) ||
                                   ended(pid);
                        }) &&
                        !ended(pid);
                    const std::string copy = dir_ + "/p.sve.new";
                    qx::test::write_file(copy, kShort);
                    const int next = open(copy.c_str(), O_RDWR | O_CLOEXEC);
                    flock(next, LOCK_EX);
                    fs::rename(copy, path);
                    close(held);  // lets go of the old copy's lock
                    held = next;
                }
                if (replacements > 8) {
                    wait_for([&] { return ended(pid); });
                }
                close(held);
                held = -1;
            };
            const RunResult r = qx::test::run_program(program, o);
            if (held >= 0) close(held);
            // Then it follows eight copies and patches the last; a ninth is one too many
            EXPECT_TRUE(followed);
            const std::string now = qx::test::read_file(path);
            if (replacements <= 8) {
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_TRUE(now == patched(kShort, patch_of(program)));
                continue;
            }
            EXPECT_EQ(r.status, failure_status(program));
            EXPECT_EQ(r.err, program +
                                 ": no se pudo bloquear 'p.sve': otro programa lo sustituyo por "
                                 "otro fichero cada vez que se abrio de nuevo\n");
            EXPECT_TRUE(now == kShort);
        }
    }
}

// dinero and bralto started on one short save together: the second waits for the first to be
// done (it would otherwise cut off what the other grew), and the file ends with both patches at
// the longer one's length.
TEST_F(PatcherSharing, TwoPatchersOnOneFileQueue) {
    const std::string both = patched(patched(kShort, kDineroPatch), kBraltoPatch);
    for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{
             {"dinero", "bralto"}, {"bralto", "dinero"}}) {
        SCOPED_TRACE(first + " first");
        // Given a short save, and the first patcher stopped once it has the file's length
        const std::string path = dir_ + "/p.sve";
        qx::test::write_file(path, kShort);
        bool stopped = false;
        bool waited = false;
        RunResult second_run;
        RunOptions o = options("pread#1=SIGSTOP");
        o.while_running = [&](int first_pid) {
            stopped = wait_for([&] { return process_state(first_pid) == 'T'; });
            // When the second patcher starts on it meanwhile
            RunOptions o2 = options("");
            o2.while_running = [&](int second_pid) {
                wait_for(
                    [&] { return system_call_of(second_pid) == SYS_flock || ended(second_pid); });
                waited = !ended(second_pid) && qx::test::read_file(path) == kShort;
                kill(first_pid, SIGCONT);
            };
            second_run = qx::test::run_program(second, o2);
        };
        const RunResult first_run = qx::test::run_program(first + "_faults", o);
        // Then the second waited for the lock without touching the file, and both patches are in
        ASSERT_TRUE(stopped);
        EXPECT_TRUE(waited) << second << " did not wait for " << first;
        EXPECT_EQ(first_run.status, 0) << first_run.err;
        EXPECT_EQ(second_run.status, 0) << second_run.err;
        expect_file_holds(path, both);
    }
}

// A program that locks the save while writing it (as the patchers do) is waited for: the patch
// goes into the save it leaves.
TEST_F(PatcherSharing, APatcherWaitsForALockAnotherProgramHolds) {
    for (const std::string program : {"dinero", "bralto"}) {
        SCOPED_TRACE(program);
        // Given a short save another program holds locked
        const std::string path = dir_ + "/p.sve";
        qx::test::write_file(path, kShort);
        const int held = open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        bool waited = false;
        RunOptions o;
        o.args = {"p.sve"};
        o.cwd = dir_;
        o.env = {{"QX_CHARSET", "cp437"}};
        o.timeout_s = 60;
        o.while_running = [&](int pid) {
            wait_for([&] { return system_call_of(pid) == SYS_flock || ended(pid); });
            waited = !ended(pid) && qx::test::read_file(path) == kShort;
            // When that program writes its long save and lets go
            write_at(path, kBig, 0);
            flock(held, LOCK_UN);
        };
        // Then the patcher waited, and patched the save that program left
        const RunResult r = qx::test::run_program(program, o);
        close(held);
        EXPECT_TRUE(waited);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string now = qx::test::read_file(path);
        ASSERT_EQ(now.size(), kBig.size());
        EXPECT_TRUE(now == patched(kBig, patch_of(program)));
    }
}

// A real full disk: a small file system of the test's own (a tmpfs in a mount namespace) filled
// up beside the save. The grow is refused before any byte changes, and the line says so.
TEST_F(PatcherFiles, AFullDiskLeavesTheSaveAsItWasAndSaysSo) {
    const std::string save = sample_save(1000);
    for (const std::string program : {"dinero", "bralto"}) {
        SCOPED_TRACE(program);
        // Given a 1,000-byte save on a full 64 kB disk
        const std::string disk = dir_ + "/disk";
        fs::create_directories(disk);
        qx::test::write_file(dir_ + "/save", save);
        const std::string script =
            "mount -t tmpfs -o size=64k qx \"$0/disk\" || exit 77\n"
            "cp \"$0/save\" \"$0/disk/p.sve\" || exit 78\n"
            "head -c 1000000 /dev/zero >\"$0/disk/filler\" 2>/dev/null\n"
            "cd \"$0/disk\" || exit 78\n"
            "\"$1\" p.sve >\"$0/out\" 2>\"$0/err\"\n"
            "status=$?\n"
            "cp p.sve \"$0/after\" || exit 78\n"
            "exit $status\n";
        RunOptions options;
        options.env = {{"QX_CHARSET", "cp437"}};
        options.args = {geteuid() == 0 ? "-m" : "-rm",      "/bin/sh", "-c", script, dir_,
                        qx::test::bin_dir() + "/" + program};
        // When the program patches it
        const RunResult r = qx::test::run_program("/usr/bin/unshare", options);
        if (r.status == 77 || (r.status == 1 && r.err.find("unshare") != std::string::npos))
            GTEST_SKIP() << "no file system of the test's own here: " << r.err;
        // Then it fails, says the file was left as it was, and the file is byte for byte as it was
        ASSERT_NE(r.status, 78) << r.err;
        EXPECT_EQ(r.status, failure_status(program)) << r.err;
        EXPECT_EQ(qx::test::read_file(dir_ + "/err"),
                  program +
                      ": no se pudo escribir en 'p.sve': No space left on device; el fichero "
                      "quedo como estaba\n");
        EXPECT_EQ(qx::test::read_file(dir_ + "/out"), program == "dinero" ? kHeading : "");
        EXPECT_TRUE(qx::test::read_file(dir_ + "/after") == save);
        fs::remove_all(disk);
    }
}

}  // namespace
