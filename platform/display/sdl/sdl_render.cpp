// The window backend's render paths: the frame as ARGB pixels, fitted in the window and scaled
// sharply (both worked out in platform/output/frame_argb), on the CPU or by the GPU.
#include "platform/display/sdl/sdl_render.h"

#include <algorithm>

#include "platform/output/frame_argb.h"

namespace qx {

namespace {

// The frame's pixels are 0xFFRRGGBB: the same bits serve as XRGB. A texture in the window's own
// format is copied to it as it is, where any other would be converted pixel by pixel.
uint32_t texture_format(const SdlWindow& window) {
    const uint32_t window_format = SDL_GetWindowPixelFormat(window.window.get());
    return window_format == SDL_PIXELFORMAT_RGB888 ? SDL_PIXELFORMAT_RGB888
                                                   : SDL_PIXELFORMAT_ARGB8888;
}

}  // namespace

void SdlRender::reset() {
    scaled_.reset();
    sharp_.reset();
    texture_.reset();
}

// Draws the screen into the renderer's back buffer; false when there is no window.
bool SdlRender::render(const SdlWindow& window, const VideoState& video, int64_t program_ns) {
    if (!window.renderer) return false;
    const bool graphics = video.graphics && video.width > 0 && video.height > 0 &&
                          video.framebuffer.size() >=
                              static_cast<size_t>(video.width) * static_cast<size_t>(video.height);
    const int w = graphics ? video.width : kTextPixelWidth;
    const int h = graphics ? video.height : kTextPixelHeight;
    auto to_argb = [&](uint32_t* out, int pitch) {
        if (graphics) {
            indexed_to_argb(video.framebuffer.data(), w, h, w, palette_lut(video.palette), out,
                            pitch);
        } else {
            const uint64_t frame = static_cast<uint64_t>(std::max<int64_t>(program_ns, 0)) /
                                   static_cast<uint64_t>(1'000'000'000 / 70);
            text_to_argb(video, frame, out, pitch);
        }
    };
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(window.renderer.get(), &out_w, &out_h);
    const PictureRect r = fit_picture(out_w, out_h, w, h, square_pixels_);
    SDL_Texture* shown = nullptr;
    drew_surface_ = false;
    if (window.keeps_pixels) {
        // SDL's software renderer takes some ms a frame to filter a large picture: the frame
        // is scaled here, sharply, into the window's own surface, or else into a texture the
        // size of the picture, which SDL then only copies there.
        frame_argb_.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        to_argb(frame_argb_.data(), w * 4);
        if (render_to_surface(window, w, h)) return true;
        shown = streaming(window, scaled_, scaled_w_, scaled_h_, r.w, r.h);
        void* pixels = nullptr;
        int pitch = 0;
        if (shown && SDL_LockTexture(shown, nullptr, &pixels, &pitch) == 0) {
            scaler_.scale_whole(frame_argb_.data(), w, h, static_cast<uint32_t*>(pixels), pitch,
                                r.w, r.h);
            SDL_UnlockTexture(shown);
        }
    } else {
        SDL_Texture* frame = streaming(window, texture_, texture_w_, texture_h_, w, h);
        void* pixels = nullptr;
        int pitch = 0;
        if (frame && SDL_LockTexture(frame, nullptr, &pixels, &pitch) == 0) {
            to_argb(static_cast<uint32_t*>(pixels), pitch);
            SDL_UnlockTexture(frame);
        }
        shown = sharpen(window, w, h, r);
    }
    if (!window.keeps_pixels || out_w != cleared_w_ || out_h != cleared_h_ ||
        !(r == cleared_rect_)) {
        SDL_SetRenderDrawColor(window.renderer.get(), 0, 0, 0, 255);
        SDL_RenderClear(window.renderer.get());
        cleared_w_ = out_w;
        cleared_h_ = out_h;
        cleared_rect_ = r;
    }
    const SDL_Rect dst{r.x, r.y, r.w, r.h};
    if (shown) SDL_RenderCopy(window.renderer.get(), shown, nullptr, &dst);
    return true;
}

void SdlRender::present(const SdlWindow& window) {
    if (!drew_surface_) {
        if (window.renderer) SDL_RenderPresent(window.renderer.get());
        return;
    }
    const SDL_Rect whole{0, 0, cleared_w_, cleared_h_};
    SDL_UpdateWindowSurfaceRects(window.window.get(), &whole, 1);
}

// The window's own surface is what the software renderer draws into and what is sent to the X
// server: the picture is scaled straight into it, with no texture to copy it from. Its pixels
// are taken as they are where they are 32-bit XRGB, the frame's own bits (any other format is
// left to the renderer, which converts).
bool SdlRender::render_to_surface(const SdlWindow& window, int w, int h) {
    SDL_Surface* surface = window.window ? SDL_GetWindowSurface(window.window.get()) : nullptr;
    if (!surface || !surface->format || surface->format->format != SDL_PIXELFORMAT_RGB888 ||
        SDL_MUSTLOCK(surface) || !surface->pixels || surface->w <= 0 || surface->h <= 0)
        return false;
    const PictureRect r = fit_picture(surface->w, surface->h, w, h, square_pixels_);
    auto* pixels = static_cast<uint8_t*>(surface->pixels);
    const auto pitch = static_cast<size_t>(surface->pitch);
    auto row = [&](int y) {
        return reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * pitch);
    };
    if (surface->w != cleared_w_ || surface->h != cleared_h_ || !(r == cleared_rect_)) {
        // Black, as the renderer clears it (XRGB has no alpha bits to set).
        for (int y = 0; y < surface->h; ++y)
            std::fill_n(row(y), surface->w, 0u);
        cleared_w_ = surface->w;
        cleared_h_ = surface->h;
        cleared_rect_ = r;
    }
    if (r.w > 0 && r.h > 0)
        scaler_.scale_whole(frame_argb_.data(), w, h, row(r.y) + r.x, surface->pitch, r.w, r.h);
    drew_surface_ = true;
    return true;
}

// A streaming texture of w x h in the window's format, made anew when the size changes.
SDL_Texture* SdlRender::streaming(const SdlWindow& window, TexturePtr& texture, int& tw, int& th,
                                  int w, int h) {
    if (w <= 0 || h <= 0) return nullptr;
    if (!texture || tw != w || th != h) {
        texture.reset(SDL_CreateTexture(window.renderer.get(), texture_format(window),
                                        SDL_TEXTUREACCESS_STREAMING, w, h));
        // Opaque pixels: copied, never blended.
        if (texture) SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_NONE);
        tw = w;
        th = h;
    }
    return texture.get();
}

// Sharp scaling: the frame (w x h, in texture_) goes up by the largest whole multiple that
// fits r, pixels repeated, and from there to r with linear filtering, so that only the edges
// between source pixels blend and every source pixel is the same size on the screen. At a
// whole multiple the frame is scaled as it is. Returns the texture to draw into r.
SDL_Texture* SdlRender::sharpen(const SdlWindow& window, int w, int h, const PictureRect& r) {
    if (!texture_) return nullptr;
    const int n = whole_multiple(w, h, r.w, r.h);
    SDL_SetTextureScaleMode(texture_.get(), SDL_ScaleModeNearest);
    if ((r.w == n * w && r.h == n * h) || !SDL_RenderTargetSupported(window.renderer.get()))
        return texture_.get();
    if (!sharp_ || sharp_w_ != n * w || sharp_h_ != n * h) {
        sharp_.reset(SDL_CreateTexture(window.renderer.get(), texture_format(window),
                                       SDL_TEXTUREACCESS_TARGET, n * w, n * h));
        sharp_w_ = n * w;
        sharp_h_ = n * h;
        if (sharp_) {
            SDL_SetTextureScaleMode(sharp_.get(), SDL_ScaleModeLinear);
            SDL_SetTextureBlendMode(sharp_.get(), SDL_BLENDMODE_NONE);
        }
    }
    if (!sharp_ || SDL_SetRenderTarget(window.renderer.get(), sharp_.get()) != 0)
        return texture_.get();
    SDL_RenderCopy(window.renderer.get(), texture_.get(), nullptr, nullptr);
    SDL_SetRenderTarget(window.renderer.get(), nullptr);
    return sharp_.get();
}

bool sdl_read_back(const SdlWindow& window, std::vector<uint32_t>& argb, int& width, int& height) {
    if (!window.renderer || SDL_GetRendererOutputSize(window.renderer.get(), &width, &height) != 0)
        return false;
    argb.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    return SDL_RenderReadPixels(window.renderer.get(), nullptr, SDL_PIXELFORMAT_ARGB8888,
                                argb.data(), width * 4) == 0;
}

}  // namespace qx
