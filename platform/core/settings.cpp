/*
 * Turns the QX_* environment variables into a Settings value, driven by one table that pairs each
 * variable with its help texts and a parse function. settings_from_environment gathers the
 * variables into a map, and parse_settings walks the table, handing each non-empty value to its
 * row's parser. A parser writes its own part of the shared Settings only once the value has passed
 * its checks, and otherwise leaves one line in error. The first failure ends the walk, and for the
 * process's own environment that line becomes a refusal at start-up. The same table is handed out
 * by setting_specs, so what is parsed and what is documented stay in one place.
 */
#include "platform/core/settings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/core/error_line.h"
#include "platform/core/exit_status.h"
#include "platform/core/keyscript.h"
#include "platform/core/quote.h"

// POSIX leaves this declaration to the program. It points to an array of "NAME=value" strings
// ended by a null pointer.
extern char** environ;

namespace qx {
namespace {

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for a negative value other
    // than EOF, which a plain char of 0x80 or above could give.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Succeeds only when the whole text is one number. strtod also takes "inf" and "nan", so callers
// must check the range themselves; value may be overwritten even when the result is false.
bool parse_number(const std::string& text, double& value) {
    if (text.empty()) return false;
    // strtod reports a number out of range only through errno and never clears it, so an older
    // error would otherwise be taken for this one.
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The end test refuses trailing text: "2x" stops at the x, one short of the end.
    return errno == 0 && end == text.c_str() + text.size();
}

// A speed factor as the refusal shows them: a number (2, 0.5) or a fraction of two (1/2, 3/4).
bool parse_factor(const std::string& text, double& value) {
    // Only the first slash splits. "3/4" gives 3 and 4, so 0.75; "1/2/3" leaves "2/3" as the lower
    // part, which parse_number refuses, as it does the empty part of "/2".
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return parse_number(text, value);
    double over = 0;
    double under = 0;
    if (!parse_number(text.substr(0, slash), over) || !parse_number(text.substr(slash + 1), under))
        return false;
    // Written as a negated test so that a NaN, for which each comparison is false, is refused
    // along with zero and negative parts. It also keeps the division below from dividing by zero.
    if (!(over > 0 && under > 0)) return false;
    value = over / under;
    return true;
}

// Gives the one-line message, such as: QX_CLOCK: unknown value 'fast' (use real or virtual). The
// value goes through quoted because it is the user's text and could hold line breaks or control
// bytes.
std::string unknown_value(const char* name, const std::string& value, const std::string& hint) {
    return std::string(name) + ": unknown value '" + quoted(value) + "' (" + hint + ")";
}

// One of the names a setting takes, and what it stands for.
template <typename T>
struct Choice {
    const char* name = "";
    T value{};
    bool shown = true;  // named in a refusal's hint: false for a second spelling of a value
};

// value among choices, in any case, into out. Any other value is refused, the hint naming the
// choices shown: "use sdl, tty or none".
template <typename T, typename Choices>
bool take_choice(const char* name, const std::string& value, const Choices& choices, T& out,
                 std::string& error) {
    // Only the value is lowered, so the names in a choice table must be in lower case to match at
    // all.
    const std::string l = lower(value);
    for (const Choice<T>& choice : choices) {
        if (l != choice.name) continue;
        out = choice.value;
        return true;
    }
    // The hint is built from the table itself, so a choice added there appears in the refusal
    // without further change.
    std::vector<const char*> shown;
    for (const Choice<T>& choice : choices)
        if (choice.shown) shown.push_back(choice.name);
    std::string hint = "use ";
    // With three names the separators are nothing, ", " and " or "; with two, the second name
    // already gets " or ", as in "use real or virtual".
    for (size_t i = 0; i < shown.size(); ++i)
        hint += std::string(i == 0 ? "" : i + 1 == shown.size() ? " or " : ", ") + shown[i];
    error = unknown_value(name, value, hint);
    return false;
}

// The display choices by the names the table of display backends gives them too.
constexpr std::array<Choice<VideoChoice>, std::size(kVideoSettingChoices)> video_choices() {
    // Sized and filled from kVideoSettingChoices, so Auto and Web, which are not in that list, are
    // refused as values. Auto stays only as the default when QX_VIDEO is unset or empty.
    std::array<Choice<VideoChoice>, std::size(kVideoSettingChoices)> choices{};
    size_t at = 0;
    for (const VideoChoice choice : kVideoSettingChoices)
        choices[at++] = {video_choice_name(choice), choice};
    return choices;
}
constexpr auto kVideoChoices = video_choices();
constexpr Choice<ClockKind> kClockChoices[] = {{"real", ClockKind::Real},
                                               {"virtual", ClockKind::Virtual}};
constexpr Choice<PortsKind> kPortsChoices[] = {{"direct", PortsKind::Direct},
                                               {"sim", PortsKind::Sim}};
// "period" is the 4:3 shape's older name.
constexpr Choice<bool> kSquareChoices[] = {
    {"4:3", false}, {"square", true}, {"period", false, false}};
constexpr Choice<RecordTiming> kRecordTimingChoices[] = {{"browser", RecordTiming::Browser},
                                                         {"exact", RecordTiming::Exact}};

bool parse_speed(const std::string& value, Settings& s, std::string& error) {
    const std::string l = lower(value);
    double factor = 0;
    if (l == "period") {
        s.speed_factor = 1.0;
    } else if (l == "max") {
        // Zero is the mark for drawing flat out and can be reached only by this word: a typed "0"
        // falls below kMinSpeedFactor and is refused.
        s.speed_factor = 0.0;
    } else if (parse_factor(l, factor) && factor >= kMinSpeedFactor && factor <= kMaxSpeedFactor) {
        s.speed_factor = factor;
    } else {
        error = unknown_value("QX_SPEED", value,
                              "use period, max or a factor from 1/64 to 64, such as 2");
        return false;
    }
    return true;
}

bool parse_keys(const std::string& value, Settings& s, std::string& error) {
    std::string why;
    // The script is parsed here only to refuse a bad one at start-up; the text itself is what
    // Settings keeps.
    if (!parse_key_script(value, why)) {
        error = "QX_KEYS: " + why;
        return false;
    }
    s.keys = value;
    return true;
}

bool parse_shot_at(const std::string& value, Settings& s, std::string& error) {
    std::vector<int64_t> times;
    size_t start = 0;
    // The bound is <= so that an empty last item is still looked at: in "100," start becomes 4,
    // the size, and the empty item is refused rather than passed over.
    while (start <= value.size()) {
        const size_t comma = value.find(',', start);
        const std::string item =
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        double ms = 0;
        // The upper limit keeps the conversion below in range: 1e12 ms is 1e18 ns, and an int64_t
        // holds about 9.2e18. The negated test refuses NaN too.
        if (!parse_number(item, ms) || !(ms >= 0 && ms <= 1e12)) {
            error =
                "QX_SHOT_AT: bad time '" + quoted(item) + "' (use times in ms, such as 100,2500)";
            return false;
        }
        // Milliseconds to nanoseconds, rounded: "2.5" becomes 2500000.
        times.push_back(std::llround(ms * 1e6));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // A time given twice is one screenshot.
    std::sort(times.begin(), times.end());
    // std::unique drops only equal neighbours, so the sort must come first. Times are compared
    // after rounding, in nanoseconds.
    times.erase(std::unique(times.begin(), times.end()), times.end());
    // Stored only after the last item has passed, so a bad item leaves the settings untouched.
    s.shot_at_ns = std::move(times);
    return true;
}

// The row order matters twice: it is the order setting_specs gives its readers, and it decides
// which of several malformed settings is reported. The lambdas must capture nothing, since parse
// is a plain function pointer.
constexpr SettingSpec kSettings[] = {
    {"QX_VIDEO", "velaro, tirsen",
     "sdl (a window), tty (the terminal) or none (headless); over ssh, set\n"
     "              COLORTERM=truecolor where the terminal takes 24-bit colour",
     "`sdl` (a window), `tty` (the terminal), `none` (headless)",
     "`sdl` when a display is reachable, else `tty` when standard output is a terminal, else "
     "`none` (kobrel and serie always use the terminal)",
     [](const std::string& v, Settings& s, std::string& e) {
         return take_choice("QX_VIDEO", v, kVideoChoices, s.video, e);
     }},
    {"QX_SPEED", "velaro",
     "drawing speed: period (as a PC of its time), max, or a factor such as 2",
     "`period`, `max`, or a factor from 1/64 to 64 such as `2` (twice period speed) or `1/2` (half "
     "of it)",
     "`period`: each graphics call, and the arithmetic a program does for it, costs what it took "
     "on a 386SX at 16 MHz with its coprocessor and a 16-bit ISA VGA card "
     "([period.md](period.md))",
     parse_speed},
    {"QX_CLOCK", "velaro, tirsen, kobrel, serie",
     "real, or virtual (program time moves only by delays, drawing and keys)", "`real`, `virtual`",
     "`real`",
     [](const std::string& v, Settings& s, std::string& e) {
         return take_choice("QX_CLOCK", v, kClockChoices, s.clock, e);
     }},
    {"QX_KEYS", "velaro, tirsen, kobrel, serie",
     "a key script in place of the keyboard: T:K,... (T in ms of program time)",
     "a key script: `T:K,...`, T in ms of program time, K a character, `esc`, `enter`, `space`, "
     "`tab`, `bs`, `up`, `down`, `left`, `right`, `home`, `end`, `pgup`, `pgdn`, `ins`, `del`, "
     "`f1`…`f12`, or `0xNN`",
     "none: keys come from the window, the terminal, or a standard input that is not a terminal "
     "(each byte one key)",
     parse_keys},
    {"QX_TRACE", "velaro, tirsen, kobrel, serie", "a file to append one line per platform event to",
     "a file: one line per platform event, appended (a FIFO that no process reads is refused)",
     "none",
     [](const std::string& v, Settings& s, std::string&) {
         // Any non-empty text is taken as it stands; the path is not tried here.
         s.trace_path = v;
         return true;
     }},
    {"QX_SHOT", "velaro, tirsen", "the folder screenshots go to (default: the current folder)",
     "a folder for screenshots (made if missing)", "the current folder",
     [](const std::string& v, Settings& s, std::string&) {
         s.shot_dir = v;
         return true;
     }},
    {"QX_SHOT_AT", "velaro, tirsen",
     "program times in ms, comma-separated, at which screenshots are taken",
     "program times in ms, comma-separated, at which screenshots are taken (a time given twice is "
     "one shot)",
     "none", parse_shot_at},
    {"QX_PIXELS", "velaro, tirsen, kobrel, serie",
     "4:3 (the shape of a period monitor, in the window and in recordings; the default) or square",
     "`4:3` (the shape of a period monitor, in the window and in recordings: 640 × 480 for "
     "velaro's graphics and for the text screen), `square` (each mode's own pixels)",
     "`4:3`",
     [](const std::string& v, Settings& s, std::string& e) {
         return take_choice("QX_PIXELS", v, kSquareChoices, s.square_pixels, e);
     }},
    {"QX_PORTS", "kobrel",
     "direct (the real I/O ports, the default) or sim (a simulated port space)",
     "`direct` (real I/O ports), `sim` (a simulated port space)", "`direct`",
     [](const std::string& v, Settings& s, std::string& e) {
         return take_choice("QX_PORTS", v, kPortsChoices, s.ports, e);
     }},
    {"QX_COM2", "serie", "the device that stands for the second serial port (default: /dev/ttyS1)",
     "the device that stands for the second serial port", "`/dev/ttyS1`",
     [](const std::string& v, Settings& s, std::string&) {
         s.com2 = v;
         return true;
     }},
    {"QX_CHARSET", "kobrel, serie, dinero, bralto",
     "utf-8 (the default) or cp437: what console output is written in",
     "`utf-8`, `cp437`: what console output is written in", "`utf-8`", nullptr},
    {"QX_RECORD", "velaro, tirsen, kobrel, serie",
     "a .gif file the whole run is recorded into, every presented frame",
     "a `.gif` file: the whole run is recorded there, every presented frame (made, or replaced)",
     "none",
     [](const std::string& v, Settings& s, std::string&) {
         s.record_path = v;
         return true;
     }},
    {"QX_RECORD_TIMING", "velaro, tirsen, kobrel, serie",
     "browser (the default: frames on a 20 ms grid, as browsers play) or exact (70 Hz)",
     "`browser` (frames on a 20 ms grid: what is shown at each 20 ms step), `exact` (every frame "
     "at 70 Hz)",
     "`browser`",
     [](const std::string& v, Settings& s, std::string& e) {
         return take_choice("QX_RECORD_TIMING", v, kRecordTimingChoices, s.record_timing, e);
     }},
};

}  // namespace

std::span<const SettingSpec> setting_specs() {
    return kSettings;
}

bool setting_read_by(const SettingSpec& setting, std::string_view program) {
    std::string_view readers = setting.readers;
    while (!readers.empty()) {
        const size_t comma = readers.find(", ");
        // Whole names are compared, so "vel" does not match "velaro". For "velaro, tirsen" comma
        // is 6, the first name is the 6 characters before it, and removing 8 leaves "tirsen". The
        // separator must be exactly a comma and one space.
        if (readers.substr(0, comma) == program) return true;
        if (comma == std::string_view::npos) break;
        readers.remove_prefix(comma + 2);
    }
    return false;
}

std::optional<Settings> parse_settings(const std::map<std::string, std::string>& env,
                                       std::string& error) {
    Settings s;
    for (const SettingSpec& setting : kSettings) {
        // QX_CHARSET has a row for its help but no parser, and calling through its null pointer
        // would crash.
        if (!setting.parse) continue;
        const auto it = env.find(setting.name);
        // A variable set to nothing counts as unset and keeps the default. Names without a row in
        // the table are never looked up, so a misspelt one passes silently.
        if (it == env.end() || it->second.empty()) continue;
        // Settings from earlier rows are discarded with s: the caller gets a complete set or
        // nothing.
        if (!setting.parse(it->second, s, error)) return std::nullopt;
    }
    return s;
}

Settings settings_from_environment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "QX_", 3) != 0) continue;
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        // emplace keeps the first entry if a name occurs twice. The split is at the first '=', so
        // a value may itself contain one.
        env.emplace(std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));
    }
    std::string error;
    auto s = parse_settings(env, error);
    // The message holds text from the user's value, so it is passed as an argument and not as the
    // format, where a '%' would be interpreted. The dereference below relies on refuse not
    // returning.
    if (!s) refuse(kExitBadSetting, "%s", error.c_str());
    return *s;
}

}  // namespace qx
