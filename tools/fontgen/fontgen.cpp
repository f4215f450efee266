// qx_fontgen: writes the C++ source of qx's two bitmap fonts (see platform/core/fonts.h) from PSF
// console fonts, picking each code page 437 glyph through the fonts' Unicode tables.
//
//   qx_fontgen --out fonts.cpp --rom16 a.psf.gz,b.psf.gz --graph8 c.psf.gz,d.psf.gz
//
// Fonts are searched in the order given. The build fails, naming the code points, if any glyph of
// code page 437 is found in none of them.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/fontgen/psf.h"

namespace {

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

constexpr int kRomHeight = 16;
constexpr int kGraphHeight = 8;

// What each code page 437 byte shows on screen, as a Unicode code point. 0x00 is the blank
// glyph; 0x01-0x1F and 0x7F are the graphic glyphs the display shows for those bytes.
constexpr std::array<char32_t, 256> kCp437 = {
    // 0x00
    0x0000,
    0x263A,
    0x263B,
    0x2665,
    0x2666,
    0x2663,
    0x2660,
    0x2022,
    0x25D8,
    0x25CB,
    0x25D9,
    0x2642,
    0x2640,
    0x266A,
    0x266B,
    0x263C,
    // 0x10
    0x25BA,
    0x25C4,
    0x2195,
    0x203C,
    0x00B6,
    0x00A7,
    0x25AC,
    0x21A8,
    0x2191,
    0x2193,
    0x2192,
    0x2190,
    0x221F,
    0x2194,
    0x25B2,
    0x25BC,
    // 0x20
    0x0020,
    0x0021,
    0x0022,
    0x0023,
    0x0024,
    0x0025,
    0x0026,
    0x0027,
    0x0028,
    0x0029,
    0x002A,
    0x002B,
    0x002C,
    0x002D,
    0x002E,
    0x002F,
    // 0x30
    0x0030,
    0x0031,
    0x0032,
    0x0033,
    0x0034,
    0x0035,
    0x0036,
    0x0037,
    0x0038,
    0x0039,
    0x003A,
    0x003B,
    0x003C,
    0x003D,
    0x003E,
    0x003F,
    // 0x40
    0x0040,
    0x0041,
    0x0042,
    0x0043,
    0x0044,
    0x0045,
    0x0046,
    0x0047,
    0x0048,
    0x0049,
    0x004A,
    0x004B,
    0x004C,
    0x004D,
    0x004E,
    0x004F,
    // 0x50
    0x0050,
    0x0051,
    0x0052,
    0x0053,
    0x0054,
    0x0055,
    0x0056,
    0x0057,
    0x0058,
    0x0059,
    0x005A,
    0x005B,
    0x005C,
    0x005D,
    0x005E,
    0x005F,
    // 0x60
    0x0060,
    0x0061,
    0x0062,
    0x0063,
    0x0064,
    0x0065,
    0x0066,
    0x0067,
    0x0068,
    0x0069,
    0x006A,
    0x006B,
    0x006C,
    0x006D,
    0x006E,
    0x006F,
    // 0x70
    0x0070,
    0x0071,
    0x0072,
    0x0073,
    0x0074,
    0x0075,
    0x0076,
    0x0077,
    0x0078,
    0x0079,
    0x007A,
    0x007B,
    0x007C,
    0x007D,
    0x007E,
    0x2302,
    // 0x80
    0x00C7,
    0x00FC,
    0x00E9,
    0x00E2,
    0x00E4,
    0x00E0,
    0x00E5,
    0x00E7,
    0x00EA,
    0x00EB,
    0x00E8,
    0x00EF,
    0x00EE,
    0x00EC,
    0x00C4,
    0x00C5,
    // 0x90
    0x00C9,
    0x00E6,
    0x00C6,
    0x00F4,
    0x00F6,
    0x00F2,
    0x00FB,
    0x00F9,
    0x00FF,
    0x00D6,
    0x00DC,
    0x00A2,
    0x00A3,
    0x00A5,
    0x20A7,
    0x0192,
    // 0xA0
    0x00E1,
    0x00ED,
    0x00F3,
    0x00FA,
    0x00F1,
    0x00D1,
    0x00AA,
    0x00BA,
    0x00BF,
    0x2310,
    0x00AC,
    0x00BD,
    0x00BC,
    0x00A1,
    0x00AB,
    0x00BB,
    // 0xB0
    0x2591,
    0x2592,
    0x2593,
    0x2502,
    0x2524,
    0x2561,
    0x2562,
    0x2556,
    0x2555,
    0x2563,
    0x2551,
    0x2557,
    0x255D,
    0x255C,
    0x255B,
    0x2510,
    // 0xC0
    0x2514,
    0x2534,
    0x252C,
    0x251C,
    0x2500,
    0x253C,
    0x255E,
    0x255F,
    0x255A,
    0x2554,
    0x2569,
    0x2566,
    0x2560,
    0x2550,
    0x256C,
    0x2567,
    // 0xD0
    0x2568,
    0x2564,
    0x2565,
    0x2559,
    0x2558,
    0x2552,
    0x2553,
    0x256B,
    0x256A,
    0x2518,
    0x250C,
    0x2588,
    0x2584,
    0x258C,
    0x2590,
    0x2580,
    // 0xE0
    0x03B1,
    0x00DF,
    0x0393,
    0x03C0,
    0x03A3,
    0x03C3,
    0x00B5,
    0x03C4,
    0x03A6,
    0x0398,
    0x03A9,
    0x03B4,
    0x221E,
    0x03C6,
    0x03B5,
    0x2229,
    // 0xF0
    0x2261,
    0x00B1,
    0x2265,
    0x2264,
    0x2320,
    0x2321,
    0x00F7,
    0x2248,
    0x00B0,
    0x2219,
    0x00B7,
    0x221A,
    0x207F,
    0x00B2,
    0x25A0,
    0x00A0,
};

// Stand-ins for code points the fonts lack: the pointers drawn as the triangles they look like,
// and the no-break space drawn as a space.
constexpr std::array<qx::psf::Alternate, 3> kAlternates = {{
    {0x25BA, 0x25B6},
    {0x25C4, 0x25C0},
    {0x00A0, 0x0020},
}};

// Bytes whose 8 x 8 glyph, when no 8 x 8 font has one, is made from the 8 x 16 glyph.
constexpr std::array<uint8_t, 5> kDerivedGraphGlyphs = {0x9E, 0xA9, 0xEC, 0xEF, 0xF0};
// Bytes whose 8 x 8 glyph is always made from the 8 x 16 glyph: the 8 x 8 console fonts list the
// Greek letters of 0xE0-0xEE on bitmaps of other characters (a box piece for Gamma, "<=" for
// sigma, ...); only beta-s and mu are drawn right there.
constexpr std::array<uint8_t, 12> kRedrawnGraphGlyphs = {0xE0, 0xE2, 0xE3, 0xE4, 0xE5, 0xE7,
                                                         0xE8, 0xE9, 0xEA, 0xEB, 0xED, 0xEE};

// Largest decompressed font accepted; console fonts are a few kilobytes.
constexpr size_t kMaxFontBytes = size_t{16} << 20;

struct Options {
    std::string out;
    std::vector<std::string> rom16;
    std::vector<std::string> graph8;
};

void print_usage() {
    std::fprintf(stderr,
                 "usage: qx_fontgen --out FILE.cpp --rom16 FONT[,FONT...] --graph8 FONT[,FONT...]\n"
                 "  FONT is a PSF1 or PSF2 file, gzip-compressed or not; the first font listed\n"
                 "  that has a glyph supplies it.\n");
}

std::vector<std::string> split_list(std::string_view list) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) items.emplace_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const std::string_view value = argv[++i];
        if (arg == "--out") {
            options.out = value;
        } else if (arg == "--rom16") {
            options.rom16 = split_list(value);
        } else if (arg == "--graph8") {
            options.graph8 = split_list(value);
        } else {
            return std::nullopt;
        }
    }
    if (options.out.empty() || options.rom16.empty() || options.graph8.empty()) {
        return std::nullopt;
    }
    return options;
}

struct GzCloser {
    void operator()(gzFile_s* file) const { gzclose(file); }
};
using GzFile = std::unique_ptr<gzFile_s, GzCloser>;

// Reads a whole file, inflating it if it is gzip data (zlib passes other files through).
bool read_font_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    errno = 0;
    GzFile file(gzopen(path.c_str(), "rb"));
    if (!file) {
        error = errno != 0 ? std::strerror(errno) : "cannot open";
        return false;
    }
    bytes.clear();
    std::array<uint8_t, 16384> chunk{};
    for (;;) {
        const int got = gzread(file.get(), chunk.data(), static_cast<unsigned>(chunk.size()));
        if (got < 0) {
            int code = 0;
            const char* message = gzerror(file.get(), &code);
            error = code == Z_ERRNO ? std::strerror(errno) : message;
            return false;
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
        if (bytes.size() > kMaxFontBytes) {
            error = "larger than any console font";
            return false;
        }
    }
    return true;
}

// Loads the fonts of one size, in order; on failure prints why, naming the file.
std::optional<std::vector<qx::psf::Font>> load_fonts(const std::vector<std::string>& paths,
                                                     int height) {
    std::vector<qx::psf::Font> fonts;
    for (const std::string& path : paths) {
        std::vector<uint8_t> bytes;
        std::string error;
        if (!read_font_file(path, bytes, error)) {
            std::fprintf(stderr, "qx_fontgen: %s: %s\n", path.c_str(), error.c_str());
            return std::nullopt;
        }
        qx::psf::ParseResult parsed = qx::psf::parse(bytes);
        if (!parsed.font) {
            std::fprintf(stderr, "qx_fontgen: %s: %s\n", path.c_str(), parsed.error.c_str());
            return std::nullopt;
        }
        if (parsed.font->width != 8 || parsed.font->height != height) {
            std::fprintf(stderr, "qx_fontgen: %s: glyphs are %dx%d, 8x%d wanted\n", path.c_str(),
                         parsed.font->width, parsed.font->height, height);
            return std::nullopt;
        }
        if (parsed.font->unicode.empty()) {
            std::fprintf(stderr, "qx_fontgen: %s: font has no Unicode table\n", path.c_str());
            return std::nullopt;
        }
        fonts.push_back(std::move(*parsed.font));
    }
    return fonts;
}

// The byte of code page 437 that shows `code_point`.
int cp437_byte(char32_t code_point) {
    for (size_t i = 0; i < kCp437.size(); ++i) {
        if (kCp437[i] == code_point) return static_cast<int>(i);
    }
    return -1;
}

void report_missing(const char* what, const std::vector<char32_t>& missing) {
    std::string list;
    for (const char32_t code_point : missing) {
        char byte[8] = {};
        std::snprintf(byte, sizeof byte, "0x%02X", cp437_byte(code_point));
        if (!list.empty()) list += ", ";
        list += qx::psf::code_point_name(code_point) + " (byte " + byte + ")";
    }
    std::fprintf(stderr, "qx_fontgen: no %s glyph in any font given for %zu code points: %s\n",
                 what, missing.size(), list.c_str());
}

void write_array(std::ostream& out, const char* name, const char* height_name,
                 const std::vector<uint8_t>& bitmap, int height) {
    out << "const std::array<uint8_t, 256 * " << height_name << "> " << name << " = {\n";
    for (int glyph = 0; glyph < 256; ++glyph) {
        char line[16] = {};
        std::snprintf(line, sizeof line, "    // 0x%02X\n", glyph);
        out << line << "   ";
        for (int row = 0; row < height; ++row) {
            char byte[8] = {};
            std::snprintf(byte, sizeof byte, " 0x%02X,",
                          bitmap[static_cast<size_t>(glyph * height + row)]);
            out << byte;
        }
        out << "\n";
    }
    out << "};\n";
}

std::string join(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) {
        const size_t slash = path.rfind('/');
        if (!text.empty()) text += ", ";
        text += slash == std::string::npos ? path : path.substr(slash + 1);
    }
    return text;
}

// Writes next to the target and renames, so that a failed run never leaves a partial source that
// the build would take as up to date.
bool write_source(const Options& options, const std::vector<uint8_t>& rom16,
                  const std::vector<uint8_t>& graph8) {
    std::ostringstream text;
    text << "// Generated by qx_fontgen: do not edit.\n"
         << "// 8x16 from " << join(options.rom16) << "; 8x8 from " << join(options.graph8) << ".\n"
         << "#include \"platform/core/fonts.h\"\n\n"
         << "namespace qx {\n\n";
    write_array(text, "rom_font_8x16", "kRomGlyphHeight", rom16, kRomHeight);
    text << "\n";
    write_array(text, "graph_font_8x8", "kGraphGlyphHeight", graph8, kGraphHeight);
    text << "\n}  // namespace qx\n";

    const std::string temp = options.out + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file << text.str();
        file.close();
        if (!file) {
            std::fprintf(stderr, "qx_fontgen: %s: %s\n", temp.c_str(), std::strerror(errno));
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), options.out.c_str()) != 0) {
        std::fprintf(stderr, "qx_fontgen: %s: %s\n", options.out.c_str(), std::strerror(errno));
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        print_usage();
        return kUsage;
    }
    const auto rom_fonts = load_fonts(options->rom16, kRomHeight);
    const auto graph_fonts = load_fonts(options->graph8, kGraphHeight);
    if (!rom_fonts || !graph_fonts) return kFailed;

    const qx::psf::Assembled rom = qx::psf::assemble(*rom_fonts, kCp437, kRomHeight, kAlternates);
    qx::psf::Assembled graph = qx::psf::assemble(*graph_fonts, kCp437, kGraphHeight, kAlternates);

    // The few 8 x 8 glyphs no font has, or has wrong, are halved from their 8 x 16 glyphs.
    const auto rom_has = [&](char32_t code_point) {
        return std::find(rom.missing.begin(), rom.missing.end(), code_point) == rom.missing.end();
    };
    const auto derive = [&](int byte) {
        const auto source = std::span<const uint8_t>(rom.bitmap)
                                .subspan(static_cast<size_t>(byte * kRomHeight), kRomHeight);
        const std::vector<uint8_t> half = qx::psf::halve_height(source);
        std::copy(half.begin(), half.end(),
                  graph.bitmap.begin() + static_cast<std::ptrdiff_t>(byte * kGraphHeight));
    };
    std::vector<char32_t> graph_missing;
    for (const char32_t code_point : graph.missing) {
        const int byte = cp437_byte(code_point);
        const bool derivable = std::find(kDerivedGraphGlyphs.begin(), kDerivedGraphGlyphs.end(),
                                         byte) != kDerivedGraphGlyphs.end();
        if (derivable && rom_has(code_point)) {
            derive(byte);
        } else {
            graph_missing.push_back(code_point);
        }
    }
    for (const uint8_t byte : kRedrawnGraphGlyphs) {
        if (rom_has(kCp437[byte])) derive(byte);
    }

    if (!rom.missing.empty()) report_missing("8x16", rom.missing);
    if (!graph_missing.empty()) report_missing("8x8", graph_missing);
    if (!rom.missing.empty() || !graph_missing.empty()) return kFailed;

    return write_source(*options, rom.bitmap, graph.bitmap) ? kOk : kFailed;
}
