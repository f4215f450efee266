// Keys from a terminal: the bytes a terminal sends for typed keys (UTF-8 text, control bytes and
// escape sequences) turned into DOS key bytes (an extended key is 0 and then its scan code).
// Pure: no I/O, no clock of its own; the caller says what time it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

namespace qx {

// How long a lone Esc waits for a byte that would make it the start of a sequence.
inline constexpr int64_t kLoneEscWaitNs = 50'000'000;
// How long a terminal's answer coming in pieces (a report string, DCS 0 or 1 $ r ... ST, or a
// report CSI ? ... c) may pause between two of them, and how long it may be, before what came of
// it is given up: an answer that came too late for the question the start asked is swallowed
// whole, however it is split, within these bounds.
inline constexpr int64_t kAnswerPieceWaitNs = 1'000'000'000;
inline constexpr size_t kLongestAnswer = 4096;

class TermKeyDecoder {
public:
    // Decodes bytes that arrived at now_ns (any monotonic ns count) and appends the keys they
    // complete to out. A sequence may be split over any number of calls.
    void feed(std::span<const uint8_t> bytes, int64_t now_ns, std::deque<uint8_t>& out);
    // Resolves what waits once kLoneEscWaitNs have passed since the last byte (kAnswerPieceWaitNs
    // within a terminal's answer): a lone Esc becomes key 27, an unfinished sequence or
    // character is dropped. Does nothing before that.
    void settle(int64_t now_ns, std::deque<uint8_t>& out);
    // Resolves what waits at once, as settle does after the wait (input has ended).
    void finish(std::deque<uint8_t>& out);
    // The time at which settle will resolve what waits; -1 when nothing waits.
    int64_t settle_deadline_ns() const;
    // Until until_ns, or until the terminal's attributes (CSI ? ... c, its last answer) come, a
    // terminal's late answers are looked for: an Esc, or Esc P, then waits as long as a piece of
    // an answer may (kAnswerPieceWaitNs) before it is taken for the key.
    void expect_answers_until(int64_t until_ns) { answers_until_ns_ = until_ns; }

private:
    enum class State {
        Ground,
        Esc,
        Csi,
        Ss3,
        LinuxFkey,
        Utf8,
        EscP,
        ReportDollar,  // Esc P and a digit: a report string if $ r or + r follow (> and |)
        ReportR,
        Report,
        ReportEsc,
    };
    bool in_answer() const;
    void not_a_report(uint8_t b, std::deque<uint8_t>& out);
    void byte(uint8_t b, std::deque<uint8_t>& out);
    void ground(uint8_t b, std::deque<uint8_t>& out);
    void finish_csi(uint8_t final_byte, std::deque<uint8_t>& out);

    static constexpr size_t kMaxParams = 16;  // longer sequences are swallowed, not stored
    State state_ = State::Ground;
    uint8_t params_[kMaxParams] = {};
    size_t param_count_ = 0;
    bool overflow_ = false;
    uint8_t utf8_[4] = {};  // the character being read
    int utf8_have_ = 0;
    size_t report_length_ = 0;  // bytes of a report string swallowed so far
    uint8_t report_digit_ = 0;  // the digit (or >) after Esc P
    uint8_t report_mark_ = 0;   // the $ or + after it
    int64_t last_byte_ns_ = 0;
    int64_t answers_until_ns_ = -1;
};

}  // namespace qx
