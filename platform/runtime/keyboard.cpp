#include "platform/runtime/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

void Keyboard::feed(int64_t now_ns) {
    // Raw mode only once the program reads keys, never again after the way out.
    if (terminal_ && !asked_ && !restored_) raw_ = terminal_enter_raw(fd_);
    asked_ = true;
    read_ahead(now_ns);
}

void Keyboard::read_ahead(int64_t now_ns) {
    // A script key waits in the script until the whole of it fits the queue.
    while (next_ < script_.size() && script_[next_].at_ns <= now_ns &&
           room_for(script_[next_].bytes.size())) {
        queue_.insert(queue_.end(), script_[next_].bytes.begin(), script_[next_].bytes.end());
        ++next_;
    }
    if (fd_ < 0 || ended_ || (terminal_ && !asked_)) return;
    read_descriptor();
}

void Keyboard::read_descriptor() {
    // Under a script, what is typed is read and dropped.
    std::deque<uint8_t> dropped;
    std::deque<uint8_t>& queue = scripted_ ? dropped : queue_;
    // What does not fit the queue stays in the pipe or terminal until the program has read some:
    // an endless source (yes, /dev/zero) costs no memory and never keeps a call from returning.
    while (queue.size() < kMaxWaitingBytes) {
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        uint8_t buf[256];
        const size_t room = std::min(sizeof buf, kMaxWaitingBytes - queue.size());
        const ssize_t n = ::read(fd_, buf, room);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) break;
        if (n <= 0) {  // hung up or closed: no key can come any more
            ended_ = true;
            decoder_.finish(queue);
            return;
        }
        if (terminal_)
            decoder_.feed({buf, static_cast<size_t>(n)}, monotonic_ns(), queue);
        else
            queue.insert(queue.end(), buf, buf + n);
        if (n < static_cast<ssize_t>(room)) break;
    }
    if (terminal_) decoder_.settle(monotonic_ns(), queue);
}

void Keyboard::take(std::span<const uint8_t> keys) {
    if (scripted_) return;  // a script is the only key source
    for (size_t i = 0; i < keys.size();) {
        const size_t length = keys[i] == 0 && i + 1 < keys.size() ? 2 : 1;
        if (room_for(length))
            queue_.insert(queue_.end(), keys.begin() + i, keys.begin() + i + length);
        i += length;
    }
}

void Keyboard::wait(int timeout_ms) {
    if (fd_ < 0 || ended_) return;
    // A lone Esc from a terminal is settled on time, whatever the caller's timeout.
    if (const int64_t deadline = decoder_.settle_deadline_ns(); deadline >= 0) {
        const int64_t left_ms =
            std::max<int64_t>((deadline - monotonic_ns() + 999'999) / 1'000'000, 0);
        if (timeout_ms < 0 || left_ms < timeout_ms) timeout_ms = static_cast<int>(left_ms);
    }
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, timeout_ms);  // interrupted (a resize, say): the caller comes back
}

std::optional<int64_t> Keyboard::next_script_time() const {
    if (next_ < script_.size()) return script_[next_].at_ns;
    return std::nullopt;
}

bool Keyboard::exhausted() const {
    if (scripted_) return next_ >= script_.size();
    return fd_ >= 0 && ended_;
}

uint8_t Keyboard::pop() {
    const uint8_t b = queue_.front();
    queue_.pop_front();
    return b;
}

void Keyboard::restore() {
    restored_ = true;
    if (raw_) terminal_restore();
    raw_ = false;
}

}  // namespace qx
