// The floor a window is measured against: a minimal SDL program that opens a 640 x 480 window
// with SDL's software renderer, presents it black and then a 640 x 400 picture (as tirsen, ended
// by a key at once, shows its text screen), takes events for 200 ms and closes. With an argument
// "thread" it first starts a second thread that only sleeps, as a program drawing on a thread of
// its own has. With "presents N W H" it instead opens a W x H window and presents N frames of
// 320 x 200 (frame_pattern) stretched to it, between two lines it writes on its standard output
// ("ready", "done"), each answered by a line on its standard input before it goes on.
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/frame_pattern.h"

namespace {

// Says line and waits for the answer.
void handshake(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
    char answer[16];
    if (!std::fgets(answer, sizeof answer, stdin)) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "thread") == 0)
        std::thread([] { SDL_Delay(100000); }).detach();
    const bool presenting = argc > 4 && std::strcmp(argv[1], "presents") == 0;
    const int presents = presenting ? std::atoi(argv[2]) : 0;
    const int width = presenting ? std::atoi(argv[3]) : 640;
    const int height = presenting ? std::atoi(argv[4]) : 480;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window* window = SDL_CreateWindow("floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          width, height, SDL_WINDOW_RESIZABLE);
    SDL_Renderer* renderer =
        window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    const int tw = presents > 0 ? qx::bench::kPatternWidth : 640;
    const int th = presents > 0 ? qx::bench::kPatternHeight : 400;
    SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                        SDL_TEXTUREACCESS_STREAMING, tw, th)
                                    : nullptr;
    if (!texture) return 1;
    SDL_StartTextInput();
    // Black at once, then the picture, then events until the end.
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    std::vector<uint32_t> pixels(static_cast<size_t>(tw) * static_cast<size_t>(th), 0xFFAAAAAA);
    if (presents > 0) {
        handshake("ready");
        for (int f = 0; f < presents; ++f) {
            SDL_Event event;
            while (SDL_PollEvent(&event) == 1) {
            }
            for (int y = 0; y < th; ++y)
                for (int x = 0; x < tw; ++x)
                    pixels[static_cast<size_t>(y * tw + x)] =
                        0xFF000000u | 0x010101u * qx::bench::pattern_index(x, y, f);
            SDL_UpdateTexture(texture, nullptr, pixels.data(), tw * 4);
            SDL_RenderCopy(renderer, texture, nullptr, nullptr);
            SDL_RenderPresent(renderer);
        }
        handshake("done");
    } else {
        SDL_UpdateTexture(texture, nullptr, pixels.data(), tw * 4);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        const Uint32 end = SDL_GetTicks() + 200;
        for (Uint32 now = SDL_GetTicks(); now < end; now = SDL_GetTicks()) {
            SDL_Event event;
            SDL_WaitEventTimeout(&event, static_cast<int>(end - now));
        }
    }
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
