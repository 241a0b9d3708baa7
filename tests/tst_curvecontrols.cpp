// The operator's plot controls on the real window: fit, axis-only wheel
// zoom, clear, the context menu and the exports, checked against the
// plot's own data.
#include "curvecontrols.h"
#include "curveplot.h"
#include "consolemenus.h"
#include "consolewindow.h"
#include "mainwindow.h"
#include "portsession.h"
#include "modalboxes.h"
#include "ptypair.h"
#include "testframes.h"

#include <QtTest>
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <qcustomplot.h>

class TestCurveControls : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fitToCurrentPass_data();
    void fitToCurrentPass();
    void wheelZoomsChosenAxes_data();
    void wheelZoomsChosenAxes();
    void clearRemovesEveryPoint();
    void contextMenuOffersTheActions();
    void exportCsv();
    void exportPlot_data();
    void exportPlot();
    void exportFailureSaysWhyAndLeavesNothing();
    void fileMenuHasTheSameActions();

private:
    // Sends `pressures` as cuff frames and waits until the last is shown.
    void feed(const QList<int> &pressures);
    QCPRange keys() const { return plot->xAxis->range(); }
    QCPRange values() const { return plot->yAxis->range(); }

    std::unique_ptr<ConsoleOnPty> console;
    PtyPair *pty = nullptr;
    MainWindow *window = nullptr;
    QCustomPlot *plot = nullptr;
    QTemporaryDir dir;
};

void TestCurveControls::init()
{
    console = std::make_unique<ConsoleOnPty>();
    pty = &console->pty;
    window = console->w.get();
    plot = child<QCustomPlot>(*window, "DataPlot_1");
    QVERIFY(console->open());
}

void TestCurveControls::cleanup()
{
    console.reset();
}

void TestCurveControls::feed(const QList<int> &pressures)
{
    QByteArray bytes;
    for (int p : pressures)
        bytes += cuffFrame(p);
    const int before = window->curve().nextKey;
    QVERIFY(pty->writeMaster(bytes));
    QTRY_COMPARE(window->curve().nextKey, before + pressures.size());
}

void TestCurveControls::fitToCurrentPass_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("peak");
    QTest::addColumn<double>("keyUpper");
    QTest::addColumn<double>("valueUpper");
    QTest::newRow("short pass, low") << 50 << 170 << 200.0 << 300.0;
    QTest::newRow("long pass") << 321 << 250 << 320.0 << 300.0;
    QTest::newRow("pressure above 300") << 120 << 412 << 200.0 << 412.0;
}

// Double-click shows keys 0..last key and pressures 0..highest sample, never
// less than the plot's start view; a pan or zoom before does not matter.
void TestCurveControls::fitToCurrentPass()
{
    QFETCH(int, samples);
    QFETCH(int, peak);
    QFETCH(double, keyUpper);
    QFETCH(double, valueUpper);

    // An earlier pass, higher and longer, that the fit must ignore.
    QList<int> earlier;
    for (int i = 0; i < 400; ++i)
        earlier << 900;
    feed(earlier);
    QVERIFY(pty->writeMaster(restartFrame()));
    QList<int> pass;
    for (int i = 0; i < samples; ++i)
        pass << (i == samples / 2 ? peak : 100);
    QTRY_COMPARE(window->curve().nextKey, 0);
    feed(pass);

    plot->xAxis->setRange(40, 60);
    plot->yAxis->setRange(-5, 5);
    QTest::mouseDClick(plot, Qt::LeftButton, Qt::NoModifier, plot->rect().center());
    QCOMPARE(keys().lower, 0.0);
    QCOMPARE(keys().upper, keyUpper);
    QCOMPARE(values().lower, 0.0);
    QCOMPARE(values().upper, valueUpper);
    // The mirrored axes follow.
    QCOMPARE(plot->xAxis2->range(), keys());
    QCOMPARE(plot->yAxis2->range(), values());
    // The menu's entry does the same.
    plot->xAxis->setRange(40, 60);
    window->curveControls().fitAction()->trigger();
    QCOMPARE(keys().upper, keyUpper);
}

void TestCurveControls::wheelZoomsChosenAxes_data()
{
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("keysZoom");
    QTest::addColumn<bool>("valuesZoom");
    QTest::newRow("plain wheel: both") << int(Qt::NoModifier) << true << true;
    QTest::newRow("Ctrl: keys alone") << int(Qt::ControlModifier) << true << false;
    QTest::newRow("Shift: pressure alone") << int(Qt::ShiftModifier) << false << true;
}

void TestCurveControls::wheelZoomsChosenAxes()
{
    QFETCH(int, modifiers);
    QFETCH(bool, keysZoom);
    QFETCH(bool, valuesZoom);

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    plot->replot(); // lays out the axis rect the wheel is aimed at
    const QCPRange keysBefore = keys();
    const QCPRange valuesBefore = values();
    const QPointF at = plot->axisRect()->rect().center();
    QWheelEvent wheel(at, plot->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::KeyboardModifiers(modifiers), Qt::NoScrollPhase, false);
    QApplication::sendEvent(plot, &wheel);
    QCOMPARE(keys().size() < keysBefore.size(), keysZoom);
    QCOMPARE(values().size() < valuesBefore.size(), valuesZoom);
    if (!keysZoom)
        QCOMPARE(keys(), keysBefore);
    if (!valuesZoom)
        QCOMPARE(values(), valuesBefore);
}

// All points gone, from the plot and from the curve; the next sample is
// drawn at key 0 and the view stays where it was.
void TestCurveControls::clearRemovesEveryPoint()
{
    feed({10, 20, 30, 40});
    QCOMPARE(plot->graph(0)->dataCount(), 4);
    plot->xAxis->setRange(1, 3);
    window->curveControls().clearAction()->trigger();
    QCOMPARE(plot->graph(0)->dataCount(), 0);
    QCOMPARE(window->curve().nextKey, 0);
    QCOMPARE(keys(), QCPRange(1, 3));

    feed({55, 66});
    QCOMPARE(plot->graph(0)->dataCount(), 2);
    QCOMPARE(plot->graph(0)->data()->at(0)->key, 0.0);
    QCOMPARE(plot->graph(0)->data()->at(0)->value, 55.0);
    QCOMPARE(plot->graph(0)->data()->at(1)->key, 1.0);
}

void TestCurveControls::contextMenuOffersTheActions()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(plot->contextMenuPolicy(), Qt::CustomContextMenu);
    emit plot->customContextMenuRequested(plot->rect().center());
    QMenu *menu = nullptr;
    QTRY_VERIFY((menu = plot->findChild<QMenu *>()) && menu->isVisible());
    CurveControls &c = window->curveControls();
    QList<QAction *> entries;
    for (QAction *a : menu->actions()) {
        if (!a->isSeparator())
            entries << a;
    }
    QCOMPARE(entries, (QList<QAction *>{c.fitAction(), c.clearAction(), c.exportPngAction(),
                                         c.exportPdfAction(), c.exportCsvAction()}));
    QCOMPARE(c.clearAction()->text(), QStringLiteral("清除曲线"));
    for (QAction *a : entries)
        QCOMPARE(a->parent(), window); // owned by the window
    menu->close();
}

// The points in key order, header first; what the plot holds, point by
// point, each with the time its frame arrived (the session's clock), which
// a restart does not change. The path comes from the prompt, which the
// action asks.
void TestCurveControls::exportCsv()
{
    // When each cuff frame arrived, in the order they arrive.
    std::vector<qint64> arrivals;
    connect(&window->portSession(), &PortSession::framesDecoded, this,
            [&](qint64 micros, const std::vector<DecodedFrame> &frames) {
                for (const DecodedFrame &frame : frames)
                    if (frame.type == DecodedFrame::CuffPressure)
                        arrivals.push_back(micros);
            });
    feed({120, 130, 140});
    QVERIFY(pty->writeMaster(restartFrame()));
    QTRY_COMPARE(window->curve().nextKey, 0);
    feed({90, 95}); // a second pass: key 0 holds two points, the newest first; it erased keys 1..200
    QCOMPARE(arrivals.size(), std::size_t(5));
    const auto seconds = [](qint64 micros) {
        return QStringLiteral("%1.%2").arg(micros / 1000000).arg(micros % 1000000, 6, 10, QLatin1Char('0'));
    };

    const QString path = dir.filePath(QStringLiteral("points")); // the suffix is added
    QString askedFilter;
    window->curveControls().setPathPrompt([&](const QString &, const QString &suggested, const QString &filter) {
        askedFilter = filter;
        return suggested.endsWith(QLatin1String(".csv")) ? path : QString();
    });
    window->curveControls().exportCsvAction()->trigger();
    QVERIFY(askedFilter.contains(QLatin1String("*.csv")));
    QFile file(path + QStringLiteral(".csv"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList points;
    for (const QString &line : lines)
        points << line.section(QLatin1Char(','), 0, 0) + QLatin1Char(',') + line.section(QLatin1Char(','), 2, 2);
    QStringList expected{QStringLiteral("key,pressure_mmHg")};
    for (const QCPGraphData &point : *plot->graph(0)->data())
        expected << QStringLiteral("%1,%2").arg(point.key).arg(point.value);
    QCOMPARE(points, expected);
    QCOMPARE(lines, (QStringList{"key,time_s,pressure_mmHg", "0," + seconds(arrivals[3]) + ",90",
                                 "0," + seconds(arrivals[0]) + ",120", "1," + seconds(arrivals[4]) + ",95"}));
    // Seconds since the session's start.
    QVERIFY(arrivals[4] <= window->portSession().elapsedMicros());

    // Cancelling the prompt writes nothing.
    window->curveControls().setPathPrompt([](const QString &, const QString &, const QString &) { return QString(); });
    QVERIFY(QFile::remove(path + QStringLiteral(".csv")));
    window->curveControls().exportCsvAction()->trigger();
    QVERIFY(!QFile::exists(path + QStringLiteral(".csv")));
}

void TestCurveControls::exportPlot_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("magic");
    QTest::newRow("PNG") << "png" << QByteArray("\x89PNG");
    QTest::newRow("PDF") << "pdf" << QByteArray("%PDF");
}

void TestCurveControls::exportPlot()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, magic);
    feed({120, 150, 170});
    const QString path = dir.filePath(QStringLiteral("plot.") + suffix);
    window->curveControls().setPathPrompt([&](const QString &, const QString &, const QString &) { return path; });
    CurveControls &c = window->curveControls();
    (suffix == QLatin1String("png") ? c.exportPngAction() : c.exportPdfAction())->trigger();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(magic.size()), magic);
    QVERIFY(file.size() > 1000);
    if (suffix == QLatin1String("png")) {
        const QImage image(path);
        QCOMPARE(image.size(), plot->size());
        // The curve is drawn in pure blue.
        int blue = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                blue += image.pixel(x, y) == qRgb(0, 0, 255) ? 1 : 0;
        QVERIFY(blue > 10);
    }
}

// A path that cannot be written: a box says which and why; no file.
void TestCurveControls::exportFailureSaysWhyAndLeavesNothing()
{
    feed({120});
    const QString path = dir.filePath(QStringLiteral("missing-folder/points.csv"));
    CurveControls &c = window->curveControls();
    QString error;
    QVERIFY(!c.savePointsCsv(path, &error));
    QVERIFY2(error.contains(path), qPrintable(error));
    QVERIFY(!c.savePlotPng(dir.filePath(QStringLiteral("missing-folder/plot.png")), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!c.savePlotPdf(dir.filePath(QStringLiteral("missing-folder/plot.pdf")), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("missing-folder"))));

    ModalBoxes boxes;
    c.setPathPrompt([&](const QString &, const QString &, const QString &) { return path; });
    c.exportCsvAction()->trigger();
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.titles.first(), QStringLiteral("导出失败"));
    QVERIFY(boxes.texts.first().contains(path));
}

void TestCurveControls::fileMenuHasTheSameActions()
{
    CurveControls &c = window->curveControls();
    const QList<QAction *> file = window->installMenus().fileMenu->actions();
    for (QAction *a : {c.exportPngAction(), c.exportPdfAction(), c.exportCsvAction()})
        QVERIFY2(file.contains(a), qPrintable(a->text()));
}

QTEST_MAIN(TestCurveControls)
#include "tst_curvecontrols.moc"
