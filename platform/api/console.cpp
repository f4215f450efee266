// The console services: keyboard, text screen and cursor, delay, rand and the ROM font.
#include "platform/api/console.h"

#include <cstdint>

#include "platform/core/fonts.h"
#include "platform/runtime/runtime.h"

namespace {

qx::Runtime& rt() {
    return qx::Runtime::get();
}

uint32_t g_rand_state = 1;

}  // namespace

int kbhit() {
    qx::Runtime& r = rt();
    r.begin_call();
    r.pump_input();
    if (r.key_waiting()) return 1;
    if (r.program_clock().is_virtual()) r.program_clock().charge(qx::kPollCostNs);
    r.poll_found_no_key();
    return 0;
}

int getch() {
    qx::Runtime& r = rt();
    r.begin_call();
    const uint8_t key = r.wait_key();
    // Traced at the time the program got the key, not when it began waiting for it.
    r.trace_log().event(r.now_ns(), "key %02x", key);
    return key;
}

void clrscr() {
    qx::Runtime& r = rt();
    r.begin_call();
    qx::VideoState& v = r.video_state();
    v.text.clear(static_cast<uint8_t>(v.text_attr & 0x7F));
    v.cursor_row = 0;
    v.cursor_col = 0;
    r.text_cleared();
}

void _setcursortype(int16_t cursor_type) {
    qx::Runtime& r = rt();
    r.begin_call();
    if (cursor_type >= _NOCURSOR && cursor_type <= _NORMALCURSOR)
        r.video_state().cursor_type = cursor_type;
}

void delay(unsigned ms) {
    qx::Runtime& r = rt();
    r.begin_call(false);  // frames go out inside the wait, where they fit
    const int64_t start = r.now_ns();
    r.trace_log().event(start, "delay %u", ms);
    r.wait_until(start + static_cast<int64_t>(ms) * 1'000'000);
}

// Hidden: the program's own calls bind to it, while a library in the process that calls rand gets
// the C library's and never moves the program's sequence.
extern "C" __attribute__((visibility("hidden"))) int rand(void) QX_LIBC_NOEXCEPT {
    g_rand_state = g_rand_state * 22695477u + 1u;
    return static_cast<int>((g_rand_state >> 16) & 0x7FFFu);
}

namespace qx {

uint8_t* g_text_bytes = nullptr;

uint8_t* text_bytes_slow() {
    // The machine is never destroyed, so its text bytes stay where they are. The screen's own
    // view of them is read-only; the text memory is the one place that writes them directly.
    static_assert(kTextBytes == kTextMemoryBytes);
    g_text_bytes = const_cast<uint8_t*>(rt().video_state().text.bytes().data());
    return g_text_bytes;
}

}  // namespace qx

const uint8_t* bios_font_address(uint8_t font) {
    rt().begin_call();
    if (font == 0x03) return qx::graph_font_8x8.data();
    return qx::rom_font_8x16.data();
}
