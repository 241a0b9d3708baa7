// End-to-end speed of the console: a real MainWindow on Qt's offscreen
// platform reads cuff pressure frames from the slave of a real
// pseudo-terminal pair, while a writer thread feeds the master. The window
// logs each decoded sample as "CuffPress: <value>" (and "buffer_length ..."
// once per read); a message handler counts and checks those lines, and with
// --stderr-lines also writes them to stderr, the way Qt's own handler does
// (direct) or the way the console does (queued, from its log line writer
// thread). Figures go to stdout as plain "name: value" lines.
//
// Three modes:
//   (default)              `--count` frames as fast as the line takes them:
//                          sustained frames/s, lost and misread frames, the
//                          delay of the last frame, peak resident memory.
//   --rate R --seconds N   R frames a second for N seconds, evenly paced: the
//                          share of one core the console uses (the writer
//                          thread's own CPU time taken out), frame delays.
//   --memory               resident memory after --checkpoint samples and
//                          after --count samples (default 100,000 and
//                          10,000,000), sent as fast as the line takes them.
//
// The goals are reported, not enforced; the exit status is 1 only when a
// frame was lost or misread, or the console could not be set up.

#include "consolewindow.h"
#include "debuglinewriter.h"
#include "mainwindow.h"
#include "moduleprotocol.h"
#include "processfigures.h"
#include "ptypair.h"
#include "sessionrecorder.h"
#include "trafficmonitor.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Goals the figures are compared with.
constexpr double goalFramesPerSecond = 66667; // 4,000,000 baud, 10 bits a byte, 6-byte frames
constexpr double goalDelayMs = 100;
constexpr double goalCpuPercent = 10;
constexpr double goalCpuRate = 200;     // frames/s at which the CPU goal applies
constexpr double goalRssGrowthKb = 5 * 1024;

// Sample i carries i % valueCycle, so a frame decoded at the wrong position
// or with a wrong digit reads a value other than the one sent there.
constexpr int valueCycle = 300;

struct Options
{
    enum Mode { Throughput, Rate, Memory } mode = Throughput;
    long long count = 1000000;
    long long checkpoint = 100000;
    double rate = 0;
    double seconds = 10;
    int framesPerWrite = 682; // 4092 bytes
    double stallSeconds = 10;
    // What becomes of the log lines besides being counted.
    enum StderrLines { NotWritten, Direct, Queued } stderrLines = NotWritten;
    bool record = true;   // the console records the session, as it does by default
    // The traffic monitor: none, following the port hidden (as the console
    // has it from its start), or its window open.
    enum Monitor { NoMonitor, MonitorHidden, MonitorOpen } monitor = NoMonitor;
};

void printHelp()
{
    std::puts(
        "usage: console_throughput [options]\n"
        "\n"
        "Drives a real MainWindow (offscreen) over a pseudo-terminal and reports\n"
        "how fast it decodes cuff pressure frames.\n"
        "\n"
        "  --count N            frames to send (default 1000000; 10000000 with --memory)\n"
        "  --rate R             send R frames a second, one frame per write\n"
        "  --seconds S          with --rate: send for S seconds (default 10), i.e. R*S frames\n"
        "  --memory             report resident memory after --checkpoint and after --count samples\n"
        "  --checkpoint N       with --memory: first measuring point (default 100000)\n"
        "  --frames-per-write N frames per write when unpaced (default 682 = 4092 bytes)\n"
        "  --stall S            give up after S seconds without a new frame (default 10)\n"
        "  --stderr-lines HOW   also write the log lines to stderr: 'direct' (Qt's own\n"
        "                       handler, in the GUI thread) or 'queued' (the console's\n"
        "                       log line writer thread); default: only counted\n"
        "  --no-record          the console does not record the session (it does by default;\n"
        "                       the capture file goes to a temporary folder)\n"
        "  --monitor            the traffic monitor window is open\n"
        "  --monitor-hidden     the traffic monitor follows the port, hidden (the console's\n"
        "                       own state until its window is opened)\n"
        "  --help               this text\n"
        "\n"
        "Exit status 1 when a frame was lost or misread or the console could not\n"
        "be set up; the speed goals are reported, not enforced.");
}

bool parseOptions(int argc, char **argv, Options &o)
{
    bool countGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](double &out) {
            if (i + 1 >= argc)
                return false;
            char *end = nullptr;
            out = std::strtod(argv[++i], &end);
            return end && *end == '\0';
        };
        double v = 0;
        if (arg == "--help" || arg == "-h") {
            printHelp();
            std::exit(0);
        } else if (arg == "--memory") {
            o.mode = Options::Memory;
        } else if (arg == "--no-record") {
            o.record = false;
        } else if (arg == "--monitor") {
            o.monitor = Options::MonitorOpen;
        } else if (arg == "--monitor-hidden") {
            o.monitor = Options::MonitorHidden;
        } else if (arg == "--count" && value(v) && v >= 1) {
            o.count = (long long)v;
            countGiven = true;
        } else if (arg == "--checkpoint" && value(v) && v >= 1) {
            o.checkpoint = (long long)v;
        } else if (arg == "--rate" && value(v) && v > 0) {
            o.rate = v;
            o.mode = Options::Rate;
        } else if (arg == "--seconds" && value(v) && v > 0) {
            o.seconds = v;
        } else if (arg == "--frames-per-write" && value(v) && v >= 1) {
            o.framesPerWrite = int(v);
        } else if (arg == "--stall" && value(v) && v > 0) {
            o.stallSeconds = v;
        } else if (arg == "--stderr-lines" && i + 1 < argc
                   && (std::strcmp(argv[i + 1], "direct") == 0 || std::strcmp(argv[i + 1], "queued") == 0)) {
            o.stderrLines = std::strcmp(argv[++i], "direct") == 0 ? Options::Direct : Options::Queued;
        } else {
            std::fprintf(stderr, "console_throughput: bad option or value: %s (see --help)\n",
                         arg.c_str());
            return false;
        }
    }
    if (o.mode == Options::Rate && o.rate > 0 && !countGiven)
        o.count = (long long)(o.rate * o.seconds);
    if (o.mode == Options::Memory) {
        if (!countGiven)
            o.count = 10000000;
        if (o.checkpoint >= o.count) {
            std::fprintf(stderr, "console_throughput: --checkpoint must be below --count\n");
            return false;
        }
    }
    return true;
}

qint64 nanosSince(Clock::time_point origin)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin).count();
}

// State shared by the writer thread, the message handler and the main loop.
// Everything that both threads touch is atomic; the rest belongs to the GUI
// thread (the handler runs there, in the window's receive slot).
struct Run
{
    Options options;
    Clock::time_point origin = Clock::now();
    PtyPair *line = nullptr; // the master end is the writer's

    // Writer side.
    std::atomic<qint64> firstWriteNs{-1};
    std::atomic<qint64> lastWriteNs{-1};      // the write that carried the last frame returned
    std::atomic<long long> framesWritten{0};
    std::atomic<bool> writerDone{false};
    std::atomic<bool> writerFailed{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> resumeAfterCheckpoint{false};
    std::atomic<double> writerCpuSeconds{0};
    std::unique_ptr<std::atomic<qint64>[]> sentNs; // --rate: when each frame went out

    // Console side.
    long long decoded = 0;
    long long misread = 0;
    long long reads = 0;
    long long overflows = 0;
    qint64 lastDecodedNs = -1;
    double delaySumMs = 0;   // --rate: per-frame delays
    double delayMaxMs = 0;
};

Run *run = nullptr;
QtMessageHandler qtHandler = nullptr;        // --stderr-lines direct
DebugLineWriter *stderrWriter = nullptr;     // --stderr-lines queued

void countLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (qtHandler)
        qtHandler(type, context, message);
    else if (stderrWriter)
        stderrWriter->post(qFormatLogMessage(type, context, message).toLocal8Bit());
    if (type != QtDebugMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        return;
    }
    static const QString cuffPrefix = QStringLiteral("CuffPress: ");
    if (message.startsWith(cuffPrefix)) {
        const qint64 now = nanosSince(run->origin);
        const long long i = run->decoded++;
        if (message.midRef(cuffPrefix.size()).toInt() != int(i % valueCycle))
            ++run->misread;
        run->lastDecodedNs = now;
        if (run->sentNs && i < run->options.count) {
            const double ms = double(now - run->sentNs[i].load(std::memory_order_acquire)) / 1e6;
            run->delaySumMs += ms;
            run->delayMaxMs = std::max(run->delayMaxMs, ms);
        }
    } else if (message.startsWith(QLatin1String("buffer_length"))) {
        ++run->reads;
    } else {
        ++run->overflows; // the decoder emptied an overfull buffer
    }
}

void writer(Run &r)
{
    const Options &o = r.options;
    // The frames of every value, built once by the module's own builder.
    std::vector<QByteArray> frames;
    for (int v = 0; v < valueCycle; ++v)
        frames.push_back(buildCuffPressureFrame(quint16(v)));

    const int perWrite = o.mode == Options::Rate ? 1 : o.framesPerWrite;
    QByteArray chunk;
    chunk.reserve(int(perWrite * cuffPressureFrameSize));
    const Clock::time_point start = Clock::now();
    const double periodNs = o.mode == Options::Rate ? 1e9 / o.rate : 0;

    bool ok = true;
    long long i = 0;
    while (ok && i < o.count) {
        if (o.mode == Options::Memory && i == o.checkpoint) {
            // Wait until the console has taken every frame so far and its
            // memory has been read.
            while (!r.resumeAfterCheckpoint.load() && !r.stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (r.stop.load())
                break;
        }
        long long end = std::min(o.count, i + perWrite);
        if (o.mode == Options::Memory && i < o.checkpoint)
            end = std::min(end, o.checkpoint);
        chunk.resize(0); // keeps the reserved capacity
        for (long long j = i; j < end; ++j)
            chunk += frames[std::size_t(j % valueCycle)];
        if (o.mode == Options::Rate) {
            std::this_thread::sleep_until(
                start + std::chrono::nanoseconds(qint64(double(i) * periodNs)));
            r.sentNs[i].store(nanosSince(r.origin), std::memory_order_release);
        }
        if (i == 0)
            r.firstWriteNs.store(nanosSince(r.origin));
        // Waits while the line is full; fails after 5 s without room.
        ok = !r.stop.load() && r.line->writeMaster(chunk);
        i = end;
        r.framesWritten.store(i);
    }
    r.lastWriteNs.store(nanosSince(r.origin));
    r.writerCpuSeconds.store(cpuSeconds(RUSAGE_THREAD));
    r.writerFailed.store(!ok);
    r.writerDone.store(true);
}

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char **argv)
{
    Run r;
    if (!parseOptions(argc, argv, r.options))
        return 2;
    const Options &o = r.options;
    run = &r;
    if (o.mode == Options::Rate) {
        r.sentNs.reset(new std::atomic<qint64>[std::size_t(o.count)]);
        for (long long i = 0; i < o.count; ++i)
            r.sentNs[i].store(0);
    }

    // The slave path is the port the window opens.
    PtyPair line;
    if (!line.isValid()) {
        std::fprintf(stderr, "console_throughput: cannot create a pseudo-terminal pair\n");
        return 1;
    }
    r.line = &line;
    const QByteArray slaveName = line.slavePath().toLocal8Bit();

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::unique_ptr<DebugLineWriter> lineWriter;
    if (o.stderrLines == Options::Queued) {
        lineWriter = std::make_unique<DebugLineWriter>(STDERR_FILENO);
        stderrWriter = lineWriter.get();
    }
    const QtMessageHandler previous = qInstallMessageHandler(countLogLine);
    if (o.stderrLines == Options::Direct)
        qtHandler = previous;

    const std::unique_ptr<MainWindow> window = windowWithPorts(line.slavePath());
    QTemporaryDir sessions;
    window->sessionRecorder().setFolder(sessions.path());
    window->sessionRecorder().setEnabled(o.record);
    std::unique_ptr<TrafficMonitor> monitor;
    if (o.monitor != Options::NoMonitor) {
        monitor = std::make_unique<TrafficMonitor>();
        monitor->follow(&window->portSession());
        if (o.monitor == Options::MonitorOpen)
            monitor->showMonitor();
    }
    window->show();
    click(*window, "openCom");
    if (!window->port().isOpen()) {
        std::fprintf(stderr, "console_throughput: the window did not open %s\n", slaveName.constData());
        return 1;
    }
    // The window keeps its own descriptor of the slave from here on.
    line.closeSlave();
    QCoreApplication::processEvents();

    const long rssStartKb = procStatusKb("VmRSS");
    long rssCheckpointKb = -1;
    const double cpuStart = cpuSeconds(RUSAGE_SELF);
    const double guiCpuStart = cpuSeconds(RUSAGE_THREAD);
    std::thread writerThread(writer, std::ref(r));

    // The window's receive slot runs in this thread's event loop; a slow
    // tick checks for the end, the memory checkpoint and a stall.
    QEventLoop loop;
    QTimer tick;
    long long decodedAtLastProgress = 0;
    Clock::time_point lastProgress = Clock::now();
    bool stalled = false;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (r.decoded >= o.count) {
            loop.quit();
            return;
        }
        if (o.mode == Options::Memory && rssCheckpointKb < 0 && r.decoded >= o.checkpoint) {
            rssCheckpointKb = procStatusKb("VmRSS");
            r.resumeAfterCheckpoint.store(true);
        }
        if (r.decoded != decodedAtLastProgress) {
            decodedAtLastProgress = r.decoded;
            lastProgress = Clock::now();
        } else if (Clock::now() - lastProgress > std::chrono::duration<double>(o.stallSeconds)
                   && (r.writerDone.load() || r.decoded < r.framesWritten.load())) {
            stalled = true;
            loop.quit();
        }
    });
    tick.start(250);
    loop.exec();
    tick.stop();
    const double cpuEnd = cpuSeconds(RUSAGE_SELF);
    const double guiCpu = cpuSeconds(RUSAGE_THREAD) - guiCpuStart;
    qInstallMessageHandler(previous);
    qtHandler = nullptr;
    stderrWriter = nullptr;
    if (lineWriter)
        lineWriter->finish();

    r.stop.store(true);
    writerThread.join();
    const long rssEndKb = procStatusKb("VmRSS");
    const long hwmKb = procStatusKb("VmHWM");

    const double firstWriteS = double(r.firstWriteNs.load()) / 1e9;
    const double lastDecodedS = double(r.lastDecodedNs) / 1e9;
    const double elapsedS = lastDecodedS - firstWriteS;
    const double framesPerSecond = elapsedS > 0 ? double(r.decoded) / elapsedS : 0;
    const double lastDelayMs = double(r.lastDecodedNs - r.lastWriteNs.load()) / 1e6;
    const long long lost = o.count - r.decoded;

    const char *modeName = o.mode == Options::Rate ? "rate" : o.mode == Options::Memory ? "memory" : "throughput";
    std::printf("mode: %s\n", modeName);
    std::printf("session recording: %s; traffic monitor: %s\n", o.record ? "on" : "off",
                o.monitor == Options::MonitorOpen ? "open" : o.monitor == Options::MonitorHidden ? "hidden" : "none");
    if (o.record) {
        const bool stillRecording = window->sessionRecorder().isRecording();
        window->sessionRecorder().endSession();
        window->sessionRecorder().waitUntilWritten();
        std::printf("capture file: %lld bytes%s\n", (long long)QFileInfo(window->sessionRecorder().currentFile()).size(),
                    stillRecording ? "" : " (recording stopped early)");
    }
    std::printf("frames sent: %lld\n", r.framesWritten.load());
    std::printf("frames decoded: %lld\n", r.decoded);
    std::printf("frames lost: %lld\n", lost);
    std::printf("frames misread: %lld\n", r.misread);
    std::printf("decoder overflows: %lld\n", r.overflows);
    std::printf("reads: %lld (%.1f frames per read)\n", r.reads,
                r.reads ? double(r.decoded) / double(r.reads) : 0.0);
    std::printf("first write to last CuffPress line: %.3f s\n", elapsedS);
    std::printf("sustained frames/s: %.0f\n", framesPerSecond);
    std::printf("last write to its CuffPress line: %.1f ms\n", lastDelayMs);
    std::printf("peak resident memory (VmHWM): %ld kB\n", hwmKb);
    const char *linesName[] = {"only counted", "direct (Qt's handler)", "queued (log line writer)"};
    std::printf("log lines to stderr: %s\n", linesName[o.stderrLines]);
    std::printf("CPU, GUI thread: %.3f s = %.2f%% of one core, %.2f us a frame\n", guiCpu,
                elapsedS > 0 ? 100.0 * guiCpu / elapsedS : 0.0,
                r.decoded ? 1e6 * guiCpu / double(r.decoded) : 0.0);
    if (stalled)
        std::printf("stalled: no new frame for %.0f s\n", o.stallSeconds);
    if (r.writerFailed.load() && !stalled)
        std::printf("writer: a write to the pseudo-terminal failed\n");

    switch (o.mode) {
    case Options::Throughput:
        std::printf("goal >= %.0f frames/s with 0 lost: %s\n", goalFramesPerSecond,
                    verdict(framesPerSecond >= goalFramesPerSecond && lost == 0 && r.misread == 0));
        std::printf("goal <= %.0f ms behind at the end: %s\n", goalDelayMs,
                    verdict(lastDelayMs <= goalDelayMs));
        break;
    case Options::Rate: {
        const double processCpu = cpuEnd - cpuStart;
        const double writerCpu = r.writerCpuSeconds.load();
        const double consoleCpu = processCpu - writerCpu;
        const double percent = elapsedS > 0 ? 100.0 * consoleCpu / elapsedS : 0;
        std::printf("rate: %.0f frames/s paced for %.1f s\n", o.rate, double(o.count) / o.rate);
        std::printf("frame delay, write to CuffPress line: mean %.3f ms, max %.3f ms\n",
                    r.decoded ? r.delaySumMs / double(r.decoded) : 0.0, r.delayMaxMs);
        std::printf("CPU, whole process: %.3f s\n", processCpu);
        std::printf("CPU, writer thread: %.3f s\n", writerCpu);
        std::printf("CPU, console (process minus writer): %.3f s = %.2f%% of one core\n",
                    consoleCpu, percent);
        std::printf("goal 0 lost, <= %.0f ms behind at the end: %s\n", goalDelayMs,
                    verdict(lost == 0 && r.misread == 0 && lastDelayMs <= goalDelayMs));
        // The CPU goal is set for the module's own sample rate.
        if (o.rate <= goalCpuRate)
            std::printf("goal CPU < %.0f%% of one core at %.0f frames/s: %s\n", goalCpuPercent,
                        goalCpuRate, verdict(percent < goalCpuPercent));
        break;
    }
    case Options::Memory:
        std::printf("VmRSS with the port open, before any frame: %ld kB\n", rssStartKb);
        std::printf("VmRSS after %lld samples: %ld kB\n", o.checkpoint, rssCheckpointKb);
        std::printf("VmRSS after %lld samples: %ld kB\n", o.count, rssEndKb);
        std::printf("VmRSS growth: %ld kB\n", rssEndKb - rssCheckpointKb);
        std::printf("goal growth < %.0f kB: %s\n", goalRssGrowthKb,
                    verdict(rssCheckpointKb >= 0 && double(rssEndKb - rssCheckpointKb) < goalRssGrowthKb));
        break;
    }

    return (lost != 0 || r.misread != 0) ? 1 : 0;
}
