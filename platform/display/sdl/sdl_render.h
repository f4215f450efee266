// The window backend's render paths: a screen as ARGB pixels in the window, fitted and scaled
// sharply. With a software renderer the frame is scaled here, straight into the window's own
// surface (the pixels the X server is sent) where its pixels are 32-bit XRGB, else into a texture
// the picture's size; otherwise the GPU scales it, through a whole multiple of its size.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/video.h"
#include "platform/display/sdl/display_sdl.h"
#include "platform/display/sdl/sdl_window.h"
#include "platform/output/frame_argb.h"

namespace qx {

class SdlRender {
public:
    explicit SdlRender(bool square_pixels) : square_pixels_(square_pixels) {}

    // Draws the screen into the window renderer's back buffer (program_ns: the program time it
    // stood at, for the text blink); false when there is no renderer.
    bool render(const SdlWindow& window, const VideoState& video, int64_t program_ns);
    // Shows what the last render drew: the window's surface sent whole, or the renderer's back
    // buffer presented.
    void present(const SdlWindow& window);
    // The renderer lost its textures' contents or the window its pixels: the borders are
    // cleared again at the next render.
    void lost_pixels() { cleared_w_ = cleared_h_ = 0; }
    // Frees the textures; before the renderer goes.
    void reset();

private:
    // Draws into the window's own surface; false when it has none or its pixels are not XRGB
    // (the renderer's path then draws instead).
    bool render_to_surface(const SdlWindow& window, int w, int h);
    SDL_Texture* streaming(const SdlWindow& window, TexturePtr& texture, int& tw, int& th, int w,
                           int h);
    SDL_Texture* sharpen(const SdlWindow& window, int w, int h, const PictureRect& r);

    bool square_pixels_;
    TexturePtr texture_;
    int texture_w_ = 0;
    int texture_h_ = 0;
    TexturePtr sharp_;  // the frame at a whole multiple
    int sharp_w_ = 0;
    int sharp_h_ = 0;
    // With the software renderer: the frame as ARGB, and scaled to the picture's size (into the
    // window's surface, or where that cannot be, a texture).
    std::vector<uint32_t> frame_argb_;
    SharpScaler scaler_;         // its tables kept from one frame to the next
    bool drew_surface_ = false;  // the last render drew into the window's surface
    TexturePtr scaled_;
    int scaled_w_ = 0;
    int scaled_h_ = 0;
    int cleared_w_ = 0;
    int cleared_h_ = 0;
    PictureRect cleared_rect_;
};

// Reads what the window's renderer holds (ARGB, rows top down); false when it cannot.
bool sdl_read_back(const SdlWindow& window, std::vector<uint32_t>& argb, int& width, int& height);

}  // namespace qx
