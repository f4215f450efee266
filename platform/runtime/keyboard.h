// The keyboard: the one queue of DOS key bytes (an extended key is 0 and then its scan code) and
// everything that fills it. It is fed by exactly one kind of source: a key script, standard input
// (a terminal, read in raw mode and decoded as typed keys, or a pipe or file, each byte one key),
// or the keys a display backend read (a window). Under a script a terminal may still be read,
// raw, its keys dropped: typing into the terminal the screen is drawn on then neither echoes nor
// waits there.
//
// The queue holds keys as a PC's keyboard buffer did: at most kMaxWaitingKeys wait at once,
// whatever the source. A script key waits in the script until it fits; a window's key that does
// not fit is dropped, as a full buffer dropped it. Standard input reaches the queue as a PC's
// keyboard would have sent it: a key at most every kKeyIntervalNs of program time (with as many
// as the buffer holds at once after a pause), what is not yet taken waiting in a read-ahead of
// its own and then in the pipe or terminal. So a source that never runs dry (yes, /dev/zero)
// costs no memory, and a loop that reads keys until none is waiting ends. What a terminal holds
// when the program first asks for keys was typed before: as on a PC, no more of it than the
// buffer holds is kept, and the rest is dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/core/keyscript.h"
#include "platform/core/term_keys.h"

namespace qx {

class Keyboard {
public:
    static constexpr size_t kMaxWaitingKeys = 15;
    // A key press and its release: two scan codes of about a ms each on a PC keyboard's line.
    static constexpr int64_t kKeyIntervalNs = 2'000'000;
    // Bytes read from standard input ahead of the queue.
    static constexpr size_t kReadAheadBytes = 256;
    // How long after start a terminal's late answers are looked for.
    static constexpr int64_t kLateAnswersWithinNs = 5'000'000'000;

    // Script keys only: keys from a display or the descriptor are dropped.
    void use_script(std::vector<ScriptedKey> script);
    // Keys read from fd: from a terminal (terminal true) decoded as typed keys (UTF-8 text,
    // escape sequences, a lone Esc), the terminal in raw mode from the first feed on; from a pipe
    // or file each byte one key.
    void use_descriptor(int fd, bool terminal);
    // Bytes already read off the descriptor's terminal by someone else (the display's start):
    // read first, before anything the descriptor still holds. answers_to_come: the terminal was
    // asked a question whose answers may still come, late, for a while (kLateAnswersWithinNs),
    // and are to be told from keys however they are split.
    void unread(const std::string& bytes, bool answers_to_come);
    bool scripted() const { return scripted_; }
    bool reads_descriptor() const { return fd_ >= 0; }
    bool reads_terminal() const { return fd_ >= 0 && terminal_ && !ended_; }

    // The program asks for keys at program time now_ns: moves the script keys due and the
    // descriptor's keys the keyboard has sent by then into the queue, reading what the descriptor
    // has (a terminal goes raw first).
    void feed(int64_t now_ns);
    // Between the program's asks (a frame while it draws or waits): as feed, but a terminal not
    // yet in raw mode is left alone, so that it goes raw only once the program reads keys.
    void read_ahead(int64_t now_ns);
    // Keys a display backend read. What does not fit the queue is dropped, as a full keyboard
    // buffer dropped it; an extended key is taken whole or not at all.
    void take(std::span<const uint8_t> keys);
    // Blocks until the descriptor has bytes or ends, up to timeout_ns (-1: no limit), and no longer
    // than a lone Esc from a terminal takes to settle.
    void wait(int64_t timeout_ns);
    // The program time at which a key not yet waiting will be taken into the queue once there
    // is room: the next script key's time, or when the keyboard sends the next key read ahead.
    std::optional<int64_t> next_key_time() const;
    // True when no key can ever arrive from the script or the descriptor again.
    bool exhausted() const;

    bool empty() const { return queue_.empty(); }
    size_t waiting() const { return queue_.size(); }  // keys, an extended one counting once
    uint8_t pop();

    // Puts the terminal back from raw mode for good (the way out). Safe to call twice.
    void restore();

private:
    struct Key {
        uint8_t bytes[2] = {};
        uint8_t length = 1;
    };
    static void split_into(std::deque<uint8_t>& bytes, bool decoded, std::deque<Key>& keys);
    void read_descriptor();
    void take_read_ahead(int64_t now_ns);
    void drop_beyond_buffer();
    bool room() const { return queue_.size() < kMaxWaitingKeys; }
    void push(std::span<const uint8_t> bytes);

    std::deque<Key> queue_;
    uint8_t front_taken_ = 0;  // bytes of the front key already popped
    std::vector<ScriptedKey> script_;
    size_t next_ = 0;
    bool scripted_ = false;
    int fd_ = -1;
    bool ended_ = false;
    bool terminal_ = false;
    bool asked_ = false;              // the program has asked for keys
    bool typed_before_read_ = false;  // the keys a terminal held when first asked are taken
    bool raw_ = false;
    bool restored_ = false;
    TermKeyDecoder decoder_;
    std::string unread_;          // read first by the next read of the descriptor
    std::deque<Key> read_ahead_;  // keys read from the descriptor, not yet sent
    size_t read_ahead_bytes_ = 0;
    // The program time from which the keyboard's line counts the keys it may send: one every
    // kKeyIntervalNs, at most a buffer's worth saved up. It starts with a full buffer's worth.
    int64_t line_from_ns_ = -static_cast<int64_t>(kMaxWaitingKeys) * kKeyIntervalNs;
};

}  // namespace qx
