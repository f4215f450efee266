// Playing the programs' GIF recordings back with giflib's decoder, frame by frame, as a viewer
// sees them: each image drawn over the picture the ones before it left.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qx::test {

struct GifImage {
    int index = 0;
    int64_t start_cs = 0;  // the sum of the delays before it
    int delay_cs = 0;
    int left = 0, top = 0, width = 0, height = 0;
    bool local_table = false;
    std::vector<uint32_t> table;  // its colours as 0xRRGGBB, local or global
};

struct GifPlayback {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> global;
    int images = 0;
    int64_t total_cs = 0;
    bool loops = false;    // a NETSCAPE2.0 loop block
    bool trailer = false;  // the file ends properly
    std::string error;     // why decoding stopped early, if it did
};

// The picture after an image: width x height colours 0xRRGGBB, rows top down.
using GifCanvas = std::vector<uint32_t>;

// Decodes file, calling on_image (when given) after each image with the picture as it then
// stands. Returns false when the file cannot be decoded to its trailer (what was decoded is in
// playback, the reason in playback.error).
inline bool play_gif(const std::string& file, GifPlayback& playback,
                     const std::function<void(const GifImage&, const GifCanvas&)>& on_image = {}) {
    playback = {};
    int code = 0;
    GifFileType* gif = DGifOpenFileName(file.c_str(), &code);
    if (!gif) {
        playback.error = GifErrorString(code) ? GifErrorString(code) : "cannot open";
        return false;
    }
    struct Closer {
        GifFileType* gif;
        ~Closer() {
            int ignored = 0;
            DGifCloseFile(gif, &ignored);
        }
    } closer{gif};
    auto colours = [](const ColorMapObject* map) {
        std::vector<uint32_t> out;
        if (!map) return out;
        for (int i = 0; i < map->ColorCount; ++i)
            out.push_back((uint32_t{map->Colors[i].Red} << 16) |
                          (uint32_t{map->Colors[i].Green} << 8) | map->Colors[i].Blue);
        return out;
    };
    playback.width = gif->SWidth;
    playback.height = gif->SHeight;
    playback.global = colours(gif->SColorMap);
    GifCanvas canvas(static_cast<size_t>(playback.width) * static_cast<size_t>(playback.height), 0);
    int delay = 0;
    std::vector<GifPixelType> line;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            playback.error = "no record after image " + std::to_string(playback.images);
            return false;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            playback.trailer = true;
            return true;
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int ext = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &ext, &block) == GIF_ERROR) {
                playback.error = "a broken extension";
                return false;
            }
            if (ext == GRAPHICS_EXT_FUNC_CODE && block) {
                GraphicsControlBlock gcb{};
                DGifExtensionToGCB(block[0], block + 1, &gcb);
                delay = gcb.DelayTime;
            }
            if (ext == APPLICATION_EXT_FUNC_CODE && block && block[0] == 11 &&
                std::string(reinterpret_cast<char*>(block + 1), 11) == "NETSCAPE2.0")
                playback.loops = true;
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
                    playback.error = "a broken extension block";
                    return false;
                }
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) {
            playback.error = "a broken image descriptor";
            return false;
        }
        GifImage image;
        image.index = playback.images;
        image.start_cs = playback.total_cs;
        image.delay_cs = delay;
        image.left = gif->Image.Left;
        image.top = gif->Image.Top;
        image.width = gif->Image.Width;
        image.height = gif->Image.Height;
        image.local_table = gif->Image.ColorMap != nullptr;
        image.table = image.local_table ? colours(gif->Image.ColorMap) : playback.global;
        line.resize(static_cast<size_t>(image.width));
        for (int y = 0; y < image.height; ++y) {
            if (DGifGetLine(gif, line.data(), image.width) == GIF_ERROR) {
                playback.error = "image " + std::to_string(image.index) + " cut short";
                return false;
            }
            const int cy = image.top + y;
            for (int x = 0; x < image.width; ++x) {
                const int cx = image.left + x;
                if (cx < playback.width && cy < playback.height && line[x] < image.table.size())
                    canvas[static_cast<size_t>(cy) * static_cast<size_t>(playback.width) +
                           static_cast<size_t>(cx)] = image.table[line[x]];
            }
        }
        ++playback.images;
        playback.total_cs += delay;
        if (on_image) on_image(image, canvas);
        delay = 0;
    }
}

}  // namespace qx::test
