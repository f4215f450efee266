#include "platform/core/term_keys.h"

#include "platform/core/charset.h"

namespace qx {
namespace {

// The navigation and function keys, with the scan codes DOS gives them plain and with Shift,
// Ctrl or Alt held (0: DOS has no such key; the plain code is used).
enum class Key { None, Up, Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del };

struct ScanCodes {
    uint8_t plain, shift, ctrl, alt;
};

constexpr ScanCodes kNavigation[] = {
    {0, 0, 0, 0},           // None
    {0x48, 0, 0x8D, 0x98},  // Up
    {0x50, 0, 0x91, 0xA0},  // Down
    {0x4B, 0, 0x73, 0x9B},  // Left
    {0x4D, 0, 0x74, 0x9D},  // Right
    {0x47, 0, 0x77, 0x97},  // Home
    {0x4F, 0, 0x75, 0x9F},  // End
    {0x49, 0, 0x84, 0x99},  // PgUp
    {0x51, 0, 0x76, 0xA1},  // PgDn
    {0x52, 0, 0x92, 0xA2},  // Ins
    {0x53, 0, 0x93, 0xA3},  // Del
};

// F1-F10 run in blocks of ten; F11 and F12 came later and sit elsewhere.
ScanCodes function_key(int n) {
    if (n <= 10) {
        const uint8_t i = static_cast<uint8_t>(n - 1);
        return {static_cast<uint8_t>(0x3B + i), static_cast<uint8_t>(0x54 + i),
                static_cast<uint8_t>(0x5E + i), static_cast<uint8_t>(0x68 + i)};
    }
    if (n == 11) return {0x85, 0x87, 0x89, 0x8B};
    return {0x86, 0x88, 0x8A, 0x8C};
}

// The xterm modifier parameter (1 + bits: 1 Shift, 2 Alt, 4 Ctrl) picks one of the four codes;
// Alt wins over Ctrl over Shift, as on a DOS keyboard.
void emit_scan(const ScanCodes& codes, int modifier, std::deque<uint8_t>& out) {
    const int bits = modifier > 1 ? modifier - 1 : 0;
    uint8_t code = codes.plain;
    if (bits & 2) {
        if (codes.alt) code = codes.alt;
    } else if (bits & 4) {
        if (codes.ctrl) code = codes.ctrl;
    } else if (bits & 1) {
        if (codes.shift) code = codes.shift;
    }
    out.push_back(0);
    out.push_back(code);
}

// The scan code of a letter or digit key, for Alt held with it; 0 for other bytes.
uint8_t alt_scan_code(uint8_t b) {
    static constexpr char kRows[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
    if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b - 'A' + 'a');
    if (b >= 'a' && b <= 'z') {
        for (size_t i = 0; i < sizeof kRows - 1; ++i)
            if (static_cast<uint8_t>(kRows[i]) == b) return static_cast<uint8_t>(0x10 + i);
    }
    if (b >= '1' && b <= '9') return static_cast<uint8_t>(0x78 + (b - '1'));
    if (b == '0') return 0x81;
    return 0;
}

Key final_key(uint8_t f) {
    switch (f) {
        case 'A':
            return Key::Up;
        case 'B':
            return Key::Down;
        case 'C':
            return Key::Right;
        case 'D':
            return Key::Left;
        case 'H':
            return Key::Home;
        case 'F':
            return Key::End;
        default:
            return Key::None;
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

void TermKeyDecoder::settle(int64_t now_ns, std::deque<uint8_t>& out) {
    if (state_ != State::Ground && now_ns - last_byte_ns_ >= kLoneEscWaitNs) finish(out);
}

void TermKeyDecoder::finish(std::deque<uint8_t>& out) {
    if (state_ == State::Esc) out.push_back(27);
    state_ = State::Ground;
}

int64_t TermKeyDecoder::settle_deadline_ns() const {
    return state_ == State::Ground ? -1 : last_byte_ns_ + kLoneEscWaitNs;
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
            state_ = State::Ground;
            if (uint8_t scan = alt_scan_code(b)) {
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
        case State::LinuxFkey:
            state_ = State::Ground;
            if (b >= 'A' && b <= 'E') emit_scan(function_key(b - 'A' + 1), 1, out);
            return;
        case State::Utf8:
            if ((b & 0xC0) != 0x80) {  // an unfinished character is dropped
                state_ = State::Ground;
                ground(b, out);
                return;
            }
            code_point_ = (code_point_ << 6) | (b & 0x3Fu);
            if (--utf8_left_ > 0) return;
            state_ = State::Ground;
            if (code_point_ < utf8_min_ || code_point_ > 0x10FFFF) return;  // overlong, too big
            if (int c = unicode_to_cp437(code_point_); c > 0)
                out.push_back(static_cast<uint8_t>(c));
            return;
    }
}

void TermKeyDecoder::ground(uint8_t b, std::deque<uint8_t>& out) {
    if (b == 0x1B) {
        state_ = State::Esc;
    } else if (b == 0x7F || b == 0x08) {
        out.push_back(8);
    } else if (b == 0x00) {  // Ctrl+@: an extended key in DOS
        out.push_back(0);
        out.push_back(0x03);
    } else if (b < 0x80) {
        out.push_back(b);
    } else if (b >= 0xC2 && b <= 0xDF) {
        state_ = State::Utf8, code_point_ = b & 0x1Fu, utf8_left_ = 1, utf8_min_ = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        state_ = State::Utf8, code_point_ = b & 0x0Fu, utf8_left_ = 2, utf8_min_ = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        state_ = State::Utf8, code_point_ = b & 0x07u, utf8_left_ = 3, utf8_min_ = 0x10000;
    }
    // Other bytes of 0x80 and above start no UTF-8 character: dropped.
}

void TermKeyDecoder::finish_csi(uint8_t final_byte, std::deque<uint8_t>& out) {
    const bool ss3 = state_ == State::Ss3;
    state_ = State::Ground;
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
        out.push_back(0x0F);
        return;
    }
    if (ss3 && final_byte == 'M') {  // Enter on the keypad
        out.push_back(13);
        return;
    }
    if (Key k = final_key(final_byte); k != Key::None) {
        emit_scan(kNavigation[static_cast<int>(k)], modifier, out);
        return;
    }
    if (final_byte >= 'P' && final_byte <= 'S') {
        emit_scan(function_key(final_byte - 'P' + 1), modifier, out);
        return;
    }
    if (ss3 || final_byte != '~' || count == 0) return;
    Key nav = Key::None;
    int fkey = 0;
    switch (numbers[0]) {
        case 1:
        case 7:
            nav = Key::Home;
            break;
        case 2:
            nav = Key::Ins;
            break;
        case 3:
            nav = Key::Del;
            break;
        case 4:
        case 8:
            nav = Key::End;
            break;
        case 5:
            nav = Key::PgUp;
            break;
        case 6:
            nav = Key::PgDn;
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
        emit_scan(kNavigation[static_cast<int>(nav)], modifier, out);
}

}  // namespace qx
