#include "platform/output/gif_write.h"

#include <gif_lib.h>

#include <algorithm>
#include <vector>

namespace qx {
namespace {

// A giflib colour map of colors, padded with black to the power of two the format asks for.
ColorMapObject* make_map(std::span<const Rgb> colors) {
    int size = 2;
    while (size < static_cast<int>(colors.size()))
        size *= 2;
    std::vector<GifColorType> entries(static_cast<size_t>(size), GifColorType{0, 0, 0});
    for (size_t i = 0; i < colors.size() && i < entries.size(); ++i)
        entries[i] = GifColorType{colors[i].r, colors[i].g, colors[i].b};
    return GifMakeMapObject(size, entries.data());
}

struct MapDeleter {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using MapPtr = std::unique_ptr<ColorMapObject, MapDeleter>;

std::string gif_error(int code) {
    const char* text = GifErrorString(code);
    return text ? text : "GIF encoding failed";
}

}  // namespace

int GifEncoder::output(GifFileType* gif, const unsigned char* data, int size) {
    auto* self = static_cast<GifEncoder*>(gif->UserData);
    self->bytes_.append(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    return size;
}

std::unique_ptr<GifEncoder> GifEncoder::begin(int width, int height, std::span<const Rgb> global,
                                              std::string& error) {
    if (width < 1 || height < 1 || width > 65535 || height > 65535 || global.empty() ||
        global.size() > 256) {
        error = "a GIF picture of this size or these colours cannot be made";
        return nullptr;
    }
    std::unique_ptr<GifEncoder> encoder(new GifEncoder());
    int code = 0;
    encoder->gif_ = EGifOpen(encoder.get(), &GifEncoder::output, &code);
    if (!encoder->gif_) {
        error = gif_error(code);
        return nullptr;
    }
    encoder->width_ = width;
    encoder->height_ = height;
    EGifSetGifVersion(encoder->gif_, true);
    const MapPtr map(make_map(global));
    if (!map || EGifPutScreenDesc(encoder->gif_, width, height, 8, 0, map.get()) == GIF_ERROR) {
        error = gif_error(encoder->gif_->Error);
        return nullptr;
    }
    // Played in a loop, as animated pictures are shared.
    static const unsigned char kLoop[] = {1, 0, 0};
    if (EGifPutExtensionLeader(encoder->gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(encoder->gif_, 11, "NETSCAPE2.0") == GIF_ERROR ||
        EGifPutExtensionBlock(encoder->gif_, 3, kLoop) == GIF_ERROR ||
        EGifPutExtensionTrailer(encoder->gif_) == GIF_ERROR) {
        error = gif_error(encoder->gif_->Error);
        return nullptr;
    }
    return encoder;
}

GifEncoder::~GifEncoder() {
    if (gif_) {
        int ignored = 0;
        // Closing writes a trailer the caller keeps no more: the file has its own.
        EGifCloseFile(gif_, &ignored);
    }
}

bool GifEncoder::image(int x, int y, int w, int h, std::span<const Rgb> local, int delay_cs,
                       const RowFn& rows, std::string& error) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = std::clamp(delay_cs, 0, kGifMaxDelayCs);
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4] = {};
    const size_t length = EGifGCBToExtension(&gcb, extension);
    MapPtr map;
    if (!local.empty()) {
        map.reset(make_map(local));
        if (!map) {
            error = "no memory for a colour table";
            return false;
        }
    }
    // An image without a table of its own after one with: giflib drops its copy of the last
    // image's table without freeing it, so it is freed here first.
    if (!map && gif_->Image.ColorMap) {
        GifFreeMapObject(gif_->Image.ColorMap);
        gif_->Image.ColorMap = nullptr;
    }
    if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) ==
            GIF_ERROR ||
        EGifPutImageDesc(gif_, x, y, w, h, false, map.get()) == GIF_ERROR) {
        error = gif_error(gif_->Error);
        return false;
    }
    std::vector<GifPixelType> row(static_cast<size_t>(w));
    for (int r = 0; r < h; ++r) {
        rows(r, row.data());
        if (EGifPutLine(gif_, row.data(), w) == GIF_ERROR) {
            error = gif_error(gif_->Error);
            return false;
        }
    }
    return true;
}

}  // namespace qx
