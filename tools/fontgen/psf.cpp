#include "tools/fontgen/psf.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/core/utf8.h"

namespace qx::psf {

namespace {

constexpr uint8_t kPsf1Magic[2] = {0x36, 0x04};
constexpr uint8_t kPsf1Mode512 = 0x01;
constexpr uint8_t kPsf1ModeHasTab = 0x02;
constexpr uint8_t kPsf1ModeHasSeq = 0x04;
constexpr uint16_t kPsf1Separator = 0xFFFF;
constexpr uint16_t kPsf1StartSeq = 0xFFFE;
constexpr size_t kPsf1HeaderSize = 4;

constexpr uint8_t kPsf2Magic[4] = {0x72, 0xB5, 0x4A, 0x86};
constexpr uint32_t kPsf2HasUnicodeTable = 0x01;
constexpr uint8_t kPsf2Separator = 0xFF;
constexpr uint8_t kPsf2StartSeq = 0xFE;
constexpr size_t kPsf2HeaderSize = 32;

// Limits far above any console font, so that sizes stay small enough for int arithmetic.
constexpr uint32_t kMaxGlyphs = 1u << 20;
constexpr uint32_t kMaxDimension = 1024;

ParseResult fail(std::string message) {
    return ParseResult{std::nullopt, std::move(message)};
}

uint32_t read_le32(std::span<const uint8_t> bytes, size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

// Records the first glyph for each code point; later duplicates are ignored.
void add_mapping(Font& font, char32_t code_point, int glyph) {
    font.unicode.emplace(code_point, glyph);
}

// PSF1 table: per glyph, 16-bit little-endian code points up to 0xFFFF; 0xFFFE begins the
// glyph's sequences, which run up to that same 0xFFFF.
std::string read_psf1_table(std::span<const uint8_t> table, Font& font) {
    size_t at = 0;
    for (int glyph = 0; glyph < font.glyph_count; ++glyph) {
        bool in_sequences = false;
        for (;;) {
            if (at + 2 > table.size()) {
                return "Unicode table ends inside the entry of glyph " + std::to_string(glyph);
            }
            const uint16_t value = static_cast<uint16_t>(table[at] | table[at + 1] << 8);
            at += 2;
            if (value == kPsf1Separator) break;
            if (value == kPsf1StartSeq) {
                in_sequences = true;
            } else if (!in_sequences) {
                add_mapping(font, value, glyph);
            }
        }
    }
    if (at != table.size()) {
        return std::to_string(table.size() - at) + " stray bytes after the Unicode table";
    }
    return {};
}

// PSF2 table: per glyph, UTF-8 code points up to 0xFF; 0xFE begins each of the glyph's
// sequences, which run up to that same 0xFF. Neither byte ever occurs inside UTF-8.
std::string read_psf2_table(std::span<const uint8_t> table, Font& font) {
    size_t at = 0;
    for (int glyph = 0; glyph < font.glyph_count; ++glyph) {
        bool in_sequences = false;
        for (;;) {
            if (at >= table.size()) {
                return "Unicode table ends inside the entry of glyph " + std::to_string(glyph);
            }
            if (table[at] == kPsf2Separator) {
                ++at;
                break;
            }
            if (table[at] == kPsf2StartSeq) {
                in_sequences = true;
                ++at;
                continue;
            }
            char32_t code_point = 0;
            const size_t start = at;
            if (!decode_utf8(table, at, code_point)) {
                return "bad UTF-8 at byte " + std::to_string(start) +
                       " of the Unicode table (glyph " + std::to_string(glyph) + ")";
            }
            if (!in_sequences) add_mapping(font, code_point, glyph);
        }
    }
    if (at != table.size()) {
        return std::to_string(table.size() - at) + " stray bytes after the Unicode table";
    }
    return {};
}

ParseResult parse_psf1(std::span<const uint8_t> bytes) {
    if (bytes.size() < kPsf1HeaderSize) return fail("PSF1 header truncated");
    const uint8_t mode = bytes[2];
    const uint8_t charsize = bytes[3];
    if ((mode & ~(kPsf1Mode512 | kPsf1ModeHasTab | kPsf1ModeHasSeq)) != 0) {
        return fail("PSF1 header has unknown mode bits (mode " + std::to_string(mode) + ")");
    }
    if (charsize == 0) return fail("PSF1 header gives glyphs of 0 rows");

    Font font;
    font.version = 1;
    font.width = 8;
    font.height = charsize;
    font.bytes_per_glyph = charsize;
    font.glyph_count = (mode & kPsf1Mode512) != 0 ? 512 : 256;
    const size_t glyph_bytes = static_cast<size_t>(font.glyph_count) * charsize;
    if (bytes.size() - kPsf1HeaderSize < glyph_bytes) {
        return fail("PSF1 glyph data truncated: " + std::to_string(glyph_bytes) +
                    " bytes needed, " + std::to_string(bytes.size() - kPsf1HeaderSize) +
                    " present");
    }
    const auto glyph_data = bytes.subspan(kPsf1HeaderSize, glyph_bytes);
    font.glyphs.assign(glyph_data.begin(), glyph_data.end());

    const auto rest = bytes.subspan(kPsf1HeaderSize + glyph_bytes);
    if ((mode & (kPsf1ModeHasTab | kPsf1ModeHasSeq)) != 0) {
        if (std::string error = read_psf1_table(rest, font); !error.empty()) {
            return fail("PSF1 " + error);
        }
    } else if (!rest.empty()) {
        return fail("PSF1 has " + std::to_string(rest.size()) + " stray bytes after its glyphs");
    }
    return ParseResult{std::move(font), {}};
}

ParseResult parse_psf2(std::span<const uint8_t> bytes) {
    if (bytes.size() < kPsf2HeaderSize) return fail("PSF2 header truncated");
    const uint32_t version = read_le32(bytes, 4);
    const uint32_t header_size = read_le32(bytes, 8);
    const uint32_t flags = read_le32(bytes, 12);
    const uint32_t length = read_le32(bytes, 16);
    const uint32_t charsize = read_le32(bytes, 20);
    const uint32_t height = read_le32(bytes, 24);
    const uint32_t width = read_le32(bytes, 28);

    if (version != 0) return fail("PSF2 version " + std::to_string(version) + " is not known");
    if (header_size < kPsf2HeaderSize || header_size > bytes.size()) {
        return fail("PSF2 header size " + std::to_string(header_size) + " is out of range");
    }
    if (length == 0 || length > kMaxGlyphs) {
        return fail("PSF2 glyph count " + std::to_string(length) + " is out of range");
    }
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
        return fail("PSF2 glyph size " + std::to_string(width) + "x" + std::to_string(height) +
                    " is out of range");
    }
    if (charsize != height * ((width + 7) / 8)) {
        return fail("PSF2 bytes per glyph " + std::to_string(charsize) + " do not match " +
                    std::to_string(width) + "x" + std::to_string(height));
    }
    // Both factors are bounded above, so the product fits in 64 bits.
    const uint64_t glyph_bytes = uint64_t{length} * charsize;
    if (bytes.size() - header_size < glyph_bytes) {
        return fail("PSF2 glyph data truncated: " + std::to_string(glyph_bytes) +
                    " bytes needed, " + std::to_string(bytes.size() - header_size) + " present");
    }

    Font font;
    font.version = 2;
    font.width = static_cast<int>(width);
    font.height = static_cast<int>(height);
    font.bytes_per_glyph = static_cast<int>(charsize);
    font.glyph_count = static_cast<int>(length);
    const auto glyph_data = bytes.subspan(header_size, static_cast<size_t>(glyph_bytes));
    font.glyphs.assign(glyph_data.begin(), glyph_data.end());

    const auto rest = bytes.subspan(header_size + static_cast<size_t>(glyph_bytes));
    if ((flags & kPsf2HasUnicodeTable) != 0) {
        if (std::string error = read_psf2_table(rest, font); !error.empty()) {
            return fail("PSF2 " + error);
        }
    } else if (!rest.empty()) {
        return fail("PSF2 has " + std::to_string(rest.size()) + " stray bytes after its glyphs");
    }
    return ParseResult{std::move(font), {}};
}

bool starts_with(std::span<const uint8_t> bytes, std::span<const uint8_t> magic) {
    if (bytes.size() < magic.size()) return false;
    for (size_t i = 0; i < magic.size(); ++i) {
        if (bytes[i] != magic[i]) return false;
    }
    return true;
}

}  // namespace

ParseResult parse(std::span<const uint8_t> bytes) {
    if (starts_with(bytes, kPsf2Magic)) return parse_psf2(bytes);
    if (starts_with(bytes, kPsf1Magic)) return parse_psf1(bytes);
    return fail("not a PSF font (bad magic number)");
}

std::optional<std::span<const uint8_t>> find_glyph(const Font& font, char32_t code_point) {
    const auto it = font.unicode.find(code_point);
    if (it == font.unicode.end()) return std::nullopt;
    const auto size = static_cast<size_t>(font.bytes_per_glyph);
    // parse() only maps indices below glyph_count, and `glyphs` holds glyph_count glyphs.
    return std::span<const uint8_t>(font.glyphs)
        .subspan(static_cast<size_t>(it->second) * size, size);
}

Assembled assemble(std::span<const Font> fonts, std::span<const char32_t> wanted, int height,
                   std::span<const Alternate> alternates) {
    Assembled out;
    out.bitmap.assign(wanted.size() * static_cast<size_t>(height), 0);
    std::vector<bool> filled(wanted.size(), false);

    // Per font, which wanted code points each glyph is listed for. Fonts list rough stand-ins in
    // their tables too (a single-line box piece for a double-line one, an arrow for a triangle);
    // such a glyph shows up as one listed for two wanted code points.
    std::vector<std::map<int, std::vector<char32_t>>> listed(fonts.size());
    for (size_t f = 0; f < fonts.size(); ++f) {
        for (const char32_t code_point : wanted) {
            const auto it = fonts[f].unicode.find(code_point);
            if (code_point != 0 && it != fonts[f].unicode.end()) {
                listed[f][it->second].push_back(code_point);
            }
        }
    }
    const auto listed_for_other = [&](size_t f, int glyph, char32_t code_point) {
        const auto it = listed[f].find(glyph);
        if (it == listed[f].end()) return false;
        for (const char32_t other : it->second) {
            if (other != code_point) return true;
        }
        return false;
    };

    // Finds a glyph for `code_point` drawn from `candidate`; with `sole`, only a glyph listed for
    // no other wanted code point will do.
    const auto lookup = [&](char32_t code_point, char32_t candidate,
                            bool sole) -> std::optional<std::span<const uint8_t>> {
        for (size_t f = 0; f < fonts.size(); ++f) {
            const Font& font = fonts[f];
            if (font.width != 8 || font.height != height) continue;
            const auto it = font.unicode.find(candidate);
            if (it == font.unicode.end()) continue;
            if (sole && listed_for_other(f, it->second, code_point)) continue;
            return find_glyph(font, candidate);
        }
        return std::nullopt;
    };

    // First every glyph that is a font's own for its code point, then the shared ones.
    for (const bool sole : {true, false}) {
        for (size_t i = 0; i < wanted.size(); ++i) {
            const char32_t code_point = wanted[i];
            if (filled[i] || code_point == 0) continue;  // U+0000 stays the blank glyph
            auto glyph = lookup(code_point, code_point, sole);
            for (const Alternate& alternate : alternates) {
                if (glyph) break;
                if (alternate.code_point == code_point) {
                    glyph = lookup(code_point, alternate.stand_in, sole);
                }
            }
            if (!glyph) continue;
            filled[i] = true;
            if (!sole) out.shared.push_back(code_point);
            std::copy(
                glyph->begin(), glyph->end(),
                out.bitmap.begin() + static_cast<std::ptrdiff_t>(i * static_cast<size_t>(height)));
        }
    }
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (!filled[i] && wanted[i] != 0) out.missing.push_back(wanted[i]);
    }
    return out;
}

namespace {

// Pixels that merging `rows` into their OR adds, summed over the rows.
int merge_cost(std::span<const uint8_t> rows) {
    uint8_t merged = 0;
    for (const uint8_t row : rows)
        merged = static_cast<uint8_t>(merged | row);
    int cost = 0;
    for (const uint8_t row : rows)
        cost += std::popcount(static_cast<uint8_t>(merged ^ row));
    return cost;
}

}  // namespace

std::vector<uint8_t> halve_height(std::span<const uint8_t> glyph) {
    // Cut the rows into n runs of 1 to 4 rows, each drawn as the OR of its rows, at the least cost:
    // the pixels merging adds, plus a little for every run that is not a pair, so that the glyph
    // keeps its proportions and baseline. Pairs alone would, for instance, fuse two of the three
    // bars of U+2261.
    constexpr int kMaxRun = 4;
    constexpr int kUnevenCost = 2;
    constexpr int kInfinite = 1 << 20;
    const int rows = static_cast<int>(glyph.size());
    const int half_rows = rows / 2;
    // best[k][r]: least cost of drawing the first r source rows as k output rows.
    std::vector<std::vector<int>> best(static_cast<size_t>(half_rows + 1),
                                       std::vector<int>(static_cast<size_t>(rows + 1), kInfinite));
    std::vector<std::vector<int>> run(best.size(), std::vector<int>(best[0].size(), 0));
    best[0][0] = 0;
    for (int k = 1; k <= half_rows; ++k) {
        for (int r = k; r <= rows; ++r) {
            for (int length = 1; length <= kMaxRun && length <= r; ++length) {
                const int before =
                    best[static_cast<size_t>(k - 1)][static_cast<size_t>(r - length)];
                if (before >= kInfinite) continue;
                const int cost = before +
                                 merge_cost(glyph.subspan(static_cast<size_t>(r - length),
                                                          static_cast<size_t>(length))) +
                                 kUnevenCost * std::abs(length - 2);
                auto& slot = best[static_cast<size_t>(k)][static_cast<size_t>(r)];
                if (cost < slot) {
                    slot = cost;
                    run[static_cast<size_t>(k)][static_cast<size_t>(r)] = length;
                }
            }
        }
    }
    std::vector<uint8_t> half(static_cast<size_t>(half_rows), 0);
    int r = rows;
    for (int k = half_rows; k >= 1; --k) {
        const int length = run[static_cast<size_t>(k)][static_cast<size_t>(r)];
        for (int i = r - length; i < r; ++i) {
            half[static_cast<size_t>(k - 1)] |= glyph[static_cast<size_t>(i)];
        }
        r -= length;
    }
    return half;
}

std::string code_point_name(char32_t code_point) {
    char text[16] = {};
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code_point));
    return text;
}

}  // namespace qx::psf
