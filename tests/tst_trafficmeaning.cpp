// The traffic monitor's reading of a session: received bytes cut into the
// module's frames by the session's own decoder, each with its meaning, bytes
// of no frame as skipped rows, written frames named by the command table.
// And the monitor window: bounded rows, pause, direction filter, clear, copy,
// a row at each session's start, rows kept while the window is hidden.

#include "findchild.h"
#include "portsession.h"
#include "ptypair.h"
#include "testframes.h"
#include "trafficmeaning.h"
#include "trafficmonitor.h"

#include <QtTest>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>

namespace {

// "kind:hex:meaning" for each row, to compare whole sequences at once.
QStringList describe(const std::vector<TrafficRow> &rows)
{
    QStringList lines;
    for (const TrafficRow &row : rows) {
        static const char *const kinds[] = {"frame", "skipped", "command", "unknown", "session"};
        lines << QStringLiteral("%1 %2 %3: %4")
                     .arg(QLatin1String(directionName(row.direction)), QLatin1String(kinds[row.kind]),
                          QString::fromLatin1(row.bytes.toHex()), row.meaning());
    }
    return lines;
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// A session's traffic made into rows the way the port session and the
// monitor make them: the received chunks cut by one decoder into pieces
// (StreamPieceSink), the pieces and the written chunks made into rows.
class SessionRows
{
public:
    void feed(qint64 micros, CaptureDirection direction, const QByteArray &bytes, std::vector<TrafficRow> &rows)
    {
        if (direction == CaptureDirection::Tx) {
            TrafficSplitter::sent(micros, bytes, rows);
            return;
        }
        pieces.clear();
        StreamPieceSink sink(pieces, frames);
        decoder.feed(bytes, sink);
        TrafficSplitter::received(micros, pieces, rows);
    }
    // The session closed.
    void finish(qint64 micros, std::vector<TrafficRow> &rows)
    {
        pieces.clear();
        StreamPieceSink sink(pieces, frames);
        decoder.finish(sink);
        TrafficSplitter::received(micros, pieces, rows);
    }
    qsizetype pendingBytes() const { return decoder.pendingBytes(); }

    // Hands the monitor what it would get from a session for this chunk.
    void feed(TrafficMonitor &monitor, qint64 micros, CaptureDirection direction, const QByteArray &bytes)
    {
        if (direction == CaptureDirection::Tx) {
            monitor.takeSent(micros, bytes);
            return;
        }
        pieces.clear();
        StreamPieceSink sink(pieces, frames);
        decoder.feed(bytes, sink);
        if (!pieces.empty())
            monitor.takeReceived(micros, pieces);
    }

private:
    StreamDecoder decoder;
    std::vector<StreamPiece> pieces;
    std::vector<DecodedFrame> frames;
};

} // namespace

class TestTrafficMeaning : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void meaningOfEachFrameKind_data();
    void meaningOfEachFrameKind();
    void splitAnywhereGivesTheSameRows();
    void unreachableBytesAreSkippedAtOnce();
    void rowsHoldEveryByteOnceWhateverTheReads();
    void monitorBoundsPausesFiltersAndCopies();
    void monitorFollowsTheNewestRowUntilScrolledUp();
    void fullMonitorKeepsSelectionAndPlaceOnTheirFrames_data();
    void fullMonitorKeepsSelectionAndPlaceOnTheirFrames();
    void hiddenMonitorKeepsEachSessionFromItsStart();
    void rowsAreTheSessionsOwnDecoding();
};

void TestTrafficMeaning::meaningOfEachFrameKind_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("rows");
    const int rx = int(CaptureDirection::Rx);
    const int tx = int(CaptureDirection::Tx);

    QTest::newRow("cuff pressure") << rx << cuffFrame(120)
                                   << QStringList{"rx frame " + hex(cuffFrame(120)) + ": 袖带压 120 mmHg"};
    QTest::newRow("cuff pressure, hex digits") << rx << cuffFrame("1A5")
                                               << QStringList{"rx frame " + hex(cuffFrame("1A5")) + ": 袖带压 205 mmHg"};
    QTest::newRow("curve restart") << rx << restartFrame()
                                   << QStringList{"rx frame " + hex(restartFrame()) + ": 曲线重启"};
    const QByteArray results = statusFrame("M1,E00,S120,093,080,P072,..");
    QTest::newRow("status with results")
        << rx << results
        << QStringList{"rx frame " + hex(results)
                       + ": 状态：儿童模式，无错误，收缩压 120 mmHg，平均压 93 mmHg，舒张压 80 mmHg，心率 72 bpm"};
    const QByteArray none = statusFrame("M0,E02,S---,---,---,P---,..");
    QTest::newRow("status without results")
        << rx << none << QStringList{"rx frame " + hex(none) + ": 状态：成人模式，系统漏气，无结果"};
    const QByteArray unknownError = statusFrame("M0,E42,S---,---,---,P---,..");
    QTest::newRow("status, error code without text")
        << rx << unknownError << QStringList{"rx frame " + hex(unknownError) + ": 状态：成人模式，错误码 42，无结果"};
    QTest::newRow("noise, then a frame")
        << rx << QByteArray("xyz") + cuffFrame(7)
        << QStringList{"rx skipped 78797a: 跳过：3 字节不属于任何帧", "rx frame " + hex(cuffFrame(7)) + ": 袖带压 7 mmHg"};
    // A terminator without a known type byte before it is no frame.
    QTest::newRow("terminator of no frame, then a frame")
        << rx << QByteArray("\x05" "abc\x0f\x0d", 6) + restartFrame()
        << QStringList{"rx skipped 056162630f0d: 跳过：6 字节不属于任何帧", "rx frame " + hex(restartFrame()) + ": 曲线重启"};
    // The console tests type 1 and 2 before type 3: so does the monitor.
    // Its last six bytes read 0x01 "..." 0x0F 0x0D, and "." counts 255 a digit.
    const QByteArray fake = statusFrame("M0,E00,S120,093,080,P07\x01...");
    QTest::newRow("type 1 byte where a status frame's offset 24 is")
        << rx << fake
        << QStringList{"rx skipped " + hex(fake.left(24)) + ": 跳过：24 字节不属于任何帧",
                       "rx frame " + hex(fake.mid(24)) + ": 袖带压 28305 mmHg"};
    for (NibpCommand command : allCommands) {
        const QByteArray frame = commandFrameBytes(command);
        QTest::newRow(commandName(command)) << tx << frame
                                            << QStringList{"tx command " + hex(frame) + ": " + commandName(command)};
    }
    QTest::newRow("write of no command") << tx << QByteArray::fromHex("88010000000299")
                                         << QStringList{"tx unknown 88010000000299: 不是命令帧"};
}

void TestTrafficMeaning::meaningOfEachFrameKind()
{
    QFETCH(int, direction);
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, rows);
    SessionRows splitter;
    std::vector<TrafficRow> out;
    splitter.feed(1234, CaptureDirection(direction), bytes, out);
    splitter.finish(1234, out);
    QCOMPARE(describe(out), rows);
    for (const TrafficRow &row : out)
        QCOMPARE(row.micros, qint64(1234));
}

void TestTrafficMeaning::splitAnywhereGivesTheSameRows()
{
    const QByteArray stream = QByteArray("ab") + restartFrame() + cuffFrame(100) + QByteArray("\x0f")
        + statusFrame("M0,E00,S120,093,080,P072,..") + cuffFrame(99) + QByteArray("tail");
    SessionRows whole;
    std::vector<TrafficRow> expected;
    whole.feed(0, CaptureDirection::Rx, stream, expected);
    whole.finish(0, expected);
    QCOMPARE(expected.size(), std::size_t(7)); // skipped, 2 frames, skipped 0x0F, 2 frames, skipped tail

    for (int cut = 1; cut < stream.size(); ++cut) {
        for (int second = cut; second < stream.size(); second += 7) {
            SessionRows pieces;
            std::vector<TrafficRow> rows;
            pieces.feed(0, CaptureDirection::Rx, stream.left(cut), rows);
            pieces.feed(0, CaptureDirection::Rx, stream.mid(cut, second - cut), rows);
            pieces.feed(0, CaptureDirection::Rx, stream.mid(second), rows);
            pieces.finish(0, rows);
            QCOMPARE(describe(rows), describe(expected));
        }
    }
}

void TestTrafficMeaning::unreachableBytesAreSkippedAtOnce()
{
    // No terminator can reach back more than 28 bytes: older bytes are
    // reported as skipped without waiting for the next frame.
    SessionRows splitter;
    std::vector<TrafficRow> rows;
    splitter.feed(5, CaptureDirection::Rx, QByteArray(100, 'n'), rows);
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0].kind, TrafficRow::Skipped);
    QCOMPARE(rows[0].bytes.size(), 100 - 29);
    QCOMPARE(splitter.pendingBytes(), qsizetype(29));
}

// The rows' bytes, in order, are the bytes received, each once, however
// they arrived: a frame whose bytes came in many reads is one row, whole,
// stamped with the time of the read that completed it.
void TestTrafficMeaning::rowsHoldEveryByteOnceWhateverTheReads()
{
    const QByteArray filler(40, 'n');
    const QByteArray status = statusFrame("M0,E00,S120,093,080,P072,..");
    const QByteArray stream = filler + status + QByteArray("\x0f") + cuffFrame(42) + filler + restartFrame() + "end";
    for (const int readSize : {1, 2, 5, 29, 31, 1000}) {
        SessionRows splitter;
        std::vector<TrafficRow> rows;
        int reads = 0;
        for (int at = 0; at < stream.size(); at += readSize)
            splitter.feed(++reads, CaptureDirection::Rx, stream.mid(at, readSize), rows);
        splitter.finish(reads + 1, rows);
        QByteArray joined;
        QStringList frames;
        for (const TrafficRow &row : rows) {
            joined += row.bytes;
            if (row.kind == TrafficRow::Frame) {
                frames << hex(row.bytes);
                const int lastByte = joined.size() - 1; // its read completed the frame
                QCOMPARE(row.micros, qint64(lastByte / readSize + 1));
            }
        }
        QCOMPARE(joined, stream);
        QCOMPARE(frames, (QStringList{hex(status), hex(cuffFrame(42)), hex(restartFrame())}));
    }
}

void TestTrafficMeaning::monitorBoundsPausesFiltersAndCopies()
{
    TrafficMonitor monitor;
    monitor.show();
    auto *table = child<QTableView>(monitor, "table");
    auto *pause = child<QPushButton>(monitor, "pauseButton");
    auto *direction = child<QComboBox>(monitor, "directionBox");
    auto *clear = child<QPushButton>(monitor, "clearButton");
    QVERIFY(table && pause && direction && clear);

    QElapsedTimer sinceStart;
    sinceStart.start();
    monitor.sessionStarted(QStringLiteral("/dev/pts/9"), QStringLiteral("9600 8N1"), QDateTime::currentDateTime());
    SessionRows session;
    const auto take = [&](CaptureDirection direction, const QByteArray &bytes) {
        session.feed(monitor, sinceStart.nsecsElapsed() / 1000, direction, bytes);
    };
    take(CaptureDirection::Tx, commandFrameBytes(NibpCommand::StartManualMeasurement));
    QByteArray many;
    for (int i = 0; i < 25000; ++i)
        many += cuffFrame(i % 300);
    take(CaptureDirection::Rx, many);
    // Rows reach the table in one batch, not one by one.
    QCOMPARE(monitor.model().rowCount(), 0);
    QTRY_COMPARE(monitor.model().rowCount(), TrafficModel::defaultMaxRows);
    // The newest rows stay.
    const TrafficModel &model = monitor.model();
    QCOMPARE(model.row(model.rowCount() - 1).frame.cuffPressure, quint16(24999 % 300));
    QCOMPARE(model.row(0).frame.cuffPressure, quint16(5000 % 300));

    // Paused: nothing new shows until resumed.
    pause->click();
    take(CaptureDirection::Tx, commandFrameBytes(NibpCommand::QueryStatus));
    QTest::qWait(3 * TrafficMonitor::updateIntervalMs);
    QCOMPARE(model.row(model.rowCount() - 1).kind, TrafficRow::Frame);
    QCOMPARE(monitor.pendingRows(), 1);
    pause->click();
    QTRY_COMPARE(model.row(model.rowCount() - 1).kind, TrafficRow::Command);

    // Only what was written.
    direction->setCurrentIndex(2);
    QCOMPARE(table->model()->rowCount(), 1);
    QCOMPARE(table->model()->index(0, TrafficModel::Meaning).data().toString(),
             QString::fromLatin1(commandName(NibpCommand::QueryStatus)));
    // Named as the console's buttons name them, shown rows at once.
    monitor.setCommandNames([](NibpCommand command) {
        return command == NibpCommand::QueryStatus ? QStringLiteral("查询系统状态") : QStringLiteral("?");
    });
    QCOMPARE(table->model()->index(0, TrafficModel::Meaning).data().toString(), QStringLiteral("查询系统状态"));
    direction->setCurrentIndex(1);
    QCOMPARE(table->model()->rowCount(), TrafficModel::defaultMaxRows - 1);
    direction->setCurrentIndex(0);

    // Copy: the selected rows as shown, tab-separated, in order.
    table->selectRow(model.rowCount() - 1);
    table->selectionModel()->select(table->model()->index(model.rowCount() - 2, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    monitor.copySelectedRows();
    const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].contains(QStringLiteral("\t接收\t01 30 39 39 0f 0d\t.099..\t袖带压 99 mmHg")), qPrintable(lines[0]));
    QVERIFY2(lines[1].contains(QStringLiteral("\t发送\t88 06 00 00 00 06 99\t.......\t查询系统状态")), qPrintable(lines[1]));
    // The time column: seconds since the session started, at most as many as
    // this test has taken since (a loaded machine may take seconds).
    const double elapsed = sinceStart.nsecsElapsed() / 1e9;
    bool isNumber = false;
    const double seconds = lines[1].section(QLatin1Char('\t'), 0, 0).toDouble(&isNumber);
    QVERIFY2(isNumber && seconds >= 0 && seconds <= elapsed,
             qPrintable(QStringLiteral("%1 (elapsed %2 s)").arg(lines[1]).arg(elapsed)));

    clear->click();
    QCOMPARE(model.rowCount(), 0);
}

namespace {

// A shown monitor whose session has started, and the rows it has been
// given: received cuff frames, frame i
// with the pressure i % 997, and written commands among them if asked.
struct LiveMonitor
{
    TrafficMonitor monitor;
    SessionRows session;
    QElapsedTimer clock;
    QTableView *table = nullptr;
    int sent = 0; // cuff frames

    explicit LiveMonitor(int height)
    {
        monitor.resize(800, height);
        monitor.show();
        table = child<QTableView>(monitor, "table");
        monitor.sessionStarted(QStringLiteral("/dev/pts/9"), QStringLiteral("9600 8N1"), QDateTime::currentDateTime());
        clock.start();
    }

    // Receives `frames` frames, with a command written after every
    // `commandEvery`-th (0: none), and waits until the monitor has put
    // them in its table; false when it does not.
    bool receive(int frames, int commandEvery = 0)
    {
        QByteArray bytes;
        for (int i = 0; i < frames; ++i, ++sent) {
            bytes += cuffFrame(quint16(sent % 997));
            if (commandEvery > 0 && sent % commandEvery == commandEvery - 1) {
                session.feed(monitor, clock.nsecsElapsed() / 1000, CaptureDirection::Rx, bytes);
                bytes.clear();
                session.feed(monitor, clock.nsecsElapsed() / 1000, CaptureDirection::Tx,
                             commandFrameBytes(NibpCommand::QueryStatus));
            }
        }
        if (!bytes.isEmpty())
            session.feed(monitor, clock.nsecsElapsed() / 1000, CaptureDirection::Rx, bytes);
        // The monitor takes each read at once and puts what it took in the
        // table at its next update.
        return monitor.pendingRows() > 0 && QTest::qWaitFor([&] { return monitor.pendingRows() == 0; }, 10000);
    }
};

} // namespace

// The table keeps the newest row in view through new rows and a resized
// window; once the operator scrolls up it stays where they read, and it
// follows again once they scroll back to the end.
void TestTrafficMeaning::monitorFollowsTheNewestRowUntilScrolledUp()
{
    LiveMonitor live(600);
    TrafficMonitor &monitor = live.monitor;
    QTableView *table = live.table;
    QVERIFY(QTest::qWaitForWindowExposed(&monitor) && table);
    QScrollBar *bar = table->verticalScrollBar();
    const auto newestShown = [&] {
        const int last = monitor.model().rowCount() - 1;
        const QModelIndex bottom = table->indexAt(QPoint(1, table->viewport()->height() - 2));
        return last >= 0 && bar->value() == bar->maximum()
            && (bottom.row() == last || (!bottom.isValid() && bar->maximum() == 0));
    };

    QVERIFY(live.receive(10)); // all of them fit
    QVERIFY(newestShown());
    QVERIFY(live.receive(200));
    QTRY_VERIFY(bar->maximum() > 0); // once the table has laid out the rows
    QTRY_VERIFY(newestShown());

    // A smaller window, then a larger one: the newest row stays in view.
    for (const int height : {250, 700}) {
        monitor.resize(800, height);
        QTRY_COMPARE(table->height() < 300, height < 300);
        QVERIFY(live.receive(30));
        QTRY_VERIFY2(newestShown(), qPrintable(QStringLiteral("window height %1").arg(height)));
    }

    // Scrolled up to read: new rows do not move the view.
    monitor.resize(800, 300);
    QTRY_VERIFY(newestShown());
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    const int reading = bar->value();
    QVERIFY(reading < bar->maximum());
    QVERIFY(live.receive(30));
    QTRY_VERIFY(bar->maximum() > reading + 30 - 1);
    QCOMPARE(bar->value(), reading);

    // Back at the end: following again.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QVERIFY(live.receive(30));
    QTRY_VERIFY(newestShown());
}

void TestTrafficMeaning::fullMonitorKeepsSelectionAndPlaceOnTheirFrames_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("commandEvery");
    QTest::newRow("received frames only") << 0 << 0;
    QTest::newRow("commands among them") << 0 << 3;
    QTest::newRow("commands among them, received shown") << 1 << 3;
}

// Once the table holds its bound of rows, each batch turns the ring: the
// selected rows, the current row and the row read at the top must stay on
// their frames, or "copy" copies other frames than the operator chose.
void TestTrafficMeaning::fullMonitorKeepsSelectionAndPlaceOnTheirFrames()
{
    QFETCH(int, direction);
    QFETCH(int, commandEvery);
    LiveMonitor live(400);
    QTableView *table = live.table;
    auto *directionBox = child<QComboBox>(live.monitor, "directionBox");
    QVERIFY(QTest::qWaitForWindowExposed(&live.monitor) && table && directionBox);

    const int bound = TrafficModel::defaultMaxRows;
    QVERIFY(live.receive(bound + 10, commandEvery));
    QCOMPARE(live.monitor.model().rowCount(), bound);
    directionBox->setCurrentIndex(direction);
    const QAbstractItemModel *shown = table->model();
    const int rows = shown->rowCount();
    QVERIFY(rows > bound / 2);

    // A row as shown, every column: time, direction, bytes, meaning.
    const auto text = [&](int row) {
        QStringList cells;
        for (int column = 0; column < TrafficModel::ColumnCount; ++column)
            cells << shown->index(row, column).data().toString();
        return cells.join(QLatin1Char('|'));
    };
    const int chosenRow = rows * 3 / 4;
    table->selectRow(chosenRow);
    table->selectionModel()->select(shown->index(chosenRow + 1, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QStringList chosen{text(chosenRow), text(chosenRow + 1), text(chosenRow + 2)};
    const int readRow = rows / 4;
    table->scrollTo(shown->index(readRow, 0), QAbstractItemView::PositionAtTop);
    QCOMPARE(table->indexAt(QPoint(0, 0)).row(), readRow);
    const QString read = text(readRow);

    QVERIFY(live.receive(100, commandEvery));
    QModelIndexList selected = table->selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end());
    QCOMPARE(selected.size(), 2);
    QVERIFY(selected[0].row() < chosenRow); // moved up with its frame
    QCOMPARE(selected[1].row(), selected[0].row() + 1);
    QCOMPARE(QStringList({text(selected[0].row()), text(selected[1].row())}), chosen.mid(0, 2));
    QCOMPARE(table->currentIndex().row(), selected[0].row());
    const int topRow = table->indexAt(QPoint(0, 0)).row();
    QVERIFY(topRow < readRow);
    QCOMPARE(text(topRow), read);

    // Copy gives the chosen frames; Shift+Down goes on from the current row.
    live.monitor.copySelectedRows();
    const QString copied = QApplication::clipboard()->text();
    QVERIFY2(copied.contains(chosen[0].section(QLatin1Char('|'), 2, 2)), qPrintable(copied));
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(table, Qt::Key_Down, Qt::ShiftModifier);
    // Shift up again: the application keeps the modifiers of the last key
    // event, and a held Shift would extend the selections below.
    QTest::keyRelease(table, Qt::Key_Shift, Qt::NoModifier);
    QCOMPARE(QGuiApplication::keyboardModifiers(), Qt::NoModifier);
    selected = table->selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end());
    QStringList extended;
    for (const QModelIndex &index : selected)
        extended << text(index.row());
    QCOMPARE(extended, chosen);

    // A selected row whose frame left the table is no longer selected.
    table->selectRow(50);
    QVERIFY(live.receive(300, commandEvery));
    QVERIFY(table->selectionModel()->selectedRows().isEmpty());
}

// The monitor follows a real port from before it is shown: opened later,
// it shows each session from its start (the start command, the curve's
// restart), each after a row naming its port, line and start time, with
// times from that start and the time of day in the tooltip.
void TestTrafficMeaning::hiddenMonitorKeepsEachSessionFromItsStart()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    PortSession session;
    TrafficMonitor monitor;
    monitor.follow(&session);
    SerialSettings settings;
    settings.portName = pty.slavePath();

    QVERIFY(session.open(settings));
    const QDateTime firstStart = session.startTime();
    QVERIFY(session.send(NibpCommand::StartManualMeasurement));
    QCOMPARE(pty.readMasterAtLeast(int(commandFrameSize)).size(), int(commandFrameSize));
    QVERIFY(pty.writeMaster(restartFrame() + cuffFrame(120) + statusFrame("M1,E00,S121,094,081,P073,..")));
    QTRY_COMPARE(monitor.pendingRows(), 5);
    session.close();

    QVERIFY(session.open(settings));
    const QDateTime secondStart = session.startTime();
    QVERIFY(pty.writeMaster(cuffFrame(80)));
    QTRY_COMPARE(monitor.pendingRows(), 7);
    // Hidden, the table is left alone.
    QCOMPARE(monitor.model().rowCount(), 0);

    monitor.show();
    const TrafficModel &model = monitor.model();
    QCOMPARE(model.rowCount(), 7);
    QCOMPARE(monitor.pendingRows(), 0);
    const auto separator = [&](const QDateTime &start) {
        return QStringLiteral("—— %1 · 9600 8N1 · %2 ——")
            .arg(pty.slavePath(), start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    };
    const auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
        return model.index(row, column).data(role).toString();
    };
    QCOMPARE(cell(0, TrafficModel::Time), separator(firstStart));
    QCOMPARE(cell(0, TrafficModel::Time, Qt::ToolTipRole), separator(firstStart));
    QCOMPARE(cell(1, TrafficModel::Meaning), QString::fromLatin1(commandName(NibpCommand::StartManualMeasurement)));
    QCOMPARE(cell(2, TrafficModel::Meaning), QStringLiteral("曲线重启"));
    QCOMPARE(cell(3, TrafficModel::Meaning), QStringLiteral("袖带压 120 mmHg"));
    QCOMPARE(cell(5, TrafficModel::Time), separator(secondStart));
    QCOMPARE(cell(6, TrafficModel::Meaning), QStringLiteral("袖带压 80 mmHg"));

    // A status frame's meaning whole in its tooltip, as the column cuts it.
    QCOMPARE(cell(4, TrafficModel::Meaning, Qt::ToolTipRole), cell(4, TrafficModel::Meaning));
    QVERIFY2(cell(4, TrafficModel::Meaning, Qt::ToolTipRole).endsWith(QStringLiteral("心率 73 bpm")),
             qPrintable(cell(4, TrafficModel::Meaning, Qt::ToolTipRole)));

    // Times from each session's start; the time of day in the tooltip.
    for (const int row : {1, 3, 6}) {
        const QDateTime start = row < 5 ? firstStart : secondStart;
        const TrafficRow &r = model.row(row);
        QVERIFY(r.micros >= 0 && r.micros < start.msecsTo(QDateTime::currentDateTime()) * 1000 + 1000);
        const QDateTime shown = QDateTime::fromString(cell(row, TrafficModel::Time, Qt::ToolTipRole),
                                                      QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        QVERIFY2(shown.isValid(), qPrintable(cell(row, TrafficModel::Time, Qt::ToolTipRole)));
        QCOMPARE(shown, start.addMSecs(r.micros / 1000));
    }
    QVERIFY(model.row(6).micros < secondStart.msecsTo(QDateTime::currentDateTime()) * 1000 + 1000);

    // Only received rows: the sessions' rows stay.
    auto *direction = child<QComboBox>(monitor, "directionBox");
    auto *table = child<QTableView>(monitor, "table");
    QVERIFY(direction && table);
    direction->setCurrentIndex(1);
    QCOMPARE(table->model()->rowCount(), 6);
    QCOMPARE(table->model()->index(4, TrafficModel::Time).data().toString(), separator(secondStart));
    // Each session's row spans the table, where it is shown.
    QCOMPARE(table->columnSpan(0, 0), int(TrafficModel::ColumnCount));
    QCOMPARE(table->columnSpan(4, 0), int(TrafficModel::ColumnCount));
    QCOMPARE(table->columnSpan(1, 0), 1);

    // Shown, new rows come with the next update.
    QVERIFY(pty.writeMaster(cuffFrame(70)));
    QTRY_COMPARE(model.rowCount(), 8);
}

// The monitor's received rows are the port session's own decoding: bytes
// of no frame once, as one skipped row; a frame whose bytes came in two
// reads, one row; the frames those the session decoded; what the decoder
// still held at the close, a skipped row of its own.
void TestTrafficMeaning::rowsAreTheSessionsOwnDecoding()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    PortSession session;
    TrafficMonitor monitor;
    monitor.follow(&session);
    std::vector<DecodedFrame> decoded;
    connect(&session, &PortSession::framesDecoded, this, [&](qint64, const std::vector<DecodedFrame> &frames) {
        decoded.insert(decoded.end(), frames.begin(), frames.end());
    });
    QByteArray received;
    connect(&session, &PortSession::bytesReceived, this,
            [&](qint64, const QByteArray &bytes) { received += bytes; });
    SerialSettings settings;
    settings.portName = pty.slavePath();
    QVERIFY(session.open(settings));

    // A terminator with no type byte in reach: no frame.
    const QByteArray garbage("garbage\x0f\x0d", 9);
    const QByteArray cuff = cuffFrame(123);
    const QByteArray status = statusFrame("M1,E00,S121,094,081,P073,..");
    QVERIFY(pty.writeMaster(garbage + cuff.left(3)));
    QTRY_COMPARE(received.size(), garbage.size() + 3);
    QVERIFY(pty.writeMaster(cuff.mid(3) + status));
    QTRY_COMPARE(decoded.size(), std::size_t(2));
    const QByteArray cutOff = cuff.left(4);
    QVERIFY(pty.writeMaster(cutOff));
    QTRY_COMPARE(received.size(), garbage.size() + cuff.size() + status.size() + cutOff.size());
    const quint64 skippedBeforeClose = session.decoder().skippedBytes();
    session.close();

    monitor.show();
    const TrafficModel &model = monitor.model();
    QTRY_COMPARE(model.rowCount(), 5);
    QCOMPARE(model.row(0).kind, TrafficRow::SessionStart);
    QStringList rows;
    QByteArray joined;
    std::vector<DecodedFrame> shown;
    for (int i = 1; i < model.rowCount(); ++i) {
        const TrafficRow &row = model.row(i);
        QCOMPARE(row.direction, CaptureDirection::Rx);
        rows << QStringLiteral("%1 %2").arg(row.kind == TrafficRow::Frame ? "frame" : "skipped", hex(row.bytes));
        joined += row.bytes;
        if (row.kind == TrafficRow::Frame)
            shown.push_back(row.frame);
    }
    QCOMPARE(rows, (QStringList{"skipped " + hex(garbage), "frame " + hex(cuff), "frame " + hex(status),
                                "skipped " + hex(cutOff)}));
    QCOMPARE(joined, received);
    QCOMPARE(quint64(garbage.size()), skippedBeforeClose);
    QCOMPARE(shown.size(), decoded.size());
    for (std::size_t i = 0; i < shown.size(); ++i)
        QCOMPARE(frameMeaning(shown[i]), frameMeaning(decoded[i]));
}

QTEST_MAIN(TestTrafficMeaning)
#include "tst_trafficmeaning.moc"
