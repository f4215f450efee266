// The floor a window's start is measured against: a minimal SDL program that opens a 640 x 480
// window with SDL's software renderer, presents it black and then a 640 x 400 picture (as tirsen,
// ended by a key at once, shows its text screen), takes events for 200 ms and closes. With an
// argument "thread" it first starts a second thread that only sleeps, as a program drawing on a
// thread of its own has.
#include <SDL.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "thread") == 0)
        std::thread([] { SDL_Delay(100000); }).detach();
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window* window = SDL_CreateWindow("floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          640, 480, SDL_WINDOW_RESIZABLE);
    SDL_Renderer* renderer =
        window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                        SDL_TEXTUREACCESS_STREAMING, 640, 400)
                                    : nullptr;
    if (!texture) return 1;
    SDL_StartTextInput();
    // Black at once, then the picture, then events until the end.
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    std::vector<uint32_t> pixels(640 * 400, 0xFFAAAAAA);
    SDL_UpdateTexture(texture, nullptr, pixels.data(), 640 * 4);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
    const Uint32 end = SDL_GetTicks() + 200;
    for (Uint32 now = SDL_GetTicks(); now < end; now = SDL_GetTicks()) {
        SDL_Event event;
        SDL_WaitEventTimeout(&event, static_cast<int>(end - now));
    }
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
