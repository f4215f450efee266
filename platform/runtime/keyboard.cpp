#include "platform/runtime/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/core/clock.h"
#include "platform/hw/terminal_mode.h"

namespace qx {

void Keyboard::use_script(std::vector<ScriptedKey> script) {
    script_ = std::move(script);
    next_ = 0;
    scripted_ = true;
}

void Keyboard::use_descriptor(int fd, bool terminal) {
    fd_ = fd;
    ended_ = false;
    terminal_ = terminal;
    decoder_ = {};
}

void Keyboard::unread(const std::string& bytes, bool answers_to_come) {
    unread_ += bytes;
    if (answers_to_come) decoder_.expect_answers_until(monotonic_ns() + kLateAnswersWithinNs);
}

void Keyboard::feed(int64_t now_ns) {
    // Raw mode only once the program reads keys, never again after the way out.
    if (terminal_ && !asked_ && !restored_) raw_ = terminal_enter_raw(fd_);
    asked_ = true;
    read_ahead(now_ns);
}

void Keyboard::read_ahead(int64_t now_ns) {
    while (next_ < script_.size() && script_[next_].at_ns <= now_ns && room()) {
        push(script_[next_].bytes);
        ++next_;
    }
    if (fd_ < 0 || (terminal_ && !asked_)) return;
    if (!ended_) read_descriptor();
    if (terminal_ && !typed_before_read_ && !scripted_) drop_beyond_buffer();
    take_read_ahead(now_ns);
}

void Keyboard::drop_beyond_buffer() {
    typed_before_read_ = true;
    // What the first read found was typed before the program asked for keys: as a PC's buffer
    // took no more than its 15 keys then, the rest are dropped, also those still in the terminal
    // beyond what one read takes (a terminal holds a few kilobytes at most).
    const size_t fits = kMaxWaitingKeys - std::min(queue_.size(), kMaxWaitingKeys);
    const auto drop_the_rest = [this, fits] {
        while (read_ahead_.size() > fits) {
            read_ahead_bytes_ -= read_ahead_.back().length;
            read_ahead_.pop_back();
        }
    };
    for (int reads = 0; reads < 64 && read_ahead_.size() > fits && !ended_; ++reads) {
        drop_the_rest();
        read_descriptor();
    }
    drop_the_rest();
}

void Keyboard::push(std::span<const uint8_t> bytes) {
    Key key;
    key.length = static_cast<uint8_t>(std::min<size_t>(bytes.size(), 2));
    std::copy_n(bytes.begin(), key.length, key.bytes);
    queue_.push_back(key);
}

void Keyboard::split_into(std::deque<uint8_t>& bytes, bool decoded, std::deque<Key>& keys) {
    while (!bytes.empty()) {
        Key key;
        key.bytes[0] = bytes.front();
        bytes.pop_front();
        // A decoded extended key is 0 and its scan code; from a pipe each byte is a key.
        if (decoded && key.bytes[0] == 0 && !bytes.empty()) {
            key.bytes[1] = bytes.front();
            key.length = 2;
            bytes.pop_front();
        }
        keys.push_back(key);
    }
}

void Keyboard::read_descriptor() {
    // Under a script, what is typed is read and dropped. What does not fit the read-ahead stays
    // in the pipe or terminal until the program has taken some.
    size_t budget = scripted_ ? kReadAheadBytes : kReadAheadBytes - read_ahead_bytes_;
    std::deque<uint8_t> bytes;
    if (!unread_.empty()) {
        // Read before the descriptor's own, and counted against the read-ahead like them.
        const std::span<const uint8_t> first(reinterpret_cast<const uint8_t*>(unread_.data()),
                                             unread_.size());
        if (terminal_)
            decoder_.feed(first, monotonic_ns(), bytes);
        else
            bytes.insert(bytes.end(), first.begin(), first.end());
        budget -= std::min(budget, unread_.size());
        unread_.clear();
    }
    while (budget > 0) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        uint8_t buf[256];
        const size_t want = std::min(sizeof buf, budget);
        const ssize_t n = ::read(fd_, buf, want);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
        if (n <= 0) {  // hung up or closed: no key can come any more
            ended_ = true;
            decoder_.finish(bytes);
            break;
        }
        budget -= static_cast<size_t>(n);
        if (terminal_)
            decoder_.feed({buf, static_cast<size_t>(n)}, monotonic_ns(), bytes);
        else
            bytes.insert(bytes.end(), buf, buf + n);
        if (static_cast<size_t>(n) < want) break;
    }
    if (terminal_ && !ended_) decoder_.settle(monotonic_ns(), bytes);
    if (scripted_) return;
    read_ahead_bytes_ += bytes.size();
    split_into(bytes, terminal_, read_ahead_);
}

void Keyboard::take_read_ahead(int64_t now_ns) {
    // A keyboard that had nothing to send for a while has no more than a buffer's worth saved.
    const int64_t saved_from = now_ns - static_cast<int64_t>(kMaxWaitingKeys) * kKeyIntervalNs;
    line_from_ns_ = std::max(line_from_ns_, saved_from);
    while (!read_ahead_.empty() && room() && now_ns - line_from_ns_ >= kKeyIntervalNs) {
        const Key& key = read_ahead_.front();
        queue_.push_back(key);
        read_ahead_bytes_ -= key.length;
        read_ahead_.pop_front();
        line_from_ns_ += kKeyIntervalNs;
    }
}

void Keyboard::take(std::span<const uint8_t> keys) {
    if (scripted_) return;  // a script is the only key source
    for (size_t i = 0; i < keys.size();) {
        const size_t length = keys[i] == 0 && i + 1 < keys.size() ? 2 : 1;
        if (room()) push(keys.subspan(i, length));
        i += length;
    }
}

void Keyboard::wait(int64_t timeout_ns) {
    if (fd_ < 0 || ended_) return;
    // A lone Esc from a terminal is settled on time, whatever the caller's timeout.
    if (const int64_t deadline = decoder_.settle_deadline_ns(); deadline >= 0) {
        const int64_t left = std::max<int64_t>(deadline - monotonic_ns(), 0);
        if (timeout_ns < 0 || left < timeout_ns) timeout_ns = left;
    }
    // Whole ms, rounded up: the wait never ends before the time asked.
    const int timeout_ms =
        timeout_ns < 0
            ? -1
            : static_cast<int>(std::min<int64_t>((timeout_ns + 999'999) / 1'000'000, INT_MAX));
    pollfd p{fd_, POLLIN, 0};
    // Interrupted (a resize, say): the caller comes back.
    ::poll(&p, 1, timeout_ms);
}

std::optional<int64_t> Keyboard::next_key_time() const {
    if (next_ < script_.size()) return script_[next_].at_ns;
    if (!read_ahead_.empty()) return line_from_ns_ + kKeyIntervalNs;
    return std::nullopt;
}

bool Keyboard::exhausted() const {
    if (scripted_) return next_ >= script_.size();
    return fd_ >= 0 && ended_ && read_ahead_.empty();
}

uint8_t Keyboard::pop() {
    const Key& key = queue_.front();
    const uint8_t b = key.bytes[front_taken_++];
    if (front_taken_ >= key.length) {
        queue_.pop_front();
        front_taken_ = 0;
    }
    return b;
}

void Keyboard::restore() {
    restored_ = true;
    if (raw_) terminal_restore();
    raw_ = false;
}

}  // namespace qx
