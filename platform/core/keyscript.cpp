#include "platform/core/keyscript.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/core/charset.h"

namespace qx {
namespace {

struct NamedKey {
    std::string_view name;
    std::vector<uint8_t> bytes;
};

const std::vector<NamedKey>& named_keys() {
    static const std::vector<NamedKey> keys = {
        {"esc", {27}},        {"enter", {13}},     {"space", {32}},     {"tab", {9}},
        {"bs", {8}},          {"up", {0, 0x48}},   {"down", {0, 0x50}}, {"left", {0, 0x4B}},
        {"right", {0, 0x4D}}, {"home", {0, 0x47}}, {"end", {0, 0x4F}},  {"pgup", {0, 0x49}},
        {"pgdn", {0, 0x51}},  {"ins", {0, 0x52}},  {"del", {0, 0x53}},  {"f1", {0, 0x3B}},
        {"f2", {0, 0x3C}},    {"f3", {0, 0x3D}},   {"f4", {0, 0x3E}},   {"f5", {0, 0x3F}},
        {"f6", {0, 0x40}},    {"f7", {0, 0x41}},   {"f8", {0, 0x42}},   {"f9", {0, 0x43}},
        {"f10", {0, 0x44}},   {"f11", {0, 0x85}},  {"f12", {0, 0x86}},
    };
    return keys;
}

// Decodes one whole UTF-8 character; false unless text is exactly one.
bool single_utf8(std::string_view text, char32_t& cp) {
    if (text.empty()) return false;
    auto b0 = static_cast<unsigned char>(text[0]);
    size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    if (len == 0 || text.size() != len) return false;
    cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t i = 1; i < len; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if ((b >> 6) != 2) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> key_bytes_by_name(std::string_view name) {
    std::string l(name);
    std::transform(l.begin(), l.end(), l.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& k : named_keys())
        if (k.name == l) return k.bytes;
    return std::nullopt;
}

std::optional<std::vector<ScriptedKey>> parse_key_script(std::string_view script,
                                                         std::string& error) {
    std::vector<ScriptedKey> keys;
    size_t start = 0;
    while (start <= script.size()) {
        size_t comma = script.find(',', start);
        // A lone comma key ("100:,") is not expressible; 0x2c stands for it.
        std::string_view item = script.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        auto bad = [&](const std::string& why) {
            error = "bad item '" + std::string(item) + "' (" + why + ")";
            return std::nullopt;
        };
        size_t colon = item.find(':');
        if (colon == std::string_view::npos) return bad("expected time:key, such as 100:esc");
        std::string time_text(item.substr(0, colon));
        std::string_view key = item.substr(colon + 1);
        errno = 0;
        char* end = nullptr;
        double ms = time_text.empty() ? -1 : std::strtod(time_text.c_str(), &end);
        if (time_text.empty() || errno != 0 || end != time_text.c_str() + time_text.size() ||
            !(ms >= 0) || ms > 1e12 || !std::isdigit(static_cast<unsigned char>(time_text[0])))
            return bad("the time must be a number of ms");
        ScriptedKey sk;
        sk.at_ns = std::llround(ms * 1e6);
        char32_t cp = 0;
        if (key.size() == 4 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X') &&
            std::isxdigit(static_cast<unsigned char>(key[2])) &&
            std::isxdigit(static_cast<unsigned char>(key[3]))) {
            sk.bytes = {static_cast<uint8_t>(
                std::strtoul(std::string(key.substr(2)).c_str(), nullptr, 16))};
        } else if (auto named = key_bytes_by_name(key); named && key.size() > 1) {
            sk.bytes = *named;
        } else if (single_utf8(key, cp)) {
            int b = unicode_to_cp437(cp);
            if (b < 0) return bad("the character has no code page 437 byte");
            sk.bytes = {static_cast<uint8_t>(b)};
        } else {
            return bad(key.empty() ? "no key after the colon" : "unknown key name");
        }
        keys.push_back(std::move(sk));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const ScriptedKey& a, const ScriptedKey& b) { return a.at_ns < b.at_ns; });
    return keys;
}

}  // namespace qx
