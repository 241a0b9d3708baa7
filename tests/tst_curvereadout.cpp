// The pressure readout label_1 paints its own background so that a new
// value does not repaint the group box behind it; the window must look the
// same as with a plain label, pixel for pixel.
#include "consolewindow.h"
#include "curveplot.h"
#include "mainwindow.h"
#include "paintcheck.h"

#include <QGroupBox>
#include <QLabel>
#include <QtTest>
#include <qcustomplot.h>

class TestCurveReadout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void newValueRepaintsLabelAlone();
    void sampleShownWithCurve();
    void windowLooksAsWithPlainLabel();
};

void TestCurveReadout::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestCurveReadout::newValueRepaintsLabelAlone()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *label = child<QLabel>(window, "label_1");
    auto *box = child<QGroupBox>(window, "groupBox_6");
    QVERIFY(label && box);
    PaintCounter labelPaints, boxPaints;
    label->installEventFilter(&labelPaints);
    box->installEventFilter(&boxPaints);
    QCoreApplication::processEvents();
    labelPaints.paints = boxPaints.paints = 0;

    for (int value : {120, 7, 300}) {
        const int before = labelPaints.paints;
        label->setNum(value);
        QTRY_VERIFY(labelPaints.paints > before);
    }
    QCOMPARE(boxPaints.paints, 0);
    // Nor is the box asked to lay its children out again.
    QCOMPARE(boxPaints.layoutRequests, 0);
    QCOMPARE(label->geometry(), QRect(460, 40, 61, 31));
}

// A sample's value is in the label's text at once; the label's repaint
// waits for the curve's, and comes with it.
void TestCurveReadout::sampleShownWithCurve()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *label = child<QLabel>(window, "label_1");
    auto *plot = child<QCustomPlot>(window, "DataPlot_1");
    QVERIFY(label && plot);
    auto *repainter = plot->findChild<CurveRepainter *>();
    QVERIFY(repainter);
    PaintCounter labelPaints, plotPaints;
    label->installEventFilter(&labelPaints);
    plot->installEventFilter(&plotPaints);
    QTRY_VERIFY(!repainter->repaintPending());

    CurvePoints points;
    CurveState state;
    for (int value : {42, 43, 250}) {
        const int labelBefore = labelPaints.paints;
        const int plotBefore = plotPaints.paints;
        state.pressure = value;
        appendCurveSample(label, &points, &state);
        QCOMPARE(label->text(), QString::number(value));
        QVERIFY(!label->updatesEnabled()); // its repaint is held ...
        QVERIFY(repainter->repaintPending());
        refreshCurvePlot(plot, &points);
        QTRY_VERIFY(!repainter->repaintPending());
        // ... and done with the curve's.
        QTRY_VERIFY(labelPaints.paints > labelBefore);
        QVERIFY(plotPaints.paints > plotBefore);
        QVERIFY(label->updatesEnabled());
    }
}

// The window with the readout shows new values as a read sets them, the
// plain one as setText() does; both must look the same throughout: at the
// form's own text, at a value the readout records, at one it draws from
// its record, and after the label's font changed.
void TestCurveReadout::windowLooksAsWithPlainLabel()
{
    MainWindow window;
    MainWindow plain;
    auto *label = child<QLabel>(window, "label_1");
    auto *plot = child<QCustomPlot>(window, "DataPlot_1");
    auto *plainLabel = child<QLabel>(plain, "label_1");
    QVERIFY(label && plot && plainLabel);
    auto *readout = label->findChild<CurveReadout *>();
    auto *plainReadout = plainLabel->findChild<CurveReadout *>();
    auto *repainter = plot->findChild<CurveRepainter *>();
    QVERIFY(readout && plainReadout && repainter);
    delete plainReadout;
    QVERIFY(!plainLabel->testAttribute(Qt::WA_OpaquePaintEvent));
    PaintCounter labelPaints, plainPaints;
    label->installEventFilter(&labelPaints);
    plainLabel->installEventFilter(&plainPaints);
    window.show();
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    // The status labels show the record after the windows' first periodic
    // refresh, the same in both from then on.
    QTRY_VERIFY(labelText(window, "label_12") == QLatin1String("0")
                && labelText(plain, "label_12") == QLatin1String("0"));

    CurvePoints points;
    CurveState state;
    QImage previous;
    const auto compareWindows = [&](const QString &what) {
        QCoreApplication::processEvents();
        const QImage shown = onScreen(window);
        const QImage expected = onScreen(plain);
        QCOMPARE(shown.size(), expected.size());
        if (shown != expected) {
            shown.save(QDir::temp().filePath("tst_curvereadout-shown.png"));
            expected.save(QDir::temp().filePath("tst_curvereadout-expected.png"));
            QFAIL(qPrintable(QStringLiteral("the window with %1 differs from one with a plain label "
                                            "(images saved in the temporary directory)")
                                 .arg(what)));
        }
        QVERIFY(shown != previous); // the new text is on screen
        previous = shown;
    };
    const auto showValue = [&](int value) {
        const int before = labelPaints.paints;
        const int plainBefore = plainPaints.paints;
        state.pressure = value;
        appendCurveSample(label, &points, &state);
        refreshCurvePlot(plot, &points);
        plainLabel->setNum(value);
        QTRY_VERIFY(!repainter->repaintPending());
        QTRY_VERIFY(labelPaints.paints > before && plainPaints.paints > plainBefore);
    };

    compareWindows(QStringLiteral("the form's text"));
    if (QTest::currentTestFailed())
        return;
    // A curve that changes looks different in the two windows: the plot
    // is left out of the comparison by showing no curve in either.
    plot->setVisible(false);
    child<QWidget>(plain, "DataPlot_1")->setVisible(false);
    // Each value drawn from the record, the same as the plain label.
    const auto showAndCompare = [&](std::initializer_list<int> values, const QString &how) {
        for (int value : values) {
            const int fromRecordBefore = readout->paintsFromRecord();
            showValue(value);
            QVERIFY(readout->paintsFromRecord() > fromRecordBefore);
            compareWindows(QStringLiteral("\"%1\"%2").arg(value).arg(how));
            if (QTest::currentTestFailed())
                return;
        }
    };
    const int recordedBefore = readout->textsRecorded();
    showAndCompare({0, 123, 88, 300, 65535, 123}, QString());
    if (QTest::currentTestFailed())
        return;
    // Painted whole, the labels draw from their records too.
    const int fromRecordBefore = readout->paintsFromRecord();
    for (MainWindow *w : {&window, &plain}) {
        for (const char *name : {"label_1", "label_3"})
            w->findChild<QWidget *>(QLatin1String(name))->repaint();
    }
    QVERIFY(readout->paintsFromRecord() >= fromRecordBefore + 2); // the readout and the unit beside it
    previous = QImage();
    compareWindows(QStringLiteral("\"123\", painted whole"));
    if (QTest::currentTestFailed())
        return;
    // Five values, "123" recorded once, and the text of the unit label
    // stacked over the readout's edge, which is repainted with it.
    QCOMPARE(readout->textsRecorded() - recordedBefore, 6);

    // A new font: what was recorded for the old one is not drawn again.
    QFont bigger = label->font();
    bigger.setPointSize(bigger.pointSize() + 4);
    label->setFont(bigger);
    plainLabel->setFont(bigger);
    showAndCompare({123, 7}, QStringLiteral(" in a bigger font"));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(readout->textsRecorded() - recordedBefore, 8);
}

QTEST_MAIN(TestCurveReadout)
#include "tst_curvereadout.moc"
