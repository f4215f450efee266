// Bytes from the terminal: whatever arrives, and however it is split between reads, the decoder
// gives the same well-formed keys and is left waiting for nothing once input ends.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/core/term_keys.h"

namespace {

// Every 0 is followed by the scan code of its extended key, never by the end.
void check_well_formed(const std::deque<uint8_t>& keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] != 0) continue;
        if (i + 1 == keys.size() || keys[i + 1] == 0) __builtin_trap();
        ++i;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    // The first bytes say where the input is split; the rest is what the terminal sent.
    std::vector<size_t> cuts;
    for (int i = 0; i < 8 && provider.remaining_bytes() > 0; ++i)
        cuts.push_back(provider.ConsumeIntegralInRange<size_t>(0, 64));
    const std::vector<uint8_t> input = provider.ConsumeRemainingBytes<uint8_t>();

    qx::TermKeyDecoder whole;
    std::deque<uint8_t> keys_whole;
    whole.feed(input, 0, keys_whole);
    whole.finish(keys_whole);

    // The same bytes in pieces, 1 ms apart (well inside the lone Esc's wait), settled after each.
    qx::TermKeyDecoder split;
    std::deque<uint8_t> keys_split;
    size_t at = 0;
    int64_t now_ns = 0;
    for (size_t cut : cuts) {
        const size_t n = std::min(cut, input.size() - at);
        split.feed({input.data() + at, n}, now_ns, keys_split);
        split.settle(now_ns + 1'000'000, keys_split);
        at += n;
        now_ns += 1'000'000;
    }
    split.feed({input.data() + at, input.size() - at}, now_ns, keys_split);
    split.finish(keys_split);

    if (keys_whole != keys_split) __builtin_trap();
    check_well_formed(keys_whole);
    if (whole.settle_deadline_ns() != -1 || split.settle_deadline_ns() != -1) __builtin_trap();
    return 0;
}
