// What the console costs on a real X server, next to a bare serial reader.
//
// The program starts its own Xvfb, then in every round and for every rate
// runs two readers one after the other on the same paced stream: cuff
// pressure frames written one frame per write to the master of a fresh
// pseudo-terminal pair, values 0, 1, ..., 299 repeating, with a curve
// restart frame before every 200th (in the same write), as a module starts
// a new curve with each measurement: the curve stays in the plot's view.
//   bare     a Qt program that opens the slave with QSerialPort and discards
//            what it reads;
//   console  the console's MainWindow on the xcb platform, its port opened on
//            the slave the way an operator opens it (the open button), its
//            log lines written by the console's log line writer (to
//            /dev/null), after the console's start-up step (its fonts).
// Each reader is a child process (this program again, with --child), so its
// CPU time is its own: getrusage of the whole process over a measuring
// window that starts after a warm-up, counted in frames received. The order
// of the two alternates from round to round; medians over the rounds, and
// the ratio console/bare of each round, are printed at the end.
//
// The console child also reports the worst display delay: from the moment a
// read has been handled (its "CuffPress:" line) to the end of the first
// paint after it of the plot and of the pressure label, whichever ends
// later; the plot's paints a second; and its resident memory at the end.
// Beside it the parent reports how late its writer thread woke up for its
// frames in the same window: a delay that a program which only sleeps and
// writes also suffers is the machine's, not the console's.

#include "consolewindow.h"
#include "debuglinewriter.h"
#include "mainwindow.h"
#include "moduleprotocol.h"
#include "processfigures.h"
#include "ptypair.h"
#include "startup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QWidget>
#include <qcustomplot.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int valueCycle = 300;
constexpr int curvePass = 200; // cuff pressure frames between curve restarts

double nowSeconds()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------
// Children. Both count frames received; the measuring window runs from the
// arrival of frame `warmup` to the arrival of frame `warmup + window - 1`.

struct ChildOptions
{
    std::string kind;
    std::string port;
    long long warmup = 0;
    long long window = 0;
};

struct Window
{
    long long warmup = 0;
    long long window = 0;
    double cpuStart = 0;
    double wallStart = 0;

    // Call with the number of frames received so far; true once the window
    // is complete, with the CPU share in `percent`.
    bool update(long long received, double &percent)
    {
        if (wallStart == 0 && received > warmup) {
            cpuStart = cpuSeconds(RUSAGE_SELF);
            wallStart = nowSeconds();
        }
        if (wallStart != 0 && received >= warmup + window) {
            percent = 100.0 * (cpuSeconds(RUSAGE_SELF) - cpuStart) / (nowSeconds() - wallStart);
            return true;
        }
        return false;
    }
};

int runBare(const ChildOptions &o, int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QSerialPort port;
    port.setPortName(QString::fromStdString(o.port));
    port.setBaudRate(115200);
    if (!port.open(QIODevice::ReadOnly)) {
        std::printf("error cannot open %s\n", o.port.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    long long bytes = 0;
    Window w{o.warmup, o.window};
    QObject::connect(&port, &QSerialPort::readyRead, [&] {
        bytes += port.readAll().size();
        double percent = 0;
        if (w.update(bytes / cuffPressureFrameSize, percent)) {
            std::printf("cpu %.4f\nrss %ld\n", percent, procStatusKb("VmRSS"));
            app.quit();
        }
    });
    return app.exec();
}

struct ConsoleRun
{
    Window window;
    std::vector<double> readAt; // when frame i's "CuffPress:" line came
    long long decoded = 0;
    long long misread = 0;
    double percent = 0;
    bool done = false;
    double doneAt = 0;
    QTimer *check = nullptr; // started once the window is done
};

ConsoleRun *consoleRun = nullptr;
QtMessageHandler consoleLog = nullptr; // the log line writer's handler, as the console has it

void countLogLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        return;
    }
    consoleLog(type, context, message);
    static const QString cuffPrefix = QStringLiteral("CuffPress: ");
    if (!message.startsWith(cuffPrefix) || consoleRun->done)
        return;
    ConsoleRun &r = *consoleRun;
    const long long i = r.decoded++;
    if (message.midRef(cuffPrefix.size()).toInt() != int(i % valueCycle))
        ++r.misread;
    r.readAt.push_back(nowSeconds());
    if (r.window.update(r.decoded, r.percent)) {
        r.done = true;
        r.doneAt = nowSeconds();
        r.check->start(20);
    }
}

// Times the paints of a widget: the filter delivers the paint event itself
// (to the widget's own handlers, filters included) so that it knows when
// the paint has ended, and then counts every sample read before the paint
// began as shown by this widget.
class PaintTimer : public QObject
{
public:
    long long firstUnshown = 0;
    double worstMs = 0;
    std::vector<double> delaysMs; // per paint, of the oldest sample it showed
    long long paints = 0;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || delivering)
            return false;
        ConsoleRun &r = *consoleRun;
        const long long readBefore = r.decoded;
        delivering = true;
        QCoreApplication::sendEvent(watched, event);
        delivering = false;
        const double end = nowSeconds();
        if (r.window.wallStart != 0 && !r.done) {
            ++paints;
            if (firstUnshown < readBefore && firstUnshown > r.window.warmup) {
                delaysMs.push_back(1000.0 * (end - r.readAt[std::size_t(firstUnshown)]));
                worstMs = std::max(worstMs, delaysMs.back());
            }
        }
        firstUnshown = std::max(firstUnshown, readBefore);
        return true;
    }

private:
    bool delivering = false;
};

int runConsole(const ChildOptions &o, int argc, char **argv)
{
    // The log lines go out as the console sends them: through the log line
    // writer, here to /dev/null.
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    DebugLineWriter logWriter(devNull);
    DebugLineWriter::Installation logToWriter(logWriter);
    // And the console's start-up: its fonts.
    QApplication app(argc, argv);
    mapSongTypeface();
    ConsoleRun r;
    r.window = Window{o.warmup, o.window};
    r.readAt.reserve(std::size_t(o.warmup + o.window + 16));
    consoleRun = &r;
    consoleLog = qInstallMessageHandler(countLogLine);

    const std::unique_ptr<MainWindow> console = windowWithPorts(QString::fromStdString(o.port));
    MainWindow &window = *console;
    window.show();
    PaintTimer plotTimer, labelTimer;
    window.findChild<QWidget *>(QStringLiteral("DataPlot_1"))->installEventFilter(&plotTimer);
    window.findChild<QWidget *>(QStringLiteral("label_1"))->installEventFilter(&labelTimer);
    click(window, "openCom");
    if (!window.port().isOpen()) {
        std::printf("error the window did not open %s\n", o.port.c_str());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // The paints that show the last samples of the window come after their
    // read: wait for them (a second at most) before reporting. The check
    // runs only after the window, so that its wake-ups are not counted.
    QTimer check;
    r.check = &check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        const long long last = o.warmup + o.window;
        const bool shown = plotTimer.firstUnshown >= last && labelTimer.firstUnshown >= last;
        if (r.done && (shown || nowSeconds() - r.doneAt > 1)) {
            std::vector<double> delays = plotTimer.delaysMs;
            delays.insert(delays.end(), labelTimer.delaysMs.begin(), labelTimer.delaysMs.end());
            std::sort(delays.begin(), delays.end());
            const double p99 = delays.empty() ? 0 : delays[std::size_t(double(delays.size() - 1) * 0.99)];
            std::printf("cpu %.4f\nrss %ld\nhwm %ld\ndisplay %.3f\ndisplay99 %.3f\nshown %d\npaints %lld\nmisread %lld\n",
                        r.percent, procStatusKb("VmRSS"), procStatusKb("VmHWM"),
                        std::max(plotTimer.worstMs, labelTimer.worstMs), p99, int(shown), plotTimer.paints, r.misread);
            app.quit();
        }
    });
    return app.exec();
}

// ---------------------------------------------------------------------------
// Parent.

struct Options
{
    int rounds = 5;
    double warmup = 3;
    double seconds = 12;
    std::vector<double> rates{200, 1000};
    int writerCpu = -1; // -1: wherever the scheduler puts it
    int readerCpu = -1;
};

void printHelp()
{
    std::puts(
        "usage: console_xvfb [options]\n"
        "\n"
        "Starts Xvfb, then runs a bare QSerialPort reader and the console (on xcb)\n"
        "one after the other on the same paced pseudo-terminal stream, one frame\n"
        "per write, and prints the CPU share of each, their ratio, the console's\n"
        "worst display delay and its resident memory.\n"
        "\n"
        "  --rounds N     rounds, the order of the two readers alternating (default 5)\n"
        "  --warmup S     seconds before the measuring window (default 3)\n"
        "  --seconds S    length of the measuring window (default 12)\n"
        "  --rates A,B    frames a second (default 200,1000)\n"
        "  --cpus W,R     the writer and Xvfb on CPU W, the readers on CPU R\n"
        "                 (default: wherever the scheduler puts them; a wake-up\n"
        "                 from one CPU to another can cost far more than on one)\n"
        "  --help         this text\n"
        "\n"
        "Needs Xvfb on PATH. Exit status 1 when a reader failed or a frame was misread.");
}

bool parseOptions(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            printHelp();
            std::exit(0);
        } else if (arg == "--rounds" && hasValue) {
            o.rounds = std::atoi(argv[++i]);
        } else if (arg == "--warmup" && hasValue) {
            o.warmup = std::atof(argv[++i]);
        } else if (arg == "--seconds" && hasValue) {
            o.seconds = std::atof(argv[++i]);
        } else if (arg == "--cpus" && hasValue) {
            const QStringList cpus = QString::fromLocal8Bit(argv[++i]).split(QLatin1Char(','));
            bool writerOk = false, readerOk = false;
            if (cpus.size() == 2) {
                o.writerCpu = cpus[0].toInt(&writerOk);
                o.readerCpu = cpus[1].toInt(&readerOk);
            }
            if (!writerOk || !readerOk || o.writerCpu < 0 || o.readerCpu < 0 || o.writerCpu >= CPU_SETSIZE
                || o.readerCpu >= CPU_SETSIZE) {
                std::fprintf(stderr, "console_xvfb: --cpus takes two CPU numbers, W,R (see --help)\n");
                return false;
            }
        } else if (arg == "--rates" && hasValue) {
            o.rates.clear();
            for (const QString &part : QString::fromLocal8Bit(argv[++i]).split(QLatin1Char(',')))
                o.rates.push_back(part.toDouble());
        } else {
            std::fprintf(stderr, "console_xvfb: bad option: %s (see --help)\n", arg.c_str());
            return false;
        }
    }
    const bool ratesOk = !o.rates.empty()
        && std::all_of(o.rates.begin(), o.rates.end(), [](double r) { return r > 0 && r <= 20000; });
    if (o.rounds < 1 || o.warmup < 0.5 || o.seconds < 1 || !ratesOk) {
        std::fprintf(stderr, "console_xvfb: values out of range (see --help)\n");
        return false;
    }
    return true;
}

// Keeps this process's threads, and what it starts later, on `cpu`.
bool pinTo(int cpu)
{
    if (cpu < 0)
        return true;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (::sched_setaffinity(0, sizeof set, &set) == 0)
        return true;
    std::fprintf(stderr, "console_xvfb: cannot run on CPU %d: %s\n", cpu, std::strerror(errno));
    return false;
}

pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv,
            int stdoutFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string &add : extraEnv) {
        const std::string key = add.substr(0, add.find('=') + 1);
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string &s) { return s.compare(0, key.size(), key) == 0; }),
                  env.end());
        env.push_back(add);
    }
    std::vector<char *> argv, envp;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Reads lines from `fd` until `until` returns true for one, or `timeoutS`
// passes. Returns every line read.
std::vector<std::string> readLines(int fd, double timeoutS, bool (*until)(const std::string &))
{
    std::vector<std::string> lines;
    std::string pending;
    const double deadline = nowSeconds() + timeoutS;
    while (nowSeconds() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        pending.append(buf, std::size_t(n));
        std::size_t nl;
        bool stop = false;
        while ((nl = pending.find('\n')) != std::string::npos) {
            lines.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
            stop = stop || until(lines.back());
        }
        if (stop)
            break;
    }
    return lines;
}

// CPU ticks (user + system) of another process, from /proc.
long long processTicks(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return -1;
    char buf[1024];
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    const char *p = std::strrchr(buf, ')');
    if (!p)
        return -1;
    // Fields after the command: state is field 3; utime and stime 14 and 15.
    long long utime = 0, stime = 0;
    int field = 2;
    for (const char *s = p + 1; *s; ++s) {
        if (*s == ' ') {
            ++field;
            if (field == 14)
                utime = std::atoll(s + 1);
            else if (field == 15) {
                stime = std::atoll(s + 1);
                break;
            }
        }
    }
    return utime + stime;
}

struct Result
{
    bool ok = false;
    std::map<std::string, double> values;
    double xvfbPercent = 0;
};

Result runReader(const std::string &self, const std::string &kind, double rate, const Options &o,
                 int display, pid_t xvfb, const std::string &configHome)
{
    Result result;
    PtyPair line;
    if (!line.isValid())
        return result;
    const long long warmupFrames = (long long)(rate * o.warmup);
    const long long windowFrames = (long long)(rate * o.seconds);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return result;
    const pid_t child = spawn({self, "--child", kind, "--port", line.slavePath().toStdString(), "--warmup-frames",
                               std::to_string(warmupFrames), "--window-frames", std::to_string(windowFrames),
                               "--cpu", std::to_string(o.readerCpu)},
                              {"DISPLAY=:" + std::to_string(display), "QT_QPA_PLATFORM=xcb",
                               "XDG_CONFIG_HOME=" + configHome + "/config", "XDG_DATA_HOME=" + configHome + "/data",
                               "XDG_CACHE_HOME=" + configHome + "/cache", "XDG_STATE_HOME=" + configHome + "/state",
                               "XDG_RUNTIME_DIR=" + configHome},
                              out[1]);
    ::close(out[1]);
    if (child < 0) {
        ::close(out[0]);
        return result;
    }
    const auto isReady = [](const std::string &l) { return l == "ready" || l.rfind("error", 0) == 0; };
    std::vector<std::string> lines = readLines(out[0], 20, isReady);
    if (lines.empty() || lines.back() != "ready") {
        std::fprintf(stderr, "console_xvfb: %s reader did not start%s%s\n", kind.c_str(),
                     lines.empty() ? "" : ": ", lines.empty() ? "" : lines.back().c_str());
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
        ::close(out[0]);
        return result;
    }
    line.closeSlave();

    // The writer paces frames until the child has reported, with some frames
    // to spare for the paint that ends the console's window.
    std::atomic<bool> stop{false};
    std::atomic<long long> xvfbTicksStart{-1}, xvfbTicksEnd{-1};
    std::atomic<double> xvfbStart{0}, xvfbEnd{0};
    // How late the writer's own wake-ups come in the measuring window: what
    // the machine does to a program that only sleeps and writes, beside the
    // reader's display delay.
    std::vector<double> lateMs;
    lateMs.reserve(std::size_t(windowFrames));
    std::thread writer([&] {
        std::vector<QByteArray> frames;
        for (int v = 0; v < valueCycle; ++v)
            frames.push_back(buildCuffPressureFrame(quint16(v)));
        const QByteArray restart = buildCurveRestartFrame();
        const Clock::time_point start = Clock::now();
        const double period = 1.0 / rate;
        const long long total = warmupFrames + windowFrames + (long long)(rate * 2);
        for (long long i = 0; i < total && !stop.load(); ++i) {
            const Clock::time_point due = start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(double(i) * period));
            std::this_thread::sleep_until(due);
            if (i >= warmupFrames && i < warmupFrames + windowFrames)
                lateMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
            if (i == warmupFrames) {
                xvfbTicksStart = processTicks(xvfb);
                xvfbStart = nowSeconds();
            } else if (i == warmupFrames + windowFrames) {
                xvfbTicksEnd = processTicks(xvfb);
                xvfbEnd = nowSeconds();
            }
            const QByteArray &frame = frames[std::size_t(i % valueCycle)];
            if (!line.writeMaster(i > 0 && i % curvePass == 0 ? restart + frame : frame))
                break;
        }
    });
    const bool console = kind == "console";
    lines = readLines(out[0], o.warmup + o.seconds + 30,
                      console ? +[](const std::string &l) { return l.rfind("misread", 0) == 0; }
                              : +[](const std::string &l) { return l.rfind("rss", 0) == 0; });
    stop = true;
    writer.join();
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == 0) {
        // Give it a moment to exit by itself, then end it.
        for (int i = 0; i < 50 && ::waitpid(child, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (::kill(child, 0) == 0) {
            ::kill(child, SIGTERM);
            ::waitpid(child, &status, 0);
        }
    }
    ::close(out[0]);
    for (const std::string &l : lines) {
        const std::size_t sp = l.find(' ');
        if (sp != std::string::npos)
            result.values[l.substr(0, sp)] = std::atof(l.c_str() + sp + 1);
    }
    result.ok = result.values.count("cpu") && result.values.count("rss")
        && (!console || (result.values.count("misread") && result.values["misread"] == 0));
    if (console && result.values["shown"] == 0)
        std::fprintf(stderr, "console_xvfb: the last samples were not painted within a second\n");
    if (!lateMs.empty()) {
        std::sort(lateMs.begin(), lateMs.end());
        result.values["late"] = lateMs.back();
        result.values["late99"] = lateMs[std::size_t(double(lateMs.size() - 1) * 0.99)];
    }
    if (xvfbTicksStart >= 0 && xvfbTicksEnd >= 0 && xvfbEnd > xvfbStart)
        result.xvfbPercent = 100.0 * double(xvfbTicksEnd - xvfbTicksStart) / double(sysconf(_SC_CLK_TCK))
            / (xvfbEnd - xvfbStart);
    return result;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string range(const std::vector<double> &v, const char *format)
{
    if (v.empty())
        return "-";
    char a[64], b[64];
    std::snprintf(a, sizeof a, format, *std::min_element(v.begin(), v.end()));
    std::snprintf(b, sizeof b, format, *std::max_element(v.begin(), v.end()));
    return std::string(a) + " to " + b;
}

int runParent(const Options &o)
{
    char selfPath[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", selfPath, sizeof selfPath - 1);
    if (n <= 0)
        return 1;
    const std::string self(selfPath, std::size_t(n));

    QTemporaryDir home;
    if (!home.isValid())
        return 1;

    if (!pinTo(o.writerCpu))
        return 1;
    // Xvfb picks a free display and writes its number to the pipe.
    int displayPipe[2];
    if (::pipe(displayPipe) != 0)
        return 1;
    ::fcntl(displayPipe[0], F_SETFD, FD_CLOEXEC);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t xvfb = spawn({"Xvfb", "-displayfd", std::to_string(displayPipe[1]), "-screen", "0", "1280x1024x24",
                              "-nolisten", "tcp", "-noreset"},
                             {}, devNull);
    ::close(displayPipe[1]);
    if (xvfb < 0) {
        std::fprintf(stderr, "console_xvfb: cannot start Xvfb\n");
        return 1;
    }
    const std::vector<std::string> displayLines = readLines(displayPipe[0], 20, [](const std::string &) { return true; });
    ::close(displayPipe[0]);
    if (displayLines.empty()) {
        std::fprintf(stderr, "console_xvfb: Xvfb did not report a display\n");
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
        return 1;
    }
    const int display = std::atoi(displayLines.front().c_str());
    std::printf("Xvfb on :%d, %d rounds, %.0f s warm-up, %.0f s window, one frame per write\n", display, o.rounds,
                o.warmup, o.seconds);
    std::fflush(stdout);

    bool failed = false;
    struct Series
    {
        std::vector<double> bare, console, ratio, display, display99, rss, hwm, paints, xvfb, late, late99, bareLate, bareLate99;
    };
    std::map<double, Series> series;
    for (int round = 0; round < o.rounds; ++round) {
        for (double rate : o.rates) {
            const bool consoleFirst = round % 2 == 1;
            Result bare, console;
            for (int k = 0; k < 2; ++k) {
                const bool isConsole = (k == 0) == consoleFirst;
                Result r = runReader(self, isConsole ? "console" : "bare", rate, o, display, xvfb,
                                     home.path().toStdString());
                if (!r.ok) {
                    std::fprintf(stderr, "console_xvfb: round %d, %.0f frames/s: the %s reader failed\n",
                                 round + 1, rate, isConsole ? "console" : "bare");
                    failed = true;
                }
                (isConsole ? console : bare) = r;
            }
            if (!bare.ok || !console.ok)
                continue;
            Series &s = series[rate];
            const double ratio = console.values["cpu"] / std::max(bare.values["cpu"], 1e-9);
            s.bare.push_back(bare.values["cpu"]);
            s.console.push_back(console.values["cpu"]);
            s.ratio.push_back(ratio);
            s.display.push_back(console.values["display"]);
            s.display99.push_back(console.values["display99"]);
            s.rss.push_back(console.values["rss"]);
            s.hwm.push_back(console.values["hwm"]);
            s.paints.push_back(console.values["paints"] / o.seconds);
            s.xvfb.push_back(console.xvfbPercent);
            s.late.push_back(console.values["late"]);
            s.late99.push_back(console.values["late99"]);
            s.bareLate.push_back(bare.values["late"]);
            s.bareLate99.push_back(bare.values["late99"]);
            std::printf("round %d, %5.0f frames/s (%s first): bare %.2f%%, console %.2f%%, ratio %.2f, "
                        "display delay worst %.1f ms (99%% of paints within %.1f ms), writer late by up to "
                        "%.1f ms (99%% within %.1f ms), plot paints %.1f/s, Xvfb %.1f%%, console RSS %.0f kB\n",
                        round + 1, rate, consoleFirst ? "console" : "bare", bare.values["cpu"],
                        console.values["cpu"], ratio, console.values["display"], console.values["display99"],
                        console.values["late"], console.values["late99"], console.values["paints"] / o.seconds,
                        console.xvfbPercent, console.values["rss"]);
            std::fflush(stdout);
        }
    }

    std::printf("\nCPU, %% of one core (medians of %d rounds; ranges after them)\n", o.rounds);
    for (const auto &[rate, s] : series) {
        std::printf("%.0f frames/s:\n", rate);
        std::printf("  bare reader: %.2f%% (%s)\n", median(s.bare), range(s.bare, "%.2f").c_str());
        std::printf("  console:     %.2f%% (%s)\n", median(s.console), range(s.console, "%.2f").c_str());
        std::printf("  ratio console/bare, per round: %.2f (%s)\n", median(s.ratio), range(s.ratio, "%.2f").c_str());
        std::printf("  worst display delay, read to painted: %.1f ms (per round %s ms)\n",
                    *std::max_element(s.display.begin(), s.display.end()), range(s.display, "%.1f").c_str());
        std::printf("  display delay within which 99%% of paints came, per round: %s ms\n",
                    range(s.display99, "%.1f").c_str());
        std::printf("  the writer's own wake-ups in the same runs, late by up to: %s ms (99%% within %s ms)\n",
                    range(s.late, "%.1f").c_str(), range(s.late99, "%.1f").c_str());
        std::printf("  the same beside the bare reader: %s ms (99%% within %s ms)\n", range(s.bareLate, "%.1f").c_str(),
                    range(s.bareLate99, "%.1f").c_str());
        std::printf("  plot paints a second: %.1f\n", median(s.paints));
        std::printf("  Xvfb while serving the console: %.1f%%\n", median(s.xvfb));
        std::printf("  console resident memory at the end: %.0f kB (peak %.0f kB)\n", median(s.rss),
                    *std::max_element(s.hwm.begin(), s.hwm.end()));
    }

    ::kill(xvfb, SIGTERM);
    ::waitpid(xvfb, nullptr, 0);
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--child") == 0) {
        // The pseudo-terminal's descriptors of the parent are not ours.
        ::close_range(3, ~0U, 0);
        ChildOptions c;
        c.kind = argv[2];
        for (int i = 3; i + 1 < argc; i += 2) {
            const std::string arg = argv[i];
            if (arg == "--port")
                c.port = argv[i + 1];
            else if (arg == "--warmup-frames")
                c.warmup = std::atoll(argv[i + 1]);
            else if (arg == "--window-frames")
                c.window = std::atoll(argv[i + 1]);
            else if (arg == "--cpu" && !pinTo(std::atoi(argv[i + 1])))
                return 1;
        }
        // Only the arguments Qt may look at.
        int qtArgc = 1;
        if (c.kind == "bare")
            return runBare(c, qtArgc, argv);
        return runConsole(c, qtArgc, argv);
    }
    Options o;
    if (!parseOptions(argc, argv, o))
        return 2;
    return runParent(o);
}
