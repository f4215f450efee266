// The pictures an X server is sent while it counts, as the server received them: every core
// PutImage and MIT-SHM ShmPutImage request, with the server's time of it, recorded from outside
// the program that drew them (x_record.h). A picture sent with the core request carries its
// pixels, in bands of rows when it is larger than a request may be (a band that starts at the top
// row begins a new picture): the points asked for are read from them as the requests came (on a
// server without MIT-SHM every picture is sent so).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "x_record.h"

namespace qx::test {

struct Picture {
    uint32_t server_ms = 0;  // the server's clock (milliseconds) as it took the first request
    int x = 0, y = 0, width = 0, height = 0;  // what its requests covered
    // The asked points' pixels as 0xRRGGBB, in order; empty when the requests carried no pixels
    // (shared memory) or did not cover them all.
    std::vector<uint32_t> samples;
    size_t samples_found = 0;
};

class PictureLog {
public:
    // points: window pixels (x, y) to read from each picture that carries them.
    PictureLog(const std::string& display_name, std::vector<std::pair<int, int>> points = {})
        : points_(std::move(points)),
          record_(display_name, {{X_PutImage}, {"MIT-SHM"}},
                  [this](const XRequest& request) { take(request); }) {}
    ~PictureLog() { stop(); }
    PictureLog(const PictureLog&) = delete;
    PictureLog& operator=(const PictureLog&) = delete;

    bool ok() const { return record_.ok(); }
    // Whether the server offers MIT-SHM (its pictures then carry no pixels).
    bool shared_memory() const { return record_.has_extension(0); }
    // Stops counting; the pictures received until now, in order.
    std::vector<Picture> stop() {
        record_.stop();
        std::lock_guard lock(mutex_);
        std::vector<Picture> out = pictures_;
        for (Picture& p : out)
            if (p.samples_found < points_.size()) p.samples.clear();
        return out;
    }
    // The pictures so far.
    size_t count() {
        std::lock_guard lock(mutex_);
        return pictures_.size();
    }

private:
    static uint16_t u16(const unsigned char* p) {
        uint16_t v = 0;
        std::memcpy(&v, p, 2);
        return v;
    }
    static int16_t s16(const unsigned char* p) {
        int16_t v = 0;
        std::memcpy(&v, p, 2);
        return v;
    }

    void take(const XRequest& request) {
        const unsigned char* r = request.bytes;
        const size_t bytes = request.size;
        int x = 0, y = 0, width = 0, height = 0;
        const unsigned char* pixels = nullptr;
        if (r[0] == X_PutImage) {
            // A request longer than 256 kB comes as a big request: a zero length, then 4 bytes of
            // the real length, before the fields.
            const size_t at = u16(r + 2) == 0 ? 4 : 0;
            if (bytes < at + 24) return;
            const unsigned char* f = r + at;
            width = u16(f + 12);
            height = u16(f + 14);
            x = s16(f + 16);
            y = s16(f + 18);
            const size_t stride = static_cast<size_t>(width) * 4;
            if (r[1] == ZPixmap && f[21] == 24 &&
                bytes >= at + 24 + stride * static_cast<size_t>(height))
                pixels = f + 24;
        } else if (request.extension == 0 && r[1] == 3) {  // ShmPutImage
            if (bytes < 40) return;
            width = u16(r + 20);  // the part of the image put
            height = u16(r + 22);
            x = s16(r + 24);
            y = s16(r + 26);
        } else {
            return;
        }
        std::lock_guard lock(mutex_);
        if (pictures_.empty() || y == 0 || !pixels) {
            Picture p;
            p.server_ms = request.server_ms;
            p.x = x;
            p.y = y;
            p.samples.assign(points_.size(), 0);
            pictures_.push_back(std::move(p));
        }
        Picture& p = pictures_.back();
        p.width = std::max(p.width, x + width - p.x);
        p.height = std::max(p.height, y + height - p.y);
        if (!pixels) return;
        for (size_t i = 0; i < points_.size(); ++i) {
            const int px = points_[i].first - x, py = points_[i].second - y;
            if (px < 0 || py < 0 || px >= width || py >= height) continue;
            uint32_t v = 0;
            std::memcpy(&v,
                        pixels + (static_cast<size_t>(py) * static_cast<size_t>(width) +
                                  static_cast<size_t>(px)) *
                                     4,
                        4);
            p.samples[i] = v & 0xFFFFFFu;
            ++p.samples_found;
        }
    }

    std::vector<std::pair<int, int>> points_;
    std::mutex mutex_;
    std::vector<Picture> pictures_;
    XRecord record_;  // last: it hands on requests from its construction to its stop
};

}  // namespace qx::test
