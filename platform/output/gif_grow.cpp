/*
 * Re-encodes a GIF recording in place at a new screen size. The old bytes, trailer included, are
 * read into memory and lent to the slot's signal handler; giflib then decodes them image by image
 * while a new encoder's output is written over the same descriptor from offset 0. Once that
 * writing has begun, a failure goes through one exit that puts the old bytes back. On success the
 * file is cut after the new trailer, and the encoder and the trailer's offset go to the caller.
 */
#include "platform/output/gif_grow.h"

#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "platform/core/quote.h"
#include "platform/output/gif_place.h"
#include "platform/output/gif_slots.h"

namespace qx {
namespace {

// Reads what a recording held before its rewrite, for giflib's decoder.
struct MemoryReader {
    const std::string* bytes = nullptr;
    size_t at = 0;
    static int read(GifFileType* gif, GifByteType* data, int size) {
        auto* self = static_cast<MemoryReader*>(gif->UserData);
        // A request past the end gets the bytes that are left, 0 once none are, so at never passes
        // the size and the subtraction cannot wrap.
        const size_t n = std::min(static_cast<size_t>(size), self->bytes->size() - self->at);
        std::copy_n(self->bytes->data() + self->at, n, data);
        self->at += n;
        return static_cast<int>(n);
    }
};

// Lets unique_ptr close the decoder on every return. The close's error code is dropped, as nothing
// more is wanted from the decoder by then.
struct DecoderCloser {
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

}  // namespace

bool rewrite_at_size(int fd, int slot, const std::string& path, int64_t end, int old_w, int old_h,
                     int width, int height, std::span<const Rgb> global, RegrownRecording& out,
                     std::string& why) {
    const auto reason = [&] { return quoted(path) + ": " + std::strerror(errno); };
    std::string before;
    try {
        // end is the offset of the trailer byte, so the recording is one byte longer: with end
        // 5000, 5001 bytes are read.
        before.resize(static_cast<size_t>(end) + 1);
    } catch (const std::bad_alloc&) {
        why = path + ": no memory to rewrite the recording at its new size";
        return false;
    }
    // pread may return fewer bytes than asked, hence the loop. The file is still unchanged here,
    // so these failures return without putting anything back.
    for (size_t done = 0; done < before.size();) {
        const ssize_t n =
            ::pread(fd, before.data() + done, before.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = reason();
            return false;
        }
        if (n == 0) {
            why = path + ": the recording was cut short by someone else";
            return false;
        }
        done += static_cast<size_t>(n);
    }
    const auto before_size = static_cast<int64_t>(before.size());
    // The handler is pointed at the old bytes for as long as they live, however this ends.
    struct BeforeInSlot {
        int slot;
        // Declared after before, so destroyed first: the slot lets go of the buffer before its
        // memory is freed.
        ~BeforeInSlot() { gif_slots::forget_before(slot); }
    } in_slot{slot};
    gif_slots::keep_before(slot, before.data(), before_size);
    // The message is built by the caller before this runs, so a reason() passed in still reads the
    // errno of the failed write, not one left by putting the bytes back.
    auto abandon = [&](const std::string& reason_why) {
        gif_slots::put_back_before(fd, before.data(), before_size);
        gif_slots::forget_before(slot);
        why = reason_why;
        return false;
    };
    MemoryReader reader{&before, 0};
    int code = 0;
    std::unique_ptr<GifFileType, DecoderCloser> in(DGifOpen(&reader, &MemoryReader::read, &code));
    if (!in) return abandon(path + ": cannot read the recording back");
    std::string encoder_why;
    auto encoder = GifEncoder::begin(width, height, global, encoder_why);
    if (!encoder) return abandon(path + ": " + encoder_why);

    const Placement p = place(width, height, old_w, old_h);
    const int k = p.scale;
    std::array<uint8_t, 256> same{};  // the images' colour numbers stay as they are
    for (size_t i = 0; i < same.size(); ++i)
        same[i] = static_cast<uint8_t>(i);
    int64_t written = 0;  // where the rewrite's trailer stands
    // Each flush ends with a trailer, and written stops on that byte so that the next flush
    // overwrites it. If the first flush writes 782 bytes at 0, written becomes 781 and the next
    // one starts there.
    auto flush_out = [&]() {
        std::string& bytes = encoder->bytes();
        bytes.push_back(kGifTrailer);
        const bool ok = gif_slots::pwrite_all(fd, bytes.data(), bytes.size(), written);
        if (ok) written += static_cast<int64_t>(bytes.size()) - 1;
        bytes.clear();
        return ok;
    };
    if (!flush_out()) return abandon(reason());
    int delay_cs = 0;
    bool first = true;
    std::vector<GifPixelType> pixels;
    std::vector<uint8_t> rows;  // an image of the rewrite
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(in.get(), &type) == GIF_ERROR)
            return abandon(path + ": cannot read the recording back");
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            // A graphics control block comes before the image it applies to, so its delay is held
            // for the next image. Other extensions are read past and not copied.
            int ext_code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(in.get(), &ext_code, &block) == GIF_ERROR)
                return abandon(path + ": cannot read the recording back");
            if (ext_code == GRAPHICS_EXT_FUNC_CODE && block) {
                GraphicsControlBlock gcb{};
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                    delay_cs = gcb.DelayTime;
            }
            // The remaining sub-blocks must be consumed up to the null one, or the next record
            // type would be read from the middle of the extension.
            while (block) {
                if (DGifGetExtensionNext(in.get(), &block) == GIF_ERROR)
                    return abandon(path + ": cannot read the recording back");
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(in.get()) == GIF_ERROR)
            return abandon(path + ": cannot read the recording back");
        const GifImageDesc desc = in->Image;
        pixels.resize(static_cast<size_t>(desc.Width) * static_cast<size_t>(desc.Height));
        for (int r = 0; r < desc.Height; ++r) {
            if (DGifGetLine(in.get(), pixels.data() + static_cast<ptrdiff_t>(r) * desc.Width,
                            desc.Width) == GIF_ERROR)
                return abandon(path + ": cannot read the recording back");
        }
        std::vector<Rgb> local;
        if (desc.ColorMap) {
            for (int i = 0; i < desc.ColorMap->ColorCount; ++i) {
                const GifColorType& c = desc.ColorMap->Colors[i];
                local.push_back(Rgb{c.Red, c.Green, c.Blue});
            }
        }
        // Colour numbers are kept, so black must be looked up in the table this image uses: its
        // own, or the global one if it has none.
        const auto black = static_cast<uint8_t>(local.empty() ? black_in(global) : black_in(local));
        // The first image covers the old screen: it takes the whole new one, border and all.
        Rect at_out{p.left + desc.Left * k, p.top + desc.Top * k, desc.Width * k, desc.Height * k};
        if (first) at_out = Rect{0, 0, width, height};
        // The image stands where the old screen's placement puts its rectangle.
        const Placement at{k, p.left + desc.Left * k, p.top + desc.Top * k};
        rows.resize(static_cast<size_t>(at_out.w) * static_cast<size_t>(at_out.h));
        placed_rows(pixels.data(), desc.Width, desc.Height, at, at_out.x, at_out.y, at_out.w,
                    at_out.h, same, black, rows.data());
        if (!encoder->image(at_out.x, at_out.y, at_out.w, at_out.h, local, delay_cs, rows.data(),
                            at_out.w, encoder_why))
            return abandon(std::string(path).append(": ").append(encoder_why));
        if (!flush_out()) return abandon(reason());
        first = false;
        // A delay belongs to one image; the next one without a control block gets 0.
        delay_cs = 0;
    }
    // The rewrite is whole and is the recording now; nothing of the old one stays after it.
    if (ftruncate(fd, written + 1) != 0) {
        // A device cannot be cut: what follows the trailer is never read.
    }
    // The new end is noted before the old bytes are forgotten, so the slot is not left without
    // both in between.
    if (slot >= 0) gif_slots::note_end(slot, fd, written);
    gif_slots::forget_before(slot);
    // out is filled in only on success; out.end, like the end passed in, is the trailer's offset.
    out.encoder = std::move(encoder);
    out.end = written;
    return true;
}

}  // namespace qx
