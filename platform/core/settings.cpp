/*
 * Reads the QX_ variables of the process into a map and turns that map into a Settings value. The
 * parser works on the map alone and starts from the defaults, so a setting that is absent keeps
 * its default. It stops at the first malformed value with a one-line reason, which the environment
 * reader then hands to refuse.
 */
#include "platform/core/settings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/core/error_line.h"
#include "platform/core/exit_status.h"
#include "platform/core/keyscript.h"
#include "platform/core/quote.h"

// POSIX leaves this declaration to the program. It stands outside the namespace so that it names
// the C library's variable.
extern char** environ;

namespace qx {
namespace {

// The unsigned char parameter matters: tolower is undefined for negative values other than EOF,
// which a plain char can hold.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The whole text must be a number, so "2x" fails. strtod also accepts "inf" and "nan", so callers
// must check the range.
bool parse_number(const std::string& text, double& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end == text.c_str() + text.size();
}

}  // namespace

std::optional<Settings> parse_settings(const std::map<std::string, std::string>& env,
                                       std::string& error) {
    Settings s;
    // An empty variable counts as unset: QX_CLOCK= keeps the default.
    auto get = [&](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end() || it->second.empty()) return std::nullopt;
        return it->second;
    };
    // The nullopt it returns becomes the empty result of parse_settings, so callers can set the
    // error and leave in one statement.
    auto fail = [&](const char* name, const std::string& value, const std::string& hint) {
        error = std::string(name) + ": unknown value '" + quoted(value) + "' (" + hint + ")";
        return std::nullopt;
    };

    if (auto v = get("QX_VIDEO")) {
        const std::string l = lower(*v);
        bool known = false;
        std::string hint = "use ";
        const size_t count = std::size(kVideoSettingChoices);
        // Runs on after a match because the same pass builds the hint, "use sdl, tty or none".
        // "auto" and "web" are not in the table and are refused; Auto comes only from leaving the
        // setting out.
        for (size_t i = 0; i < count; ++i) {
            const VideoChoice choice = kVideoSettingChoices[i];
            if (l == video_choice_name(choice)) {
                s.video = choice;
                known = true;
            }
            hint += std::string(i == 0           ? ""
                                : i + 1 == count ? " or "
                                                 : ", ") +
                    video_choice_name(choice);
        }
        if (!known) return fail("QX_VIDEO", *v, hint);
    }
    // A factor of 0 comes only from "max": a written 0 is below 1/64 and is refused, as is "nan",
    // which fails both comparisons.
    if (auto v = get("QX_SPEED")) {
        std::string l = lower(*v);
        double factor = 0;
        if (l == "period")
            s.speed_factor = 1.0;
        else if (l == "max")
            s.speed_factor = 0.0;
        else if (parse_number(l, factor) && factor >= kMinSpeedFactor && factor <= kMaxSpeedFactor)
            s.speed_factor = factor;
        else
            return fail("QX_SPEED", *v, "use period, max or a factor from 1/64 to 64, such as 2");
    }
    if (auto v = get("QX_CLOCK")) {
        std::string l = lower(*v);
        if (l == "real")
            s.clock = ClockKind::Real;
        else if (l == "virtual")
            s.clock = ClockKind::Virtual;
        else
            return fail("QX_CLOCK", *v, "use real or virtual");
    }
    // Parsed here only to refuse a bad script at start-up; the keys are dropped and the text is
    // kept.
    if (auto v = get("QX_KEYS")) {
        std::string why;
        if (!parse_key_script(*v, why)) {
            error = "QX_KEYS: " + why;
            return std::nullopt;
        }
        s.keys = *v;
    }
    if (auto v = get("QX_TRACE")) s.trace_path = *v;
    if (auto v = get("QX_SHOT")) s.shot_dir = *v;
    if (auto v = get("QX_SHOT_AT")) {
        size_t start = 0;
        // As in the key script, <= lets a trailing comma make an empty item, which parse_number
        // refuses.
        while (start <= v->size()) {
            size_t comma = v->find(',', start);
            std::string item =
                v->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            double ms = 0;
            // Written as a negated range so that NaN is refused too. The upper limit keeps the
            // nanoseconds within an int64_t: 1e12 ms is 1e18 ns.
            if (!parse_number(item, ms) || !(ms >= 0 && ms <= 1e12)) {
                error = "QX_SHOT_AT: bad time '" + quoted(item) +
                        "' (use times in ms, such as 100,2500)";
                return std::nullopt;
            }
            s.shot_at_ns.push_back(std::llround(ms * 1e6));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        // A time given twice is one screenshot.
        std::sort(s.shot_at_ns.begin(), s.shot_at_ns.end());
        // unique drops only equal neighbours, so the sort must come first: "200,100,200" leaves
        // 100 ms and 200 ms.
        s.shot_at_ns.erase(std::unique(s.shot_at_ns.begin(), s.shot_at_ns.end()),
                           s.shot_at_ns.end());
    }
    if (auto v = get("QX_PORTS")) {
        std::string l = lower(*v);
        if (l == "direct")
            s.ports = PortsKind::Direct;
        else if (l == "sim")
            s.ports = PortsKind::Sim;
        else
            return fail("QX_PORTS", *v, "use direct or sim");
    }
    if (auto v = get("QX_COM2")) s.com2 = *v;
    if (auto v = get("QX_RECORD")) s.record_path = *v;
    if (auto v = get("QX_RECORD_TIMING")) {
        std::string l = lower(*v);
        if (l == "browser")
            s.record_timing = RecordTiming::Browser;
        else if (l == "exact")
            s.record_timing = RecordTiming::Exact;
        else
            return fail("QX_RECORD_TIMING", *v, "use browser or exact");
    }
    // Both "4:3" and "period" name the default, the stretched picture.
    if (auto v = get("QX_PIXELS")) {
        std::string l = lower(*v);
        if (l == "square")
            s.square_pixels = true;
        else if (l == "4:3" || l == "period")
            s.square_pixels = false;
        else
            return fail("QX_PIXELS", *v, "use 4:3 or square");
    }
    return s;
}

Settings settings_from_environment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        // Takes each QX_ name, including those parse_settings does not look up; such names are
        // ignored without an error.
        if (std::strncmp(*e, "QX_", 3) != 0) continue;
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        // Splits at the first '=', so a value may hold more of them. emplace keeps the first entry
        // if a name occurs twice.
        env.emplace(std::string(*e, static_cast<size_t>(eq - *e)), std::string(eq + 1));
    }
    std::string error;
    auto s = parse_settings(env, error);
    // refuse must not return, since the next line reads s. The message goes through "%s" because
    // it holds user text, in which a % would otherwise be read as a format.
    if (!s) refuse(kExitBadSetting, "%s", error.c_str());
    return *s;
}

}  // namespace qx
