#ifndef CHUNKEDINPUT_H
#define CHUNKEDINPUT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Cuts a fuzzer input into the reads it describes: a sequence of chunks,
// each one length byte L followed by up to L bytes (fewer only at the end
// of the input; L = 0 is an empty read). Calls `read(bytes, size)` for
// each chunk, in order.
template <typename Read>
void forEachChunk(const std::uint8_t *data, std::size_t size, Read read)
{
    std::size_t at = 0;
    while (at < size) {
        const std::size_t wanted = data[at++];
        const std::size_t take = std::min(wanted, size - at);
        read(reinterpret_cast<const char *>(data + at), take);
        at += take;
    }
}

#endif // CHUNKEDINPUT_H
