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

#include "platform/core/cp437_table.h"
#include "tools/fontgen/psf.h"

namespace {

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

constexpr int kRomHeight = 16;
constexpr int kGraphHeight = 8;

// What each code page 437 byte shows on screen, as a Unicode code point: the platform's table.
constexpr const std::array<char32_t, 256>& kCp437 = qx::kCp437Glyphs;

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
