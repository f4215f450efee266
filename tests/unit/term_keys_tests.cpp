// Keys typed in a terminal, as the terminal sends them, turned into DOS key bytes.
#include "platform/core/term_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qx::kLoneEscWaitNs;
using qx::TermKeyDecoder;
using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Feeds each chunk at its own time (1 ms apart) and returns the keys, without any settling.
Bytes decode(const std::vector<std::string>& chunks, TermKeyDecoder& decoder) {
    std::deque<uint8_t> out;
    int64_t t = 0;
    for (const auto& chunk : chunks) {
        const Bytes b = bytes_of(chunk);
        decoder.feed(b, t, out);
        t += 1'000'000;
    }
    return Bytes(out.begin(), out.end());
}

Bytes decode(const std::string& input) {
    TermKeyDecoder decoder;
    return decode({input}, decoder);
}

TEST(TermKeys, SequencesBecomeDosKeys) {
    const struct {
        const char* input;
        Bytes keys;
    } cases[] = {
        {"a", {'a'}},
        {"\r", {13}},
        {"\x7f", {8}},
        {"\b", {8}},
        {"\t", {9}},
        {"\x03", {3}},
        {"\x1b[A", {0, 0x48}},
        {"\x1b[B", {0, 0x50}},
        {"\x1b[D", {0, 0x4B}},
        {"\x1b[C", {0, 0x4D}},
        {"\x1bOA", {0, 0x48}},
        {"\x1b[H", {0, 0x47}},
        {"\x1b[F", {0, 0x4F}},
        {"\x1bOH", {0, 0x47}},
        {"\x1b[1~", {0, 0x47}},
        {"\x1b[4~", {0, 0x4F}},
        {"\x1b[5~", {0, 0x49}},
        {"\x1b[6~", {0, 0x51}},
        {"\x1b[2~", {0, 0x52}},
        {"\x1b[3~", {0, 0x53}},
        {"\x1bOP", {0, 0x3B}},
        {"\x1bOS", {0, 0x3E}},
        {"\x1b[15~", {0, 0x3F}},
        {"\x1b[21~", {0, 0x44}},
        {"\x1b[23~", {0, 0x85}},
        {"\x1b[24~", {0, 0x86}},
        {"\x1b[[A", {0, 0x3B}},  // the Linux console's F1
        {"\x1b[1;2P", {0, 0x54}},
        {"\x1b[1;5P", {0, 0x5E}},
        {"\x1b[1;3P", {0, 0x68}},
        {"\x1b[21;2~", {0, 0x5D}},
        {"\x1b[1;5D", {0, 0x73}},
        {"\x1b[1;5C", {0, 0x74}},
        {"\x1b[1;5H", {0, 0x77}},
        {"\x1b[1;5F", {0, 0x75}},
        {"\x1b[5;5~", {0, 0x84}},
        {"\x1b[6;5~", {0, 0x76}},
        {"\x1b[23;2~", {0, 0x87}},
        {"\x1b[23;5~", {0, 0x89}},
        {"\x1b[23;3~", {0, 0x8B}},
        {"\x1b[24;2~", {0, 0x88}},
        {"\x1b[24;5~", {0, 0x8A}},
        {"\x1b[24;3~", {0, 0x8C}},
        {"\x1b[1;2A", {0, 0x48}},  // Shift+Up: DOS has no such key, plain Up
        {"\x1b[Z", {0, 0x0F}},
        {"\x1bx", {0, 0x2D}},  // Alt+X
        {"\x1bQ", {0, 0x10}},
        {"\x1bm", {0, 0x32}},
        {"\x1b"
         "1",
         {0, 0x78}},
        {"\x1b\r", {27, 13}},  // Esc, then Enter
        {"\x1b\x1b[A", {27, 0, 0x48}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.input), c.keys)
            << "input " << testing::PrintToString(std::string(c.input));
    }
    EXPECT_EQ(decode(std::string("\0", 1)), (Bytes{0, 0x03})) << "Ctrl+@";
}

TEST(TermKeys, Utf8BecomesCodePage437) {
    const struct {
        const char* input;
        Bytes keys;
    } cases[] = {
        {"\xc3\xa9", {0x82}},          // é
        {"\xc3\xb1", {0xA4}},          // ñ
        {"\xe2\x96\x88", {0xDB}},      // █
        {"\xe2\x98\xba", {0x01}},      // ☺
        {"\xe2\x82\xac", {}},          // € is not in the code page: dropped
        {"\xf0\x9f\x98\x80x", {'x'}},  // nor an emoji
        {"\xc0\xa1x", {'x'}},          // an overlong form is no character
        {"\xc3x", {'x'}},              // a character broken off
        {"\x80\xff"
         "b",
         {'b'}},  // bytes that start no character
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.input), c.keys)
            << "input " << testing::PrintToString(std::string(c.input));
}

TEST(TermKeys, SequencesSplitOverReadsDecodeTheSame) {
    const std::string all = "q\x1b[24;5~\xc3\xa9\x1bOA\x1b[[B\x1bz";
    const Bytes whole = decode(all);
    ASSERT_EQ(whole, (Bytes{'q', 0, 0x8A, 0x82, 0, 0x48, 0, 0x3C, 0, 0x2C}));
    for (size_t cut = 1; cut < all.size(); ++cut) {
        TermKeyDecoder decoder;
        EXPECT_EQ(decode({all.substr(0, cut), all.substr(cut)}, decoder), whole)
            << "cut at " << cut;
    }
}

TEST(TermKeys, ALoneEscIsTheEscKeyOnceTheWaitIsOver) {
    // Given an Esc with nothing after it
    TermKeyDecoder decoder;
    std::deque<uint8_t> out;
    decoder.feed(bytes_of("a\x1b"), 1000, out);
    ASSERT_EQ(decoder.settle_deadline_ns(), 1000 + kLoneEscWaitNs);
    // When the wait is not yet over, nothing; when it is, key 27
    decoder.settle(1000 + kLoneEscWaitNs - 1, out);
    EXPECT_EQ(Bytes(out.begin(), out.end()), Bytes{'a'});
    decoder.settle(1000 + kLoneEscWaitNs, out);
    EXPECT_EQ(Bytes(out.begin(), out.end()), (Bytes{'a', 27}));
    EXPECT_EQ(decoder.settle_deadline_ns(), -1);
    // Then a later "[A" is text, not the rest of a sequence
    decoder.feed(bytes_of("[A"), 2 * kLoneEscWaitNs, out);
    EXPECT_EQ(Bytes(out.begin(), out.end()), (Bytes{'a', 27, '[', 'A'}));
}

TEST(TermKeys, AltPAloneIsAltPOnceTheWaitIsOver) {
    TermKeyDecoder decoder;
    std::deque<uint8_t> out;
    decoder.feed(bytes_of("\x1bP"), 0, out);
    decoder.settle(kLoneEscWaitNs, out);
    EXPECT_EQ(Bytes(out.begin(), out.end()), (Bytes{0, 0x19}));
    // And an answer that never ends swallows no more than the longest answer
    out.clear();
    decoder.feed(bytes_of("\x1bP1$r" + std::string(qx::kLongestAnswer + 2000, 'x')), kLoneEscWaitNs,
                 out);
    EXPECT_GT(out.size(), 1000u);
    EXPECT_LT(out.size(), 2000u);
}

// A terminal's answer to the start's question that comes too late comes in pieces as the link
// hands them over: it is swallowed whole however it is split, and given up only past its bounds.
TEST(TermKeys, ALateAnswerInPiecesIsSwallowedWholeWithinItsBounds) {
    using qx::kAnswerPieceWaitNs;
    const std::string report = "\x1bP1$r0;48:2::1:2:3m\x1b\\";
    const std::string attributes = "\x1b[?64;1;2;6;22c";
    const struct {
        const char* name;
        std::vector<std::string> pieces;  // fed one after another, `pause_ns` apart
        int64_t pause_ns;
        Bytes keys;
    } cases[] = {
        {"split between Esc and \\",
         {"z\x1bP1$r0;48:2::1:2:3m\x1b", "\\y"},
         300'000'000,
         {'z', 'y'}},
        {"split after Esc P", {"\x1bP", "1$r0m\x1b\\y"}, 30'000'000, {'y'}},
        {"in many pieces",
         {report.substr(0, 3), report.substr(3, 4), report.substr(7), "y"},
         kAnswerPieceWaitNs - 1,
         {'y'}},
        {"the attributes split",
         {attributes.substr(0, 6), attributes.substr(6) + "y"},
         500'000'000,
         {'y'}},
        {"over a kilobyte", {"\x1bP1$r" + std::string(1500, '1') + "m\x1b\\y"}, 0, {'y'}},
        {"a pause past the bound gives the rest up",
         {"\x1bP1$r0;48", ";5;16mz"},
         kAnswerPieceWaitNs,
         {';', '5', ';', '1', '6', 'm', 'z'}},
        {"Esc P and a digit but no report: Alt+P and the keys",
         {"\x1bP1xy"},
         0,
         {0, 0x19, '1', 'x', 'y'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TermKeyDecoder decoder;
        std::deque<uint8_t> out;
        int64_t t = 0;
        for (const auto& piece : c.pieces) {
            decoder.settle(t, out);
            decoder.feed(bytes_of(piece), t, out);
            t += c.pause_ns;
        }
        EXPECT_EQ(Bytes(out.begin(), out.end()), c.keys);
    }
}

TEST(TermKeys, WhileAnswersMayComeAnEscWaitsForThemUntilTheLastHasCome) {
    using qx::kAnswerPieceWaitNs;
    TermKeyDecoder decoder;
    std::deque<uint8_t> out;
    // Given late answers looked for
    decoder.expect_answers_until(10 * kAnswerPieceWaitNs);
    // When one comes split after its first Esc, the pieces a lone Esc's wait apart
    decoder.feed(bytes_of("\x1b"), 0, out);
    decoder.settle(2 * kLoneEscWaitNs, out);
    decoder.feed(bytes_of("P1$r0m\x1b\\\x1b"), 2 * kLoneEscWaitNs, out);
    decoder.settle(4 * kLoneEscWaitNs, out);
    decoder.feed(bytes_of("[?64;1c"), 4 * kLoneEscWaitNs, out);
    // Then it is swallowed whole
    EXPECT_TRUE(out.empty());
    // And, the last answer come, a lone Esc is the Esc key after its own wait again
    decoder.feed(bytes_of("\x1b"), 5 * kLoneEscWaitNs, out);
    decoder.settle(6 * kLoneEscWaitNs, out);
    EXPECT_EQ(Bytes(out.begin(), out.end()), Bytes{27});
    // While answers are looked for, an Esc that stays alone is still the Esc key, a piece's wait
    // later
    TermKeyDecoder waiting;
    out.clear();
    waiting.expect_answers_until(10 * kAnswerPieceWaitNs);
    waiting.feed(bytes_of("\x1b"), 0, out);
    waiting.settle(kLoneEscWaitNs, out);
    EXPECT_TRUE(out.empty());
    waiting.settle(kAnswerPieceWaitNs, out);
    EXPECT_EQ(Bytes(out.begin(), out.end()), Bytes{27});
}

TEST(TermKeys, AnUnfinishedSequenceIsDroppedAfterTheWaitAndAtTheEnd) {
    TermKeyDecoder decoder;
    std::deque<uint8_t> out;
    decoder.feed(bytes_of("\x1b[1;5"), 0, out);
    decoder.settle(kLoneEscWaitNs, out);
    EXPECT_TRUE(out.empty());
    decoder.feed(bytes_of("\x1b"), kLoneEscWaitNs, out);
    decoder.finish(out);
    EXPECT_EQ(Bytes(out.begin(), out.end()), Bytes{27}) << "input ended after a lone Esc";
}

TEST(TermKeys, UnknownAndOverlongSequencesAreSwallowedWhole) {
    const struct {
        std::string input;
        Bytes keys;
    } cases[] = {
        {"\x1b[99~z", {'z'}},                              // no such key
        {"\x1b[?1;2cz", {'z'}},                            // a device report
        {"\x1b[<0;10;20Mz", {'z'}},                        // a mouse report
        {"\x1b[200~z", {'z'}},                             // paste start
        {"\x1b[1;2;3;4Az", {'z'}},                         // too many parameters
        {"\x1b[" + std::string(5000, '1') + "Az", {'z'}},  // a flood of digits
        {"\x1b[12\rz", {13, 'z'}},                         // broken off by a control byte
        {"\x1bOzy", {'y'}},
        // a terminal's late answers to the start's question about direct colour
        {"\x1bP1$r0;48:2::1:2:3m\x1b\\\x1b[?64;1;2;6;22cz", {'z'}},
        {"\x1bP0$r\x1b\\z", {'z'}},
        {"\x1bP1$r" + std::string(500, '1') + "m\x1b\\z", {'z'}},  // a long one
        // and Alt+P is still Alt+P
        {"\x1bPz", {0, 0x19, 'z'}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.input), c.keys)
            << "input " << testing::PrintToString(c.input.substr(0, 40));
}

}  // namespace
