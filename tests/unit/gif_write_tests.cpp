// The GIF encoder: every image decodes (with giflib) to the colour numbers it was given, where it
// was put, with its delay and its table; and the bytes are those giflib's own encoder makes of the
// same images, so that recordings stay the same files.
#include "platform/output/gif_write.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// One image handed to both encoders. It must lie inside its Case's canvas, and its pixels must
// stay below its table's size: colours when that is not 0, otherwise the Case's global.
struct Picture {
    int x = 0, y = 0, w = 0, h = 0;
    int colours = 0;  // of its own table; 0: the global one
    int delay_cs = 0;
    // Rows run top to bottom, w values each with no gap between them; encode_qx adds the gap when
    // a wider stride is wanted.
    std::vector<uint8_t> pixels;
};

// Red steps by 7 modulo 256, and as 7 is odd no two of the first 256 entries share a red: entry 37
// with seed 0 has 259, stored as 3. The global table uses seed 0 and local ones seed 1, so mixing
// them up shows in the first entry already. A count of 0 gives an empty table.
std::vector<qx::Rgb> table_of(int n, int seed) {
    std::vector<qx::Rgb> t;
    for (int i = 0; i < n; ++i)
        t.push_back(qx::Rgb{uint8_t(i * 7 + seed), uint8_t(255 - i), uint8_t(i * 13 + seed * 3)});
    return t;
}

// Kinds of content: the few large blocks of a text screen, noise in a few colours (tables that
// fill up and are cleared, in the paths for two colours, for three or four and for many), every
// colour, one colour, long runs of one colour with a few dots.
std::vector<uint8_t> content(int kind, int w, int h, int colours, uint32_t seed) {
    // The result depends on the arguments alone, so encode_qx and encode_giflib get identical
    // pixels from separate calls of cases().
    std::vector<uint8_t> p(static_cast<size_t>(w) * static_cast<size_t>(h));
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t v = 0;
            switch (kind) {
                case 0:
                    // Cells are 8 x 16 pixels. With 4 colours the cell at x = 8, y = 16 holds (1 *
                    // 3 + 1) % 4 = 0, and the one to its right (2 * 3 + 1) % 4 = 3.
                    v = uint8_t(((x / 8) * 3 + (y / 16)) % colours);
                    break;
                case 1:
                    // The standard fixes the numbers mt19937 yields for a seed, and a plain
                    // remainder keeps them the same with every library; a standard distribution
                    // would not promise that.
                    v = uint8_t(rng() % static_cast<uint32_t>(colours));
                    break;
                case 2:
                    // The count carries on from row to row: at width 64 with 5 colours, row 1
                    // starts at 64 % 5 = 4.
                    v = uint8_t((x + y * w) % colours);
                    break;
                default:
                    v = uint8_t(colours - 1);
                    break;
            }
            p[static_cast<size_t>(y * w + x)] = v;
        }
    return p;
}

struct Case {
    const char* name;
    int width, height, global;
    std::vector<Picture> pictures;
};

// Several cases hold two or more images, so that anything an encoder keeps from one image to the
// next shows in the second. A new picture has to fit its canvas and its table, as nothing here
// checks it.
std::vector<Case> cases() {
    std::vector<Case> out;
    // colours bounds the pixel values, while table is the size of the image's own table. They are
    // separate so that an image can use 3 colours of a global table of 16, with table 0.
    auto pic = [](int x, int y, int w, int h, int colours, int table, int kind, int delay,
                  uint32_t seed) {
        return Picture{x, y, w, h, table, delay, content(kind, w, h, colours, seed)};
    };
    out.push_back({"one pixel", 1, 1, 2, {pic(0, 0, 1, 1, 2, 0, 1, 7, 1)}});
    out.push_back({"one colour", 37, 5, 1, {pic(0, 0, 37, 5, 1, 0, 3, 0, 2)}});
    // The second image carries 65535, the largest delay the format's 16 bits can hold.
    out.push_back({"blocks of a text screen",
                   640,
                   480,
                   16,
                   {pic(0, 0, 640, 480, 3, 0, 0, 2, 3), pic(8, 16, 300, 200, 4, 0, 0, 65535, 4)}});
    out.push_back({"noise in three colours, cleared tables",
                   320,
                   200,
                   4,
                   {pic(0, 0, 320, 200, 3, 0, 1, 1, 5), pic(5, 9, 211, 97, 4, 0, 1, 3, 6)}});
    out.push_back({"noise in two colours, cleared tables",
                   320,
                   200,
                   2,
                   {pic(0, 0, 320, 200, 2, 0, 1, 1, 13), pic(0, 0, 320, 200, 2, 0, 0, 1, 14)}});
    out.push_back({"long runs of black, a few dots",
                   640,
                   480,
                   2,
                   {pic(0, 0, 640, 480, 2, 0, 4, 1, 15), pic(0, 0, 640, 480, 2, 0, 3, 1, 16)}});
    out.push_back({"long runs of black in a table of 256",
                   640,
                   480,
                   256,
                   {pic(0, 0, 640, 480, 256, 0, 4, 1, 17)}});
    out.push_back({"noise in 256 colours", 320, 200, 256, {pic(0, 0, 320, 200, 256, 0, 1, 4, 7)}});
    out.push_back({"every colour in turn", 256, 64, 256, {pic(0, 0, 256, 64, 256, 0, 2, 4, 8)}});
    // The order matters: global table, own table of 16, own table of 5, then the global one again,
    // so that a local table left over from an earlier image would be noticed. Five colours also
    // need a table padded to 8.
    out.push_back({"tables of their own",
                   64,
                   48,
                   2,
                   {pic(0, 0, 64, 48, 2, 0, 0, 1, 9), pic(3, 4, 40, 30, 16, 16, 1, 2, 10),
                    pic(0, 0, 64, 48, 5, 5, 2, 3, 11), pic(1, 1, 2, 2, 2, 0, 1, 4, 12)}});
    return out;
}

// Returns a whole file, or an empty string after a reported failure if the encoder cannot begin.
std::string encode_qx(const Case& c, int stride_extra) {
    std::string error, out;
    auto encoder = qx::GifEncoder::begin(c.width, c.height, table_of(c.global, 0), error);
    EXPECT_TRUE(encoder) << error;
    if (!encoder) return out;
    for (const Picture& p : c.pictures) {
        // Rows stride_extra wider than the image, as a rectangle of a larger picture.
        const int stride = p.w + stride_extra;
        // The filler 0xEE is 238, beyond every table here but those of 256 colours, so an encoder
        // that ignored the stride would take in values that do not belong to the image.
        std::vector<uint8_t> wide(static_cast<size_t>(stride) * static_cast<size_t>(p.h), 0xEE);
        for (int r = 0; r < p.h; ++r)
            std::memcpy(wide.data() + r * stride, p.pixels.data() + r * p.w,
                        static_cast<size_t>(p.w));
        // With colours 0 this is empty, which is how image() is asked to use the global table.
        const auto local = table_of(p.colours, 1);
        EXPECT_TRUE(
            encoder->image(p.x, p.y, p.w, p.h, local, p.delay_cs, wide.data(), stride, error))
            << error;
    }
    out = encoder->bytes();
    // The trailer is added here because bytes() is taken without it; EGifCloseFile writes the
    // matching one on the giflib side.
    out.push_back(qx::kGifTrailer);
    return out;
}

// giflib's output callback: UserData is the string whose address went to EGifOpen. Returning
// anything but size would count as a failed write.
int put_bytes(GifFileType* gif, const GifByteType* data, int size) {
    static_cast<std::string*>(gif->UserData)
        ->append(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
    return size;
}

// giflib only makes maps whose size is a power of two, so the table is padded with black: 1 colour
// becomes 2 entries, 5 become 8. The caller frees the map.
ColorMapObject* map_of(const std::vector<qx::Rgb>& t) {
    int size = 2;
    while (size < static_cast<int>(t.size()))
        size *= 2;
    std::vector<GifColorType> e(static_cast<size_t>(size), GifColorType{0, 0, 0});
    for (size_t i = 0; i < t.size(); ++i)
        e[i] = GifColorType{t[i].r, t[i].g, t[i].b};
    return GifMakeMapObject(size, e.data());
}

// The same images through giflib's encoder, as the recorder made them before it had its own.
std::string encode_giflib(const Case& c) {
    std::string out;
    int code = 0;
    GifFileType* gif = EGifOpen(&out, put_bytes, &code);
    // This has to come before the screen descriptor, since the version is written in the header
    // along with it, and extensions belong to GIF89.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = map_of(table_of(c.global, 0));
    EGifPutScreenDesc(gif, c.width, c.height, 8, 0, global);
    // giflib keeps a copy of its own, so the map can go at once; the same holds for each local map
    // below.
    GifFreeMapObject(global);
    static const unsigned char kLoop[] = {1, 0, 0};
    EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
    EGifPutExtensionBlock(gif, 3, kLoop);
    EGifPutExtensionTrailer(gif);
    for (const Picture& p : c.pictures) {
        // A graphics control block applies to the image that follows it, so it is written before
        // the image descriptor.
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSE_DO_NOT;
        gcb.DelayTime = p.delay_cs;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4] = {};
        const size_t length = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), ext);
        ColorMapObject* local = p.colours ? map_of(table_of(p.colours, 1)) : nullptr;
        // giflib holds its copy of the last local table in Image.ColorMap. Before an image without
        // one, that copy is freed and the pointer cleared, so it neither outlives its image nor
        // gets freed twice. The last image of "tables of their own" comes this way.
        if (!local && gif->Image.ColorMap) {
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        EGifPutImageDesc(gif, p.x, p.y, p.w, p.h, false, local);
        if (local) GifFreeMapObject(local);
        // EGifPutLine takes a buffer it may write to, and the pixels are const here, so each row
        // goes through a copy.
        std::vector<GifPixelType> row(static_cast<size_t>(p.w));
        for (int r = 0; r < p.h; ++r) {
            std::copy_n(p.pixels.data() + r * p.w, p.w, row.data());
            EGifPutLine(gif, row.data(), p.w);
        }
    }
    // Closing writes the trailer and frees gif, so out is complete only after this call.
    EGifCloseFile(gif, &code);
    return out;
}

// Feeds a string to giflib's decoder. It only points at the string, which must outlive the
// decoding, and at is the position of the next unread byte.
struct Reader {
    const std::string* bytes;
    size_t at = 0;
    static int read(GifFileType* gif, GifByteType* data, int size) {
        auto* self = static_cast<Reader*>(gif->UserData);
        // Near the end fewer bytes are returned than asked for: with 10 left and 256 wanted, 10,
        // and then 0. The decoder takes a short read as an error, so a truncated file fails in
        // DGifSlurp.
        const size_t n = std::min(static_cast<size_t>(size), self->bytes->size() - self->at);
        std::memcpy(data, self->bytes->data() + self->at, n);
        self->at += n;
        return static_cast<int>(n);
    }
};

TEST(GifWrite, EachImageDecodesToItsColourNumbersPlaceDelayAndTable) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Three filler bytes after each row make this check the stride as well.
        const std::string bytes = encode_qx(c, 3);
        Reader reader{&bytes};
        int code = 0;
        GifFileType* gif = DGifOpen(&reader, Reader::read, &code);
        ASSERT_NE(gif, nullptr);
        ASSERT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
        EXPECT_EQ(gif->SWidth, c.width);
        EXPECT_EQ(gif->SHeight, c.height);
        // Fatal, because the loop below indexes SavedImages by the expected count; likewise the
        // sizes are asserted before RasterBits is read for w * h values.
        ASSERT_EQ(gif->ImageCount, static_cast<int>(c.pictures.size()));
        for (size_t i = 0; i < c.pictures.size(); ++i) {
            const Picture& p = c.pictures[i];
            const SavedImage& s = gif->SavedImages[i];
            EXPECT_EQ(s.ImageDesc.Left, p.x);
            EXPECT_EQ(s.ImageDesc.Top, p.y);
            ASSERT_EQ(s.ImageDesc.Width, p.w);
            ASSERT_EQ(s.ImageDesc.Height, p.h);
            EXPECT_TRUE(std::equal(p.pixels.begin(), p.pixels.end(), s.RasterBits))
                << "image " << i;
            GraphicsControlBlock gcb{};
            // This fails when the image has no graphics control block, so a missing one is caught
            // here and not read as a delay of 0.
            ASSERT_EQ(DGifSavedExtensionToGCB(gif, static_cast<int>(i), &gcb), GIF_OK);
            EXPECT_EQ(gcb.DelayTime, p.delay_cs);
            EXPECT_EQ(gcb.DisposalMode, DISPOSE_DO_NOT);
            EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR);
            EXPECT_EQ(s.ImageDesc.ColorMap != nullptr, p.colours != 0);
            if (s.ImageDesc.ColorMap) {
                const auto t = table_of(p.colours, 1);
                // Only the colours asked for are compared, not the padding: 5 of the 8 entries for
                // a table of 5. Red alone tells them apart, as no two entries share it.
                for (size_t k = 0; k < t.size(); ++k)
                    EXPECT_EQ(s.ImageDesc.ColorMap->Colors[k].Red, t[k].r);
            }
        }
        DGifCloseFile(gif, &code);
    }
}

TEST(GifWrite, TheBytesAreThoseOfGiflibsEncoderForTheSameImages) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string ours = encode_qx(c, 0), theirs = encode_giflib(c);
        // The sizes are compared apart from the contents, so a failure tells a different length
        // from different bytes; the plain comparison below keeps binary data out of the message.
        EXPECT_EQ(ours.size(), theirs.size());
        EXPECT_TRUE(ours == theirs);
        EXPECT_EQ(encode_qx(c, 5), ours) << "rows given wider than the image";
    }
}

// Each call breaks one limit: no width, a height one past the 16-bit maximum of 65535, no colours,
// or one colour more than the 256 a table can hold.
TEST(GifWrite, APictureOrAnImageThatCannotBeIsRefused) {
    std::string error;
    EXPECT_FALSE(qx::GifEncoder::begin(0, 10, table_of(2, 0), error));
    EXPECT_FALSE(qx::GifEncoder::begin(10, 65536, table_of(2, 0), error));
    EXPECT_FALSE(qx::GifEncoder::begin(10, 10, {}, error));
    EXPECT_FALSE(qx::GifEncoder::begin(10, 10, table_of(257, 0), error));
    auto encoder = qx::GifEncoder::begin(10, 10, table_of(2, 0), error);
    ASSERT_TRUE(encoder);
    const uint8_t pixel = 0;
    // Pixel 0 is valid in either table, so the zero width here, and the 257 colours in the next
    // call, are the only grounds for refusal.
    EXPECT_FALSE(encoder->image(0, 0, 0, 1, {}, 0, &pixel, 1, error));
    EXPECT_FALSE(encoder->image(0, 0, 1, 1, table_of(257, 0), 0, &pixel, 1, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
