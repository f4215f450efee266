// Cuts pieces out of a qx recording for a web page:
//
//   qx_gifclip IN.gif OUT.gif FROM_MS TO_MS SHRINK
//   qx_gifclip --frame IN.gif OUT.png FROM_MS TO_MS WIDTH HEIGHT
//
// The first: OUT shows what IN shows from FROM_MS to TO_MS, every picture taken SHRINK times
// smaller (every SHRINK-th pixel across and down: a 640 x 480 recording comes back to 320 x 240),
// one picture for each step of 20 ms. Web browsers show a GIF image for at least 20 ms (a delay
// of 10 ms, which 70 frames a second need half the time, is taken as 100 ms), so a piece for a
// page plays at its speed only on a 50 Hz grid. IN is best the exact recording
// (QX_RECORD_TIMING=exact), every presented frame at its time; a recording made with the
// browser's timing is on that grid already.
//
// Each step shows a picture no step has shown yet where there is one: first one that leaves the
// screen during the step, so that no later step could show it (of two, the one with the most rows
// of more than one colour: a digit drawn whole rather than a fill's torn edge; of equals, the
// earlier); else the one that leaves first. When all of them have been shown, it shows the one on
// the screen longest during the step (of two, the later). So a picture that stood half a step
// (10 ms) is kept wherever the steps have room for it: beside a picture that a step before showed,
// or one that a step after still can; where two such pictures have only one step (70 frames a
// second are more than 50 steps), the more detailed stays. Sampling each step at its start would
// drop every picture that stood only in a step's second half.
//
// The second: OUT is the one frame shown between FROM_MS and TO_MS in which most rows hold more
// than one colour (where the beam met a drawing, the busiest torn frame), scaled to WIDTH x
// HEIGHT, each pixel taken from the nearest.
#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/output/gif_write.h"
#include "platform/output/png_write.h"

namespace {

constexpr int kStepCs = 2;

struct Clip {
    int width = 0, height = 0, shrink = 1;
    std::vector<qx::Rgb> global;
    std::unique_ptr<qx::GifEncoder> encoder;
    std::vector<uint32_t> last;  // the last picture written, 0xRRGGBB
    std::vector<uint32_t> waiting;
    bool have_waiting = false;
    int waiting_cs = 0;
    std::string out;
};

qx::Rgb rgb_of(uint32_t c) {
    return qx::Rgb{static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                   static_cast<uint8_t>(c)};
}

bool fail(const std::string& why) {
    std::fprintf(stderr, "qx_gifclip: %s\n", why.c_str());
    return false;
}

// Writes the waiting picture with its delay: the rectangle that changed from the one before, in
// the global colours where they serve, else in a table of its own.
bool write_waiting(Clip& clip) {
    if (!clip.have_waiting) return true;
    const std::vector<uint32_t>& p = clip.waiting;
    int left = clip.width, right = -1, top = clip.height, bottom = -1;
    for (int y = 0; y < clip.height; ++y)
        for (int x = 0; x < clip.width; ++x) {
            const size_t i = static_cast<size_t>(y * clip.width + x);
            if (!clip.last.empty() && clip.last[i] == p[i]) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    if (right < 0) left = top = right = bottom = 0;  // the same picture: one pixel carries it
    std::vector<uint32_t> colours;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            const uint32_t c = p[static_cast<size_t>(y * clip.width + x)];
            if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
        }
    if (colours.size() > 256) return fail("a picture has more than 256 colours");
    std::string error;
    if (!clip.encoder) {
        for (uint32_t c : colours)
            clip.global.push_back(rgb_of(c));
        clip.encoder = qx::GifEncoder::begin(clip.width, clip.height, clip.global, error);
        if (!clip.encoder) return fail(error);
    }
    std::vector<qx::Rgb> table = clip.global;
    bool local = false;
    for (uint32_t c : colours)
        if (std::find(table.begin(), table.end(), rgb_of(c)) == table.end()) local = true;
    if (local) {
        table.clear();
        for (uint32_t c : colours)
            table.push_back(rgb_of(c));
    }
    const int w = right - left + 1, h = bottom - top + 1;
    std::vector<uint8_t> rows(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int r = 0; r < h; ++r) {
        for (int x = left; x <= right; ++x) {
            const qx::Rgb c = rgb_of(p[static_cast<size_t>((top + r) * clip.width + x)]);
            rows[static_cast<size_t>(r * w + x - left)] =
                static_cast<uint8_t>(std::find(table.begin(), table.end(), c) - table.begin());
        }
    }
    if (!clip.encoder->image(left, top, w, h,
                             local ? std::span<const qx::Rgb>(table) : std::span<const qx::Rgb>(),
                             clip.waiting_cs, rows.data(), w, error))
        return fail(error);
    clip.out += clip.encoder->bytes();
    clip.encoder->bytes().clear();
    clip.last = p;
    clip.have_waiting = false;
    return true;
}

// The picture `canvas` is shown at a sample: it waits, or lengthens the one waiting.
bool sample(Clip& clip, const std::vector<uint32_t>& canvas, int full_width) {
    std::vector<uint32_t> small(static_cast<size_t>(clip.width) * static_cast<size_t>(clip.height));
    for (int y = 0; y < clip.height; ++y)
        for (int x = 0; x < clip.width; ++x)
            small[static_cast<size_t>(y * clip.width + x)] =
                canvas[static_cast<size_t>(y * clip.shrink * full_width + x * clip.shrink)];
    if (clip.have_waiting && small == clip.waiting) {
        clip.waiting_cs += kStepCs;
        return true;
    }
    if (!write_waiting(clip)) return false;
    clip.waiting = std::move(small);
    clip.have_waiting = true;
    clip.waiting_cs = kStepCs;
    return true;
}

// Plays IN, calling shown(canvas, from_cs, to_cs) for each picture and the time it is shown,
// until shown returns false or the file ends. False, with the reason said, when IN cannot be read.
bool play(const char* file, int& width, int& height,
          const std::function<bool(const std::vector<uint32_t>&, int64_t, int64_t)>& shown) {
    int code = 0;
    GifFileType* gif = DGifOpenFileName(file, &code);
    if (!gif) return fail(std::string(file) + ": " + GifErrorString(code));
    width = gif->SWidth;
    height = gif->SHeight;
    std::vector<uint32_t> canvas(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    std::vector<GifPixelType> line;
    int64_t shown_cs = 0;  // when the image being read starts
    int delay = 0;
    bool ok = true;
    for (bool more = true; more && ok;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
        switch (type) {
            case EXTENSION_RECORD_TYPE: {
                int ext = 0;
                GifByteType* block = nullptr;
                ok = DGifGetExtension(gif, &ext, &block) == GIF_OK;
                if (ok && ext == GRAPHICS_EXT_FUNC_CODE && block) {
                    GraphicsControlBlock gcb{};
                    DGifExtensionToGCB(block[0], block + 1, &gcb);
                    delay = gcb.DelayTime;
                }
                while (ok && block)
                    ok = DGifGetExtensionNext(gif, &block) == GIF_OK;
                break;
            }
            case IMAGE_DESC_RECORD_TYPE: {
                ok = DGifGetImageDesc(gif) == GIF_OK;
                const GifImageDesc d = gif->Image;
                const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
                line.resize(static_cast<size_t>(d.Width));
                for (int y = 0; ok && y < d.Height; ++y) {
                    ok = DGifGetLine(gif, line.data(), d.Width) == GIF_OK;
                    for (int x = 0; ok && x < d.Width; ++x) {
                        if (!map || line[x] >= map->ColorCount) continue;
                        const GifColorType& c = map->Colors[line[x]];
                        canvas[static_cast<size_t>((d.Top + y) * width + d.Left + x)] =
                            (uint32_t{c.Red} << 16) | (uint32_t{c.Green} << 8) | c.Blue;
                    }
                }
                if (ok) more = shown(canvas, shown_cs, shown_cs + delay);
                shown_cs += delay;
                delay = 0;
                break;
            }
            case TERMINATE_RECORD_TYPE:
                more = false;
                break;
            default:
                break;
        }
    }
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
    return ok || fail(std::string(file) + ": cannot be read to its end");
}

// A picture of IN and when it is on the screen, waiting for the steps it stands in to be chosen.
struct Standing {
    std::vector<uint32_t> canvas;
    int64_t start = 0, end = 0;
    int busy = 0;        // its rows of more than one colour
    bool shown = false;  // a step has shown it
};

int busy_rows(const std::vector<uint32_t>& canvas, int width, int height) {
    int rows = 0;
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = &canvas[static_cast<size_t>(y * width)];
        rows += std::any_of(row, row + width, [&](uint32_t p) { return p != row[0]; });
    }
    return rows;
}

// The picture step [step, step + kStepCs) shows, of those on the screen during it (see the top).
Standing* choose(std::deque<Standing>& standing, int64_t step) {
    // The order of preference: unshown and leaving in this step, unshown, shown.
    const auto rank = [&](const Standing& p) {
        if (p.shown) return 0;
        return p.end <= step + kStepCs ? 2 : 1;
    };
    Standing* best = nullptr;
    int64_t best_time = 0;
    for (Standing& p : standing) {
        if (p.end <= step || p.start >= step + kStepCs) continue;
        const int64_t time =
            std::min(p.end, step + kStepCs) - std::max(p.start, step);  // in the step
        if (best) {
            const int r = rank(p), b = rank(*best);
            if (r < b) continue;
            if (r == b) {
                // Pictures are met in their order, so a tie keeps the earlier one, except
                // among shown pictures, where it goes to the later.
                if (r == 2 && p.busy <= best->busy) continue;
                if (r == 1) continue;  // the first to leave is the earlier
                if (r == 0 && time < best_time) continue;
            }
        }
        best = &p;
        best_time = time;
    }
    return best;
}

int clip_main(char** argv) {
    const int64_t from_cs = std::atoll(argv[3]) / 10, to_cs = std::atoll(argv[4]) / 10;
    Clip clip;
    clip.shrink = std::max(1, std::atoi(argv[5]));
    int64_t step = from_cs;
    int width = 0, height = 0;
    bool ok = true;
    std::deque<Standing> standing;
    // Chooses the picture of every step that ends by `known` (the end of the pictures read).
    const auto steps_until = [&](int64_t known) {
        while (ok && step + kStepCs <= known && step < to_cs) {
            if (Standing* p = choose(standing, step)) {
                p->shown = true;
                ok = sample(clip, p->canvas, width);
            }
            step += kStepCs;
            while (!standing.empty() && standing.front().end <= step)
                standing.pop_front();
        }
    };
    const bool read = play(
        argv[1], width, height,
        [&](const std::vector<uint32_t>& canvas, int64_t start, int64_t end) {
            clip.width = width / clip.shrink;
            clip.height = height / clip.shrink;
            if (end > start && end > step && start < to_cs)
                standing.push_back({canvas, start, end, busy_rows(canvas, width, height), false});
            steps_until(end);
            return ok && step < to_cs;
        });
    // The last picture read stands to the end of its step.
    if (read && ok && !standing.empty()) steps_until(standing.back().end + kStepCs - 1);
    if (!read || !ok || !write_waiting(clip) || !clip.encoder) {
        fail(std::string(argv[1]) + ": nothing to cut between those times");
        return 1;
    }
    clip.out.push_back(qx::kGifTrailer);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(clip.out.data(), static_cast<std::streamsize>(clip.out.size()));
    if (!out.flush()) {
        fail(std::string(argv[2]) + ": cannot be written");
        return 1;
    }
    return 0;
}

int frame_main(char** argv) {
    const int64_t from_cs = std::atoll(argv[4]) / 10, to_cs = std::atoll(argv[5]) / 10;
    const int out_w = std::atoi(argv[6]), out_h = std::atoi(argv[7]);
    if (out_w < 1 || out_h < 1) {
        fail("a picture needs a size");
        return 2;
    }
    std::vector<uint32_t> best;
    int best_rows = -1, width = 0, height = 0;
    const bool read =
        play(argv[2], width, height,
             [&](const std::vector<uint32_t>& canvas, int64_t start, int64_t end) {
                 if (start >= to_cs) return false;
                 if (end <= from_cs) return true;
                 int rows = 0;
                 for (int y = 0; y < height; ++y) {
                     const uint32_t* row = &canvas[static_cast<size_t>(y * width)];
                     rows += std::any_of(row, row + width, [&](uint32_t p) { return p != row[0]; });
                 }
                 if (rows > best_rows) {
                     best_rows = rows;
                     best = canvas;
                 }
                 return true;
             });
    if (!read || best.empty()) {
        fail(std::string(argv[2]) + ": no frame between those times");
        return 1;
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(out_w) * static_cast<size_t>(out_h) * 3);
    for (int y = 0; y < out_h; ++y)
        for (int x = 0; x < out_w; ++x) {
            const uint32_t p =
                best[static_cast<size_t>(y * height / out_h * width + x * width / out_w)];
            uint8_t* d = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(out_w) +
                               static_cast<size_t>(x)) *
                              3];
            d[0] = static_cast<uint8_t>(p >> 16);
            d[1] = static_cast<uint8_t>(p >> 8);
            d[2] = static_cast<uint8_t>(p);
        }
    std::string error;
    if (!qx::write_rgb_png(argv[3], out_w, out_h, rgb, error)) {
        fail(error);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 8 && std::string(argv[1]) == "--frame") return frame_main(argv);
    if (argc == 6) return clip_main(argv);
    std::fprintf(stderr,
                 "usage: qx_gifclip IN.gif OUT.gif FROM_MS TO_MS SHRINK\n"
                 "       qx_gifclip --frame IN.gif OUT.png FROM_MS TO_MS WIDTH HEIGHT\n");
    return 2;
}
