// Reading qx driver files. The layout is in drivers/FORMAT.md; every field is checked before it
// is trusted, so a damaged file gives a clear -4 and never a half-set-up graphics mode.
#include "platform/core/driver_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef __EMSCRIPTEN__
#include <zlib.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qx {

namespace {

// The largest file the format allows: header, the longest name, every mode at 256 colours, CRC.
constexpr size_t kMaxFileBytes =
    kDriverMagic.size() + 2 + 1 + kDriverNameMax + 2 + kDriverModesMax * (6 + 3 * 256) + 4;

// Reads little-endian fields from the bytes before the checksum; any read past the end marks the
// reader as short, and the caller reports the file as truncated.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    uint8_t u8() {
        if (pos_ + 1 > bytes_.size()) return fail();
        return bytes_[pos_++];
    }
    uint16_t u16() {
        if (pos_ + 2 > bytes_.size()) return fail();
        const uint16_t v = static_cast<uint16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    bool short_read() const { return short_; }
    size_t left() const { return bytes_.size() - pos_; }

private:
    uint8_t fail() {
        short_ = true;
        pos_ = bytes_.size();
        return 0;
    }

    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool short_ = false;
};

DriverLoadResult invalid(std::string detail) {
    DriverLoadResult result;
    result.error = DriverLoadError::Invalid;
    result.detail = std::move(detail);
    return result;
}

uint32_t read_u32(std::span<const uint8_t> b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

std::string join(const std::string& dir, const std::string& file) {
    if (dir.empty() || dir.back() == '/') return dir + file;
    return dir + "/" + file;
}

enum class Read { Ok, Missing, NotRegular, Failed };

// Reads a whole regular file of at most limit bytes (one more is read to notice a longer one).
// Anything else of that name (a folder, a FIFO, a device) is not read: reading it would fail,
// never end, or act on a device. O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
Read read_file(const std::string& file, size_t limit, std::vector<uint8_t>& out,
               std::string& detail) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Read::Missing;
        detail = std::strerror(errno);
        return Read::Failed;
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        detail = std::strerror(errno);
        return Read::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        detail = S_ISDIR(st.st_mode)    ? "a folder, not a file"
                 : S_ISFIFO(st.st_mode) ? "a FIFO, not a file"
                                        : "not a regular file";
        return Read::NotRegular;
    }
    out.assign(limit + 1, 0);
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            detail = std::strerror(errno);
            return Read::Failed;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return Read::Ok;
}

}  // namespace

#ifdef __EMSCRIPTEN__
// The web build has no zlib: the same CRC-32, a bit at a time (a driver file is small).
uint32_t driver_file_crc32(std::span<const uint8_t> bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const uint8_t b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1u) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}
#else
uint32_t driver_file_crc32(std::span<const uint8_t> bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most 4 GiB a call; a driver file is a few kilobytes.
    while (!bytes.empty()) {
        const size_t n = std::min<size_t>(bytes.size(), 1u << 30);
        crc = crc32(crc, bytes.data(), static_cast<uInt>(n));
        bytes = bytes.subspan(n);
    }
    return static_cast<uint32_t>(crc);
}
#endif

bool is_driver_name(const std::string& name) {
    if (name.empty() || name.size() > kDriverNameMax) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

DriverLoadResult parse_driver_file(std::span<const uint8_t> bytes) {
    // Magic and version come first, so that another kind of file or a later format says so
    // rather than failing its checksum.
    if (bytes.size() < kDriverMagic.size() ||
        !std::equal(kDriverMagic.begin(), kDriverMagic.end(), bytes.begin())) {
        return invalid("not a qx driver file (bad signature)");
    }
    if (bytes.size() < kDriverMagic.size() + 2 + 4) return invalid("truncated");
    const uint16_t version =
        static_cast<uint16_t>(bytes[kDriverMagic.size()] | (bytes[kDriverMagic.size() + 1] << 8));
    if (version != kDriverFormatVersion) {
        return invalid("format version " + std::to_string(version) + " is not supported");
    }
    const std::span<const uint8_t> body = bytes.first(bytes.size() - 4);
    if (read_u32(bytes.last(4)) != driver_file_crc32(body)) return invalid("bad checksum");

    Reader in(body.subspan(kDriverMagic.size() + 2));
    DriverLoadResult result;
    const uint8_t name_length = in.u8();
    std::string name;
    for (uint8_t i = 0; i < name_length && !in.short_read(); ++i) {
        name.push_back(static_cast<char>(in.u8()));
    }
    if (in.short_read()) return invalid("truncated");
    if (!is_driver_name(name)) return invalid("bad driver name");
    result.driver.name = name;

    const uint16_t mode_count = in.u16();
    if (in.short_read()) return invalid("truncated");
    if (mode_count < 1 || mode_count > kDriverModesMax) {
        return invalid("mode count " + std::to_string(mode_count) + " out of range");
    }
    for (uint16_t m = 0; m < mode_count; ++m) {
        DriverMode mode;
        mode.width = in.u16();
        mode.height = in.u16();
        mode.colors = in.u16();
        if (in.short_read()) return invalid("truncated");
        const std::string which = "mode " + std::to_string(m) + ": ";
        if (mode.width < 1 || mode.width > kDriverSizeMax || mode.height < 1 ||
            mode.height > kDriverSizeMax) {
            return invalid(which + "size out of range");
        }
        if (mode.colors < kDriverColorsMin || mode.colors > kDriverColorsMax) {
            return invalid(which + "colour count out of range");
        }
        mode.palette.resize(static_cast<size_t>(mode.colors));
        for (Rgb& c : mode.palette) {
            c.r = in.u8();
            c.g = in.u8();
            c.b = in.u8();
        }
        if (in.short_read()) return invalid("truncated");
        result.driver.modes.push_back(std::move(mode));
    }
    if (in.left() != 0) return invalid("trailing bytes after the last mode");
    return result;
}

DriverLoadResult load_driver_file(const std::string& name,
                                  const std::vector<std::string>& folders) {
    const std::string driver_name = upper(name);
    const std::string file_name = driver_name + ".BGI";
    DriverLoadResult result;
    result.error = DriverLoadError::FileNotFound;
    result.path = file_name;
    // A name that is not a driver name (a slash, say) is never looked up on disk.
    if (!is_driver_name(driver_name)) {
        result.detail = "not a driver name";
        return result;
    }

    for (const std::string& folder : folders) {
        const std::string file = join(folder, file_name);
        std::vector<uint8_t> bytes;
        std::string detail;
        const Read read = read_file(file, kMaxFileBytes, bytes, detail);
        if (read == Read::Missing) continue;
        if (read == Read::NotRegular) {  // the file missing, what stands in its place named
            result.path = file;
            result.detail = detail;
            return result;
        }
        if (read == Read::Failed) {
            result.error = DriverLoadError::ReadError;
            result.path = file;
            result.detail = detail;
            return result;
        }
        if (bytes.size() > kMaxFileBytes) {
            result = invalid("larger than any driver file");
        } else {
            result = parse_driver_file(bytes);
        }
        if (result.error == DriverLoadError::None && result.driver.name != driver_name) {
            result = invalid("holds driver " + result.driver.name + ", not " + driver_name);
        }
        result.path = file;
        return result;
    }
    result.detail = "not found";
    return result;
}

}  // namespace qx
