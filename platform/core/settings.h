// The QX_* settings, read once from the environment at start-up. QX_CHARSET is the console
// stream's own (charset.h): it is read before any of these, by every program.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

// Web: the page of the web build, the one screen there (never a QX_VIDEO value).
enum class VideoChoice { Auto, Sdl, Tty, None, Web };
// The name of each display choice, as QX_VIDEO gives it and the table of display backends names
// each backend ("web" for the page, which QX_VIDEO never names; "auto" for Auto).
constexpr const char* video_choice_name(VideoChoice choice) {
    switch (choice) {
        case VideoChoice::Sdl:
            return "sdl";
        case VideoChoice::Tty:
            return "tty";
        case VideoChoice::None:
            return "none";
        case VideoChoice::Web:
            return "web";
        case VideoChoice::Auto:
            break;
    }
    return "auto";
}
// The choices QX_VIDEO may name, in the order its help gives them.
inline constexpr VideoChoice kVideoSettingChoices[] = {VideoChoice::Sdl, VideoChoice::Tty,
                                                       VideoChoice::None};
enum class ClockKind { Real, Virtual };
enum class PortsKind { Direct, Sim };
// QX_RECORD_TIMING: what a recording's delays follow. Browser: the frame shown at each 20 ms step
// of program time (web browsers show no GIF image for less); Exact: every presented frame at 70 Hz.
enum class RecordTiming { Browser, Exact };

// The range of QX_SPEED factors, and of the window's slower / faster hotkeys.
inline constexpr double kMinSpeedFactor = 1.0 / 64;
inline constexpr double kMaxSpeedFactor = 64.0;

struct Settings {
    VideoChoice video = VideoChoice::Auto;
    // Drawing speed: 0 draws flat out ("max"); otherwise a factor of the period PC's speed.
    double speed_factor = 1.0;
    ClockKind clock = ClockKind::Real;
    std::optional<std::string> keys;  // the key script, unparsed
    std::optional<std::string> trace_path;
    std::string shot_dir = ".";
    std::vector<int64_t> shot_at_ns;  // sorted, each time once
    PortsKind ports = PortsKind::Direct;
    std::string com2 = "/dev/ttyS1";
    bool square_pixels = false;              // QX_PIXELS=square: no 4:3 stretch in the window
    std::optional<std::string> record_path;  // QX_RECORD: a GIF of every presented frame
    RecordTiming record_timing = RecordTiming::Browser;  // QX_RECORD_TIMING
};

// One QX_* setting, all that qx says of it in one place: the parser, each program's --help, and
// the checks of the manual pages and of the settings page (docs/settings.md) all read this.
struct SettingSpec {
    const char* name;  // QX_VIDEO
    // The programs that read it, as the settings page lists them: "velaro, tirsen".
    const char* readers;
    const char* help;  // its line in --help
    // Its values and its default, as the settings page's table gives them (Markdown).
    const char* values;
    const char* default_value;
    // Takes a value that is not empty into settings. A malformed value leaves settings as they
    // were and returns false, with error set to one line naming the setting and the fault.
    // Nothing for QX_CHARSET, which the console stream reads before any of these (charset.h).
    bool (*parse)(const std::string& value, Settings& settings, std::string& error);
};

// Every setting, in the order --help and the settings page give them.
std::span<const SettingSpec> setting_specs();

// Whether program (velaro, kobrel ...) is one of the setting's readers.
bool setting_read_by(const SettingSpec& setting, std::string_view program);

// Parses the settings from an environment given as name -> value. On a malformed value returns
// nothing and sets error to one line naming the setting and the fault.
std::optional<Settings> parse_settings(const std::map<std::string, std::string>& env,
                                       std::string& error);

// The settings of this process. A malformed setting is refused: one line on standard error naming
// the program and the setting, exit status 2.
Settings settings_from_environment();

}  // namespace qx
