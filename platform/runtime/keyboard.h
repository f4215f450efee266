// The keyboard: the one queue of DOS key bytes (an extended key is 0 and then its scan code) and
// everything that fills it. It is fed by exactly one kind of source: a key script, standard input
// (a terminal, read in raw mode and decoded as typed keys, or a pipe or file, each byte one key),
// or the keys a display backend read (a window). Whatever the source, at most kMaxWaitingBytes
// wait in the queue. Under a script a terminal may still be read, raw, its keys dropped: typing
// into the terminal the screen is drawn on then neither echoes nor waits there.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "platform/core/keyscript.h"
#include "platform/core/term_keys.h"

namespace qx {

class Keyboard {
public:
    static constexpr size_t kMaxWaitingBytes = 256;

    // Script keys only: keys from a display or the descriptor are dropped.
    void use_script(std::vector<ScriptedKey> script);
    // Keys read from fd: from a terminal (terminal true) decoded as typed keys (UTF-8 text,
    // escape sequences, a lone Esc), the terminal in raw mode from the first feed on; from a pipe
    // or file each byte one key.
    void use_descriptor(int fd, bool terminal);
    bool scripted() const { return scripted_; }
    bool reads_descriptor() const { return fd_ >= 0; }

    // The program asks for keys: moves script keys due at program time now_ns into the queue and
    // reads what the descriptor has (a terminal goes raw first).
    void feed(int64_t now_ns);
    // Between the program's asks (a frame while it draws or waits): as feed, but a terminal not
    // yet in raw mode is left alone, so that it goes raw only once the program reads keys.
    void read_ahead(int64_t now_ns);
    // Keys a display backend read. What does not fit the queue is dropped, as a full keyboard
    // buffer dropped it; an extended key is taken whole or not at all.
    void take(std::span<const uint8_t> keys);
    // Blocks until the descriptor has bytes or ends, up to timeout_ms (-1: no limit), and no longer
    // than a lone Esc from a terminal takes to settle.
    void wait(int timeout_ms);
    // The time of the next script key not yet waiting.
    std::optional<int64_t> next_script_time() const;
    // True when no key can ever arrive from the script or the descriptor again.
    bool exhausted() const;

    bool empty() const { return queue_.empty(); }
    size_t waiting() const { return queue_.size(); }
    uint8_t pop();

    // Puts the terminal back from raw mode for good (the way out). Safe to call twice.
    void restore();

private:
    void read_descriptor();
    bool room_for(size_t bytes) const { return queue_.size() + bytes <= kMaxWaitingBytes; }

    std::deque<uint8_t> queue_;
    std::vector<ScriptedKey> script_;
    size_t next_ = 0;
    bool scripted_ = false;
    int fd_ = -1;
    bool ended_ = false;
    bool terminal_ = false;
    bool asked_ = false;  // the program has asked for keys
    bool raw_ = false;
    bool restored_ = false;
    TermKeyDecoder decoder_;
};

}  // namespace qx
