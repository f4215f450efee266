// The recordings' table for a signal handler: each open recording's file and where its trailer
// stands, and while one is being rewritten at a larger size, the bytes it had before. A handler,
// which cannot encode, ends every file there after its last complete frame
// (gif_recordings_emergency_end, in gif_record.h). Everything here is async-signal-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::gif_slots {

// Takes a slot for fd, whose trailer stands at end; -1 when every slot is taken (the recording
// is then not ended by a signal, only by its own ways out).
int take(int fd, int64_t end) noexcept;
// The trailer of slot's file now stands at end: the slot is taken when slot is -1.
void note_end(int& slot, int fd, int64_t end) noexcept;
// The handler puts these size bytes back at the start of slot's file, in place of its trailer,
// until forget_before.
void keep_before(int slot, const char* bytes, int64_t size) noexcept;
void forget_before(int slot) noexcept;
// The slot is free again (its file is closed or closing).
void release(int slot) noexcept;

// Writes all of data at offset (ENOSPC when the file takes nothing more).
bool pwrite_all(int fd, const char* data, size_t size, int64_t offset) noexcept;
// Cuts the file back to its last complete frame and its trailer, at end.
void put_trailer_back(int fd, int64_t end) noexcept;
// Puts a recording's bytes from before its rewrite back in place.
void put_back_before(int fd, const char* bytes, int64_t size) noexcept;

}  // namespace qx::gif_slots
