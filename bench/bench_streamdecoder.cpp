// Speed of the receive stream decoder on its own, without Qt's event loop.
//
// Rates are per second of wall time on one core. The line's ceiling is
// 4,000,000 baud: about 400,000 bytes or 66,667 cuff pressure frames a second.

#include "streamdecoder.h"
#include "testframes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t readSize = 4096;

std::string cuffFrameOf(unsigned value)
{
    return cuffFrame(int(value % 1000)).toStdString();
}

// A 30-byte status frame with results.
std::string statusFrameOf(unsigned n)
{
    char body[28];
    std::snprintf(body, sizeof body, "M0,E00,S%03u,091,080,P072,..", 100 + n % 100);
    return statusFrame(body).toStdString();
}

// `frameCount` frames back to back, values 0, 1, 2, ...
template<typename MakeFrame>
std::string frameStream(std::size_t frameCount, MakeFrame make)
{
    std::string s;
    for (std::size_t i = 0; i < frameCount; ++i)
        s += make(unsigned(i));
    return s;
}

// Bytes that hold no 0x0F, so no terminator: printable text.
std::string noTerminatorBytes(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = char(' ' + (i * 7) % 90);
    return s;
}

// Feeds `stream` in reads of `chunk` bytes, round and round, one read per
// iteration. The stream's length is a multiple of the frame length and of
// the chunk, so every lap starts on a frame boundary and frames straddle
// reads as they do on the line.
void feedInReads(benchmark::State &state, const std::string &stream, std::size_t chunk,
                 std::size_t frameSize)
{
    StreamDecoder decoder;
    std::vector<DecodedFrame> frames;
    frames.reserve(chunk / frameSize + 2);
    std::size_t offset = 0;
    std::size_t decoded = 0;
    for (auto _ : state) {
        frames.clear();
        decoder.feed(stream.data() + offset, qsizetype(chunk), frames);
        decoded += frames.size();
        benchmark::DoNotOptimize(frames.data());
        offset += chunk;
        if (offset == stream.size())
            offset = 0;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chunk));
    state.counters["frames/s"] = benchmark::Counter(double(decoded), benchmark::Counter::kIsRate);
    state.counters["buffer"] = double(decoder.length());
}

// A sink that takes what the decoder hands and looks at each piece once,
// as a caller that copies or prints the bytes must.
struct CountingSink : FrameSink
{
    std::size_t frames = 0;
    std::size_t bytes = 0;
    unsigned check = 0;

    void frameDecoded(const DecodedFrame &frame, const char *data, qsizetype size) override
    {
        ++frames;
        bytes += std::size_t(size);
        check += quint8(data[0]) + frame.cuffPressure;
    }
    void bytesSkipped(const char *data, qsizetype size) override
    {
        bytes += std::size_t(size);
        check += quint8(data[size - 1]);
    }
};

// feedInReads() through the feed that hands the bytes to a sink.
void feedInReadsHanded(benchmark::State &state, const std::string &stream, std::size_t chunk)
{
    StreamDecoder decoder;
    CountingSink sink;
    std::size_t offset = 0;
    for (auto _ : state) {
        decoder.feed(stream.data() + offset, qsizetype(chunk), sink);
        offset += chunk;
        if (offset == stream.size())
            offset = 0;
    }
    benchmark::DoNotOptimize(sink.check);
    if (std::uint64_t(sink.bytes) + std::uint64_t(decoder.pendingBytes()) != decoder.bytesFed()) {
        state.SkipWithError("bytes handed are not the bytes fed less the pending ones");
        return;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chunk));
    state.counters["frames/s"] = benchmark::Counter(double(sink.frames), benchmark::Counter::kIsRate);
}

// Cuff pressure frames (6 bytes) as 4 KiB reads deliver them.
void BM_CuffFrames4KiBReads(benchmark::State &state)
{
    // lcm(6, 4096) = 12288 bytes: 2048 frames, three reads.
    const std::string stream = frameStream(2048 * 4, cuffFrameOf);
    feedInReads(state, stream, readSize, 6);
}
BENCHMARK(BM_CuffFrames4KiBReads);

// Status frames (30 bytes, type 3) as 4 KiB reads deliver them.
void BM_StatusFrames4KiBReads(benchmark::State &state)
{
    // lcm(30, 4096) = 61440 bytes: 2048 frames, fifteen reads.
    const std::string stream = frameStream(2048, statusFrameOf);
    feedInReads(state, stream, readSize, 30);
}
BENCHMARK(BM_StatusFrames4KiBReads);

// Worst case: every byte arrives in a read of its own.
void BM_CuffFramesOneBytePerRead(benchmark::State &state)
{
    const std::string stream = frameStream(1000, cuffFrameOf);
    feedInReads(state, stream, 1, 6);
}
BENCHMARK(BM_CuffFramesOneBytePerRead);

void BM_StatusFramesOneBytePerRead(benchmark::State &state)
{
    const std::string stream = frameStream(200, statusFrameOf);
    feedInReads(state, stream, 1, 30);
}
BENCHMARK(BM_StatusFramesOneBytePerRead);

// The same streams, each frame handed with its bytes.
void BM_CuffFrames4KiBReadsHanded(benchmark::State &state)
{
    feedInReadsHanded(state, frameStream(2048 * 4, cuffFrameOf), readSize);
}
BENCHMARK(BM_CuffFrames4KiBReadsHanded);

void BM_StatusFrames4KiBReadsHanded(benchmark::State &state)
{
    feedInReadsHanded(state, frameStream(2048, statusFrameOf), readSize);
}
BENCHMARK(BM_StatusFrames4KiBReadsHanded);

// Every frame straddles reads, so each is put together from held and new bytes.
void BM_CuffFramesOneBytePerReadHanded(benchmark::State &state)
{
    feedInReadsHanded(state, frameStream(1000, cuffFrameOf), 1);
}
BENCHMARK(BM_CuffFramesOneBytePerReadHanded);

// Frames among noise, in 4 KiB reads: each cuff frame follows ten bytes
// that belong to no frame, so a skipped span is handed before each.
// 16 bytes a unit: 768 units are three reads.
void BM_NoisyCuffFrames4KiBReadsHanded(benchmark::State &state)
{
    const std::string noise = noTerminatorBytes(10);
    const std::string stream = frameStream(768, [&](unsigned i) { return noise + cuffFrameOf(i); });
    feedInReadsHanded(state, stream, readSize);
}
BENCHMARK(BM_NoisyCuffFrames4KiBReadsHanded);

// The same noisy stream through the frame-list feed, for comparison.
void BM_NoisyCuffFrames4KiBReads(benchmark::State &state)
{
    const std::string noise = noTerminatorBytes(10);
    const std::string stream = frameStream(768, [&](unsigned i) { return noise + cuffFrameOf(i); });
    feedInReads(state, stream, readSize, 16);
}
BENCHMARK(BM_NoisyCuffFrames4KiBReads);

// Bytes without a terminator, the case a scan costs most: nothing is
// decoded and the buffer grows. memchr over the same bytes in the same run
// is the yardstick: the counter "vs_memchr" is memchr's time divided by the
// decoder's (1 = as fast as a bare memchr, 0.5 = half its speed). Per-byte
// cost must stay flat from 1 KiB to 8 MiB: a scan that restarted at the
// front of the buffer on each read, or a buffer that copied what it holds,
// would grow with the buffer.
double memchrSecondsPerByte(const std::string &bytes)
{
    // Each timing covers at least 1 MiB of scanning, so the clock's own
    // cost does not count at small sizes; the best of several timings is
    // taken, so the yardstick is not slowed by a stray interruption.
    const std::size_t reps = std::max<std::size_t>(1, (std::size_t(1) << 20) / bytes.size());
    const int passes = bytes.size() >= (1u << 20) ? 5 : 50;
    double best = 1e9;
    for (int pass = 0; pass < passes; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t r = 0; r < reps; ++r) {
            const void *hit = std::memchr(bytes.data(), frameTerminatorFirst, bytes.size());
            benchmark::DoNotOptimize(hit);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / double(reps));
    }
    return best / double(bytes.size());
}

void reportAgainstMemchr(benchmark::State &state, const std::string &bytes, double decoderSeconds)
{
    const double decoderPerByte = decoderSeconds / double(state.iterations()) / double(bytes.size());
    const double memchrPerByte = memchrSecondsPerByte(bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
    state.counters["ns/B"] = decoderPerByte * 1e9;
    state.counters["memchr_ns/B"] = memchrPerByte * 1e9;
    state.counters["vs_memchr"] = memchrPerByte / decoderPerByte;
}

// Each iteration feeds `size` bytes without a terminator, as one read or
// in 4 KiB reads, on top of what the earlier iterations left: the buffer
// keeps growing. Before it would pass the 10,000,000-byte cap (where a
// feed is dropped unscanned) one cuff frame cuts it, so every byte fed is
// scanned; that frame comes once per 10 MB at most.
void scanNoTerminator(benchmark::State &state, std::size_t chunk)
{
    const std::size_t size = std::size_t(state.range(0));
    const std::string bytes = noTerminatorBytes(size);
    const std::string frame = cuffFrameOf(120);
    StreamDecoder decoder;
    std::vector<DecodedFrame> frames;
    qsizetype longest = 0;
    std::size_t cuts = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (decoder.length() + qsizetype(size) > StreamDecoder::maxBufferSize) {
            decoder.feed(frame.data(), qsizetype(frame.size()), frames);
            ++cuts;
        }
        for (std::size_t done = 0; done < size; done += chunk)
            decoder.feed(bytes.data() + done, qsizetype(std::min(chunk, size - done)), frames);
        longest = std::max(longest, decoder.length());
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (frames.size() != cuts) {
        state.SkipWithError("frames decoded other than the cutting ones");
        return;
    }
    reportAgainstMemchr(state, bytes, took.count());
    state.counters["longest_buffer"] = double(longest);
}

void BM_ScanNoTerminatorOneRead(benchmark::State &state)
{
    scanNoTerminator(state, std::size_t(state.range(0)));
}
BENCHMARK(BM_ScanNoTerminatorOneRead)->RangeMultiplier(8)->Range(1 << 10, 8 << 20);

void BM_ScanNoTerminator4KiBReads(benchmark::State &state)
{
    scanNoTerminator(state, readSize);
}
BENCHMARK(BM_ScanNoTerminator4KiBReads)->RangeMultiplier(8)->Range(1 << 10, 8 << 20);

// The same bytes as one read, then one cuff frame, whose decoding cuts
// everything before it: each iteration starts again from a buffer holding
// one byte (the steady state of a console whose module sends a frame after
// a stretch of noise). At small sizes the second call and the frame weigh
// against a memchr of a few nanoseconds.
void BM_NoTerminatorThenFrame(benchmark::State &state)
{
    const std::size_t size = std::size_t(state.range(0));
    const std::string bytes = noTerminatorBytes(size);
    const std::string frame = cuffFrameOf(120);
    StreamDecoder decoder;
    std::vector<DecodedFrame> frames;
    frames.reserve(4);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        frames.clear();
        decoder.feed(bytes.data(), qsizetype(size), frames);
        decoder.feed(frame.data(), qsizetype(frame.size()), frames);
        if (frames.size() != 1 || frames[0].cuffPressure != 120) {
            state.SkipWithError("the frame after the unterminated bytes was not decoded");
            return;
        }
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    reportAgainstMemchr(state, bytes, took.count());
}
BENCHMARK(BM_NoTerminatorThenFrame)->RangeMultiplier(8)->Range(1 << 10, 8 << 20);

// memchr alone over the same bytes, for the record.
void BM_MemchrNoTerminator(benchmark::State &state)
{
    const std::string bytes = noTerminatorBytes(std::size_t(state.range(0)));
    for (auto _ : state) {
        const void *hit = std::memchr(bytes.data(), frameTerminatorFirst, bytes.size());
        benchmark::DoNotOptimize(hit);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_MemchrNoTerminator)->RangeMultiplier(8)->Range(1 << 10, 8 << 20);

// The least any decoder that keeps unterminated bytes must do: copy them
// into a buffer that is already allocated, and scan them once.
void BM_CopyThenMemchrNoTerminator(benchmark::State &state)
{
    const std::string bytes = noTerminatorBytes(std::size_t(state.range(0)));
    std::string held(bytes.size(), '\0');
    for (auto _ : state) {
        std::memcpy(&held[0], bytes.data(), bytes.size());
        const void *hit = std::memchr(held.data(), frameTerminatorFirst, held.size());
        benchmark::DoNotOptimize(hit);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_CopyThenMemchrNoTerminator)->RangeMultiplier(8)->Range(1 << 10, 8 << 20);

} // namespace

BENCHMARK_MAIN();
