// Fuzzes the module side's command parsing: CommandFrameScanner::feed with
// arbitrary bytes split into arbitrary reads, and checkCommandFrame on every
// 7-byte window of the stream.
//
// Input layout: a sequence of chunks, each one length byte L followed by up
// to L stream bytes (L = 0 is an empty read). Checked after every call: the
// scanner holds at most 6 bytes. At the end, the commands and the count of
// malformed frames must be exactly those of one pass over the whole stream
// (so splitting never changes what is parsed), and a 7-byte window is
// accepted exactly when it is, byte for byte, the frame of one of the nine
// commands, which is then the command returned.

#include "chunkedinput.h"
#include "moduleprotocol.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// The command whose frame the 7 bytes at `p` are, if any: found by
// comparing with the frames the host builds, not by checking fields.
bool knownFrame(const std::uint8_t *p, NibpCommand *command)
{
    for (NibpCommand c : allCommands) {
        const CommandFrame frame = commandFrame(c);
        if (std::memcmp(frame.data(), p, frame.size()) == 0) {
            *command = c;
            return true;
        }
    }
    return false;
}

// One pass over the whole stream: at a start byte with 7 bytes to go, a
// known frame is taken whole and any other candidate loses its first byte
// and counts as malformed; a run of other bytes counts once, and the bytes
// after a failed candidate belong to it. A start byte with fewer than 7
// bytes after it ends the pass.
std::vector<NibpCommand> onePass(const std::string &s, std::uint64_t *malformed)
{
    std::vector<NibpCommand> out;
    bool discarding = false;
    *malformed = 0;
    std::size_t at = 0;
    while (at < s.size()) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(s.data() + at);
        if (*p != commandFrameStart) {
            if (!discarding)
                ++*malformed;
            discarding = true;
            ++at;
            continue;
        }
        if (s.size() - at < commandFrameSize)
            break;
        NibpCommand command;
        if (knownFrame(p, &command)) {
            out.push_back(command);
            discarding = false;
            at += commandFrameSize;
        } else {
            ++*malformed;
            discarding = true;
            ++at;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    CommandFrameScanner scanner;
    std::vector<NibpCommand> commands;
    std::string stream;
    forEachChunk(data, size, [&](const char *chunk, std::size_t take) {
        const std::vector<NibpCommand> got = scanner.feed(chunk, qsizetype(take));
        commands.insert(commands.end(), got.begin(), got.end());
        stream.append(chunk, take);
        if (scanner.pendingBytes() < 0 || scanner.pendingBytes() > qsizetype(commandFrameSize) - 1)
            fail("the scanner holds more than an unfinished frame");
    });

    std::uint64_t malformed = 0;
    const std::vector<NibpCommand> expected = onePass(stream, &malformed);
    if (commands != expected)
        fail("split reads parsed other commands than one pass");
    if (scanner.malformedCount() != malformed)
        fail("split reads counted another number of malformed frames than one pass");

    for (std::size_t i = 0; i + commandFrameSize <= stream.size(); ++i) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(stream.data() + i);
        NibpCommand known;
        const bool isKnown = knownFrame(p, &known);
        NibpCommand checked;
        const bool accepted = checkCommandFrame(p, &checked) == CommandFrameFault::None;
        const std::optional<NibpCommand> parsed = parseCommandFrame(p);
        if (accepted != isKnown || parsed.has_value() != isKnown)
            fail("a frame is accepted that no command has, or a command's frame is rejected");
        if (isKnown && (checked != known || *parsed != known))
            fail("a frame is taken for another command");
    }
    return 0;
}
