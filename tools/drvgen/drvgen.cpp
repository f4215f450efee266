// qx_drvgen: builds a qx driver file (*.BGI) from its text source in drivers/.
//
//   qx_drvgen <source.txt> <output.BGI>
//
// The source holds a "name <NAME>" line and one "mode <n> <width> <height> <colours> <palette>"
// line per mode, numbered from 0 in order; '#' starts a comment. The palette is named, and built
// by palettes.cpp. The file written is read back through the platform's own reader before it is
// put in place, so the build never ships a driver file that initgraph would reject.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "palettes.h"
#include "platform/core/driver_file.h"

namespace {

enum ExitCode { Ok = 0, Failed = 1, Usage = 2 };

struct SourceError {
    int line = 0;
    std::string message;
};

// Parses a driver source; on a fault fills error and returns false.
bool parse_source(std::istream& in, qx::DriverFile& driver, SourceError& error) {
    std::string text;
    int line_no = 0;
    while (std::getline(in, text)) {
        ++line_no;
        if (const size_t hash = text.find('#'); hash != std::string::npos) text.erase(hash);
        std::istringstream words(text);
        std::string keyword;
        if (!(words >> keyword)) continue;
        std::string extra;
        if (keyword == "name") {
            std::string name;
            if (!(words >> name) || (words >> extra) || !qx::is_driver_name(name)) {
                error = {line_no, "expected: name <NAME> (1..8 of A-Z, 0-9, _)"};
                return false;
            }
            driver.name = name;
        } else if (keyword == "mode") {
            int number = -1;
            qx::DriverMode mode;
            std::string kind;
            if (!(words >> number >> mode.width >> mode.height >> mode.colors >> kind) ||
                (words >> extra)) {
                error = {line_no, "expected: mode <n> <width> <height> <colours> <palette>"};
                return false;
            }
            if (number != static_cast<int>(driver.modes.size())) {
                error = {line_no, "modes must be numbered 0, 1, 2... in order"};
                return false;
            }
            mode.palette = qx::drvgen::make_palette(kind);
            if (mode.palette.empty()) {
                error = {line_no, "unknown palette '" + kind + "'"};
                return false;
            }
            if (static_cast<int>(mode.palette.size()) != mode.colors) {
                error = {line_no, "palette '" + kind + "' has " +
                                      std::to_string(mode.palette.size()) + " colours, not " +
                                      std::to_string(mode.colors)};
                return false;
            }
            driver.modes.push_back(std::move(mode));
        } else {
            error = {line_no, "unknown keyword '" + keyword + "'"};
            return false;
        }
    }
    if (driver.name.empty() || driver.modes.empty()) {
        error = {line_no, "a driver needs a name and at least one mode"};
        return false;
    }
    return true;
}

void put_u16(std::vector<uint8_t>& out, int v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// The bytes of a driver file, as drivers/FORMAT.md lays them out.
std::vector<uint8_t> encode(const qx::DriverFile& driver) {
    std::vector<uint8_t> out(qx::kDriverMagic.begin(), qx::kDriverMagic.end());
    put_u16(out, qx::kDriverFormatVersion);
    out.push_back(static_cast<uint8_t>(driver.name.size()));
    out.insert(out.end(), driver.name.begin(), driver.name.end());
    put_u16(out, static_cast<int>(driver.modes.size()));
    for (const qx::DriverMode& mode : driver.modes) {
        put_u16(out, mode.width);
        put_u16(out, mode.height);
        put_u16(out, mode.colors);
        for (const qx::Rgb& c : mode.palette) {
            out.push_back(c.r);
            out.push_back(c.g);
            out.push_back(c.b);
        }
    }
    const uint32_t crc = qx::driver_file_crc32(out);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(crc >> shift));
    return out;
}

// Writes bytes to a temporary name beside file, then renames it, so a failed run leaves no
// half-written driver file for the build to take as up to date.
bool write_file(const std::string& file, const std::vector<uint8_t>& bytes) {
    const std::string temp = file + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "qx_drvgen: %s: %s\n", temp.c_str(), std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const int write_errno = errno;
    if (std::fclose(f) != 0 || !written) {
        std::fprintf(stderr, "qx_drvgen: %s: %s\n", temp.c_str(),
                     std::strerror(written ? errno : write_errno));
        std::remove(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), file.c_str()) != 0) {
        std::fprintf(stderr, "qx_drvgen: %s: %s\n", file.c_str(), std::strerror(errno));
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qx_drvgen <source.txt> <output.BGI>\n");
        return Usage;
    }
    const std::string source = argv[1];
    const std::string output = argv[2];
    std::ifstream in(source);
    if (!in) {
        std::fprintf(stderr, "qx_drvgen: %s: %s\n", source.c_str(), std::strerror(errno));
        return Failed;
    }
    qx::DriverFile driver;
    SourceError error;
    if (!parse_source(in, driver, error)) {
        std::fprintf(stderr, "qx_drvgen: %s:%d: %s\n", source.c_str(), error.line,
                     error.message.c_str());
        return Failed;
    }
    const std::vector<uint8_t> bytes = encode(driver);
    const qx::DriverLoadResult check = qx::parse_driver_file(bytes);
    if (check.error != qx::DriverLoadError::None) {
        std::fprintf(stderr, "qx_drvgen: %s: the driver would not load: %s\n", source.c_str(),
                     check.detail.c_str());
        return Failed;
    }
    return write_file(output, bytes) ? Ok : Failed;
}
