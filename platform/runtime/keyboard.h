// The keyboard: one queue of DOS key bytes (an extended key is 0 and then its scan code), fed by
// exactly one kind of source: a key script, a standard input that is not a terminal, or the
// display backend (a window or the terminal).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "platform/core/keyscript.h"
#include "platform/core/term_keys.h"

namespace qx {

class Keyboard {
public:
    // At most this many bytes read from a pipe or a terminal wait in the queue.
    static constexpr size_t kMaxWaitingBytes = 256;

    // Script keys only.
    void use_script(std::vector<ScriptedKey> script);
    // Bytes read from a file descriptor: from a pipe or file each byte one key; from a terminal
    // (terminal true) decoded as typed keys (UTF-8 text, escape sequences, a lone Esc).
    void use_pipe(int fd, bool terminal = false);
    bool scripted() const { return scripted_; }
    bool piped() const { return pipe_fd_ >= 0; }

    // Moves script keys due at program time now_ns into the queue and reads what a pipe has.
    void feed(int64_t now_ns);
    // Blocks until the pipe has bytes or ends, up to timeout_ms (-1: no limit).
    void wait_pipe(int timeout_ms);
    // The time of the next script key not yet waiting.
    std::optional<int64_t> next_script_time() const;
    // True when no key can ever arrive from the script or the pipe again.
    bool exhausted() const;

    std::deque<uint8_t>& queue() { return queue_; }
    bool empty() const { return queue_.empty(); }
    uint8_t pop();

private:
    std::deque<uint8_t> queue_;
    std::vector<ScriptedKey> script_;
    size_t next_ = 0;
    bool scripted_ = false;
    int pipe_fd_ = -1;
    bool pipe_ended_ = false;
    bool terminal_ = false;
    TermKeyDecoder decoder_;
};

}  // namespace qx
