/*
 * Saves the machine's current screen as a numbered group of files, kept only once each of them is
 * written. write_screenshot picks a number by listing the folder, and write_set renders and writes
 * the group under it; a name taken in the meantime comes back as errno EEXIST and sends the loop
 * on to a higher number. The listing is only a first guess: creating with FileAt::New is what
 * keeps existing files from being replaced. The render functions touch no files: text goes from
 * cells to ARGB to RGB to the taller view, while graphics stay colour numbers throughout.
 */
#include "platform/output/screenshot.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/quote.h"
#include "platform/core/write_all.h"
#include "platform/output/atomic_file.h"
#include "platform/output/frame_argb.h"
#include "platform/output/png_write.h"

namespace qx {
namespace {

// Must list each ending write_set gives a file, so that a number counts as used when even one file
// of its group is there.
constexpr std::initializer_list<const char*> kShotSuffixes = {".png", "-view.png", ".scr"};

}  // namespace

std::vector<uint8_t> render_text_screen(const VideoState& video) {
    std::vector<uint32_t> argb(static_cast<size_t>(kTextPixelWidth) * kTextPixelHeight);
    text_to_argb(video, 0, argb.data(), kTextPixelWidth * 4);
    std::vector<uint8_t> rgb(argb.size() * 3);
    for (size_t i = 0; i < argb.size(); ++i) {
        // Red is in bits 16-23, green in 8-15 and blue in 0-7; the casts cut off the rest, alpha
        // included.
        rgb[i * 3] = static_cast<uint8_t>(argb[i] >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(argb[i] >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(argb[i]);
    }
    return rgb;
}

std::vector<uint8_t> render_view(const VideoState& video, int& out_width, int& out_height) {
    // Whole factors only, at least 1: a width of 320 gives 4 and a 1280 x 960 view, 720 gives 1
    // and 720 x 540. The inner max avoids dividing by a width of 0.
    const int sx = std::max(1, 1280 / std::max(1, video.width));
    out_width = video.width * sx;
    out_height = out_width * 3 / 4;
    const size_t row_bytes = static_cast<size_t>(out_width);
    std::vector<uint8_t> view(row_bytes * static_cast<size_t>(out_height));
    const size_t colors = video.palette.size();
    // No source row is -1, so the first view row is always built and the copy below never reaches
    // before the buffer.
    int made_from = -1;  // the frame row the last view row was made from
    for (int y = 0; y < out_height; ++y) {
        // With 200 rows shown on 960, view rows 0-4 come from row 0 and rows 20-23 from row 4:
        // five copies or four, 4.8 on average.
        const int src_y = static_cast<int>(static_cast<long>(y) * video.height / out_height);
        uint8_t* out = &view[static_cast<size_t>(y) * row_bytes];
        if (src_y == made_from) {
            std::memcpy(out, out - row_bytes, row_bytes);  // a repeated row
            continue;
        }
        made_from = src_y;
        const uint8_t* src =
            &video.framebuffer[static_cast<size_t>(src_y) * static_cast<size_t>(video.width)];
        for (int x = 0; x < video.width; ++x) {
            std::memset(out, src[x] < colors ? src[x] : 0, static_cast<size_t>(sx));
            out += sx;
        }
    }
    return view;
}

std::vector<uint8_t> render_text_view(const std::vector<uint8_t>& text_rgb) {
    constexpr int kViewHeight = kTextPixelWidth * 3 / 4;  // 480
    constexpr size_t kRowBytes = static_cast<size_t>(kTextPixelWidth) * 3;
    std::vector<uint8_t> rgb(kRowBytes * kViewHeight);
    // Too short an input gives a full-size black picture, not a read past its end.
    if (text_rgb.size() < kRowBytes * kTextPixelHeight) return rgb;
    for (int y = 0; y < kViewHeight; ++y) {
        // 400 rows onto 480: view rows 0 to 6 take source rows 0, 0, 1, 2, 3, 4, 5.
        const int src_y = y * kTextPixelHeight / kViewHeight;
        std::copy_n(&text_rgb[static_cast<size_t>(src_y) * kRowBytes], kRowBytes,
                    &rgb[static_cast<size_t>(y) * kRowBytes]);
    }
    return rgb;
}

int highest_number(const std::string& dir, const std::string& program,
                   std::initializer_list<const char*> suffixes) {
    DIR* folder = opendir(dir.c_str());
    if (!folder) return 0;
    int highest = 0;
    const std::string lead = program + "-";
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.compare(0, lead.size(), lead) != 0) continue;
        size_t end = lead.size();
        // Nine digits at most, so that the value fits an int; a tenth stays in rest, which then
        // matches no suffix.
        while (end < name.size() && end - lead.size() < 9 && name[end] >= '0' && name[end] <= '9')
            ++end;
        // Four digits at least, as the names are written.
        if (end - lead.size() < 4) continue;
        const std::string rest = name.substr(end);
        if (std::none_of(suffixes.begin(), suffixes.end(),
                         [&](const char* suffix) { return rest == suffix; }))
            continue;
        // atoi stops at the suffix, whose first character is no digit.
        highest = std::max(highest, std::atoi(name.c_str() + lead.size()));
    }
    closedir(folder);
    return highest;
}

namespace {

// The files of screenshot `base` (a path without its ending), each made where no file is.
// False with errno EEXIST when one of the names is taken: those made are removed again. Until
// the set is whole, a way out removes what was made of it.
bool write_set(const VideoState& video, const std::string& base, std::string& error) {
    FileSet set;
    // The caller reads errno after this returns, to tell a taken name from other failures.
    auto undo = [&set] {
        set.remove();
        return false;
    };
    constexpr FileAt kNew = FileAt::New;
    if (video.graphics) {
        if (!write_indexed_png(base + ".png", video.width, video.height, video.framebuffer,
                               video.palette, error, kPngSmallest, kNew, &set))
            return undo();
        int w = 0, h = 0;
        const auto view = render_view(video, w, h);
        if (!write_indexed_png(base + "-view.png", w, h, view, video.palette, error, kPngSmallest,
                               kNew, &set))
            return undo();
        set.keep();
        return true;
    }
    const auto& bytes = video.text.bytes();
    if (!write_file_atomically(
            base + ".scr",
            [&bytes](int fd, std::string&) {
                return write_all(fd, bytes.data(), bytes.size()) ? 0 : errno;
            },
            error, kNew, &set))
        return undo();
    // Rendered once for both pictures, so they show the same pixels.
    const auto rgb = render_text_screen(video);
    if (!write_rgb_png(base + ".png", kTextPixelWidth, kTextPixelHeight, rgb, error, kPngSmallest,
                       kNew, &set))
        return undo();
    if (!write_rgb_png(base + "-view.png", kTextPixelWidth, kTextPixelWidth * 3 / 4,
                       render_text_view(rgb), error, kPngSmallest, kNew, &set))
        return undo();
    set.keep();
    return true;
}

}  // namespace

std::string write_screenshot(const VideoState& video, const std::string& dir,
                             const std::string& program, int& number, std::string& error) {
    // Without the ".", an empty dir would put the files in the root folder.
    const std::string folder = dir.empty() ? std::string(".") : dir;
    // A folder named for screenshots is made when it is not there yet.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        // A missing parent folder ends here too, as mkdir makes only the last part of a path.
        error = quoted(folder) + ": " + std::strerror(errno);
        return {};
    }
    // Another program taking the same numbers at the same time: each try moves on past it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // With number 3 and 0007 the highest in the folder, this gives 8; with number 12 it stays
        // 12.
        const int n = std::max(number, highest_number(folder, program, kShotSuffixes) + 1);
        char stem[64];
        std::snprintf(stem, sizeof stem, "%s-%04d", program.c_str(), n);
        const std::string base = folder + "/" + stem;
        if (write_set(video, base, error)) {
            number = n;
            return base + (video.graphics ? ".png" : ".scr");
        }
        // Other errors, such as a full disk, are not cured by a new number; error already holds
        // the reason.
        if (errno != EEXIST) return {};
        number = n + 1;
    }
    return {};
}

}  // namespace qx
