#include "platform/core/term_keys.h"

#include "platform/core/charset.h"
#include "platform/core/dos_keys.h"
#include "platform/core/utf8.h"

#include <optional>

namespace qx {
namespace {

// The xterm modifier parameter (1 + bits: 1 Shift, 2 Alt, 4 Ctrl) picks one of the four codes;
// Alt wins over Ctrl over Shift, as on a DOS keyboard.
void emit_scan(ExtendedKey key, int modifier, std::deque<uint8_t>& out) {
    const int bits = modifier > 1 ? modifier - 1 : 0;
    const Modifier held = (bits & 2)   ? Modifier::Alt
                          : (bits & 4) ? Modifier::Ctrl
                          : (bits & 1) ? Modifier::Shift
                                       : Modifier::None;
    out.push_back(0);
    out.push_back(scan_code(key, held));
}

// The key a final byte names: the arrows, Home and End.
std::optional<ExtendedKey> final_key(uint8_t f) {
    switch (f) {
        case 'A':
            return ExtendedKey::Up;
        case 'B':
            return ExtendedKey::Down;
        case 'C':
            return ExtendedKey::Right;
        case 'D':
            return ExtendedKey::Left;
        case 'H':
            return ExtendedKey::Home;
        case 'F':
            return ExtendedKey::End;
        default:
            return std::nullopt;
    }
}

}  // namespace

void TermKeyDecoder::feed(std::span<const uint8_t> bytes, int64_t now_ns,
                          std::deque<uint8_t>& out) {
    if (bytes.empty()) return;
    for (uint8_t b : bytes)
        byte(b, out);
    last_byte_ns_ = now_ns;
}

bool TermKeyDecoder::in_answer() const {
    // Past Esc P and a digit a person's keys are told from an answer by the wait too: Alt+P and
    // a digit come a second late, never lost.
    return state_ == State::ReportDollar || state_ == State::ReportR || state_ == State::Report ||
           state_ == State::ReportEsc ||
           (state_ == State::Csi && param_count_ > 0 && params_[0] == '?');
}

void TermKeyDecoder::settle(int64_t now_ns, std::deque<uint8_t>& out) {
    const int64_t deadline = settle_deadline_ns();
    if (deadline >= 0 && now_ns >= deadline) finish(out);
}

void TermKeyDecoder::finish(std::deque<uint8_t>& out) {
    if (state_ == State::Esc) out.push_back(27);
    if (state_ == State::EscP || state_ == State::ReportDollar || state_ == State::ReportR) {
        // Alt+P, alone or with what followed it
        out.push_back(0);
        out.push_back(alt_letter_or_digit_scan('P'));
        if (state_ != State::EscP) out.push_back(report_digit_);
        if (state_ == State::ReportR) out.push_back(report_mark_);
    }
    state_ = State::Ground;
}

int64_t TermKeyDecoder::settle_deadline_ns() const {
    if (state_ == State::Ground) return -1;
    const bool answer_may_start =
        (state_ == State::Esc || state_ == State::EscP) && last_byte_ns_ < answers_until_ns_;
    return last_byte_ns_ + (in_answer() || answer_may_start ? kAnswerPieceWaitNs : kLoneEscWaitNs);
}

void TermKeyDecoder::not_a_report(uint8_t b, std::deque<uint8_t>& out) {
    const State was = state_;
    state_ = State::Ground;
    out.push_back(0);
    out.push_back(alt_letter_or_digit_scan('P'));
    if (was != State::EscP) ground(report_digit_, out);
    if (was == State::ReportR) ground(report_mark_, out);
    ground(b, out);
}

void TermKeyDecoder::byte(uint8_t b, std::deque<uint8_t>& out) {
    switch (state_) {
        case State::Ground:
            ground(b, out);
            return;
        case State::Esc:
            if (b == '[' || b == 'O') {
                state_ = b == '[' ? State::Csi : State::Ss3;
                param_count_ = 0;
                overflow_ = false;
                return;
            }
            if (b == 0x1B) {  // Esc pressed twice: the first stands alone
                out.push_back(27);
                return;
            }
            if (b == 'P') {  // Alt+P, or a report string from the terminal (below)
                state_ = State::EscP;
                return;
            }
            state_ = State::Ground;
            if (uint8_t scan = alt_letter_or_digit_scan(b)) {
                out.push_back(0);
                out.push_back(scan);
                return;
            }
            out.push_back(27);
            ground(b, out);
            return;
        case State::Csi:
        case State::Ss3:
            if (b >= 0x20 && b <= 0x3F) {  // parameters and intermediates
                if (param_count_ < kMaxParams)
                    params_[param_count_++] = b;
                else
                    overflow_ = true;
                return;
            }
            if (b >= 0x40 && b <= 0x7E) {
                finish_csi(b, out);
                return;
            }
            // Anything else breaks the sequence off: it is dropped and the byte read afresh.
            state_ = State::Ground;
            ground(b, out);
            return;
        case State::EscP:
            // A terminal's answer to the start's questions (DCS 0 or 1 $ r ... ST for the
            // rendition, DCS 0 or 1 + r ... ST for a terminfo capability, DCS > | ... ST for its
            // name), one that came too late for them, is swallowed whole, not read as keys.
            if (b == '0' || b == '1' || b == '>') {
                state_ = State::ReportDollar;
                report_digit_ = b;
                return;
            }
            not_a_report(b, out);
            return;
        case State::ReportDollar:
            if (report_digit_ != '>' && (b == '$' || b == '+')) {
                state_ = State::ReportR;
                report_mark_ = b;
                return;
            }
            if (report_digit_ == '>' && b == '|') {
                state_ = State::Report;
                report_length_ = 0;
                return;
            }
            not_a_report(b, out);
            return;
        case State::ReportR:
            if (b == 'r') {
                state_ = State::Report;
                report_length_ = 0;
                return;
            }
            not_a_report(b, out);
            return;
        case State::Report:
        case State::ReportEsc: {
            // Ended by ST (Esc \) or BEL; a string longer than any answer ends anyway.
            const bool after_esc = state_ == State::ReportEsc;
            state_ = State::Report;
            if ((after_esc && b == '\\') || b == 0x07 || ++report_length_ > kLongestAnswer)
                state_ = State::Ground;
            else if (b == 0x1B)
                state_ = State::ReportEsc;
            return;
        }
        case State::LinuxFkey:
            state_ = State::Ground;
            if (b >= 'A' && b <= 'E') emit_scan(function_key(b - 'A' + 1), 1, out);
            return;
        case State::Utf8: {
            if ((b & 0xC0) != 0x80) {  // an unfinished character is dropped
                state_ = State::Ground;
                ground(b, out);
                return;
            }
            utf8_[utf8_have_++] = b;
            if (utf8_have_ < utf8_length(utf8_[0])) return;
            state_ = State::Ground;
            size_t at = 0;
            char32_t cp = 0;
            // Overlong forms, surrogates and values past U+10FFFF are dropped.
            if (!decode_utf8(std::span<const uint8_t>(utf8_, static_cast<size_t>(utf8_have_)), at,
                             cp))
                return;
            if (int c = unicode_to_cp437(cp); c > 0) out.push_back(static_cast<uint8_t>(c));
            return;
        }
    }
}

void TermKeyDecoder::ground(uint8_t b, std::deque<uint8_t>& out) {
    if (b == 0x1B) {
        state_ = State::Esc;
    } else if (b == 0x7F || b == 0x08) {
        out.push_back(8);
    } else if (b == 0x00) {  // Ctrl+@: an extended key in DOS
        out.push_back(0);
        out.push_back(kScanCtrl2);
    } else if (b < 0x80) {
        out.push_back(b);
    } else if (utf8_length(b) > 1) {
        state_ = State::Utf8;
        utf8_[0] = b;
        utf8_have_ = 1;
    }
    // Other bytes of 0x80 and above start no UTF-8 character: dropped.
}

void TermKeyDecoder::finish_csi(uint8_t final_byte, std::deque<uint8_t>& out) {
    const bool ss3 = state_ == State::Ss3;
    state_ = State::Ground;
    // The terminal's attributes: its last answer has come.
    if (!ss3 && final_byte == 'c' && param_count_ > 0 && params_[0] == '?') answers_until_ns_ = -1;
    if (overflow_) return;
    // Up to two decimal parameters; private markers and intermediates mean a report, not a key.
    int numbers[2] = {0, 0};
    int count = 0;
    for (size_t i = 0; i < param_count_; ++i) {
        const uint8_t p = params_[i];
        if (p >= '0' && p <= '9') {
            if (count == 0) count = 1;
            if (numbers[count - 1] < 1000) numbers[count - 1] = numbers[count - 1] * 10 + (p - '0');
        } else if (p == ';') {
            if (count == 0) count = 1;
            if (count == 2) return;
            ++count;
        } else {
            return;
        }
    }
    const int modifier = count == 2 ? numbers[1] : (ss3 && count == 1 ? numbers[0] : 1);
    if (!ss3 && final_byte == '[' && param_count_ == 0) {  // the Linux console's F1-F5
        state_ = State::LinuxFkey;
        return;
    }
    if (!ss3 && final_byte == 'Z' && param_count_ == 0) {  // Shift+Tab
        out.push_back(0);
        out.push_back(kScanShiftTab);
        return;
    }
    if (ss3 && final_byte == 'M') {  // Enter on the keypad
        out.push_back(13);
        return;
    }
    if (auto k = final_key(final_byte)) {
        emit_scan(*k, modifier, out);
        return;
    }
    if (final_byte >= 'P' && final_byte <= 'S') {
        emit_scan(function_key(final_byte - 'P' + 1), modifier, out);
        return;
    }
    if (ss3 || final_byte != '~' || count == 0) return;
    std::optional<ExtendedKey> nav;
    int fkey = 0;
    switch (numbers[0]) {
        case 1:
        case 7:
            nav = ExtendedKey::Home;
            break;
        case 2:
            nav = ExtendedKey::Ins;
            break;
        case 3:
            nav = ExtendedKey::Del;
            break;
        case 4:
        case 8:
            nav = ExtendedKey::End;
            break;
        case 5:
            nav = ExtendedKey::PgUp;
            break;
        case 6:
            nav = ExtendedKey::PgDn;
            break;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            fkey = numbers[0] - 10;
            break;
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            fkey = numbers[0] - 11;
            break;
        case 23:
        case 24:
            fkey = numbers[0] - 12;
            break;
        default:
            return;
    }
    if (fkey)
        emit_scan(function_key(fkey), modifier, out);
    else
        emit_scan(*nav, modifier, out);
}

}  // namespace qx
