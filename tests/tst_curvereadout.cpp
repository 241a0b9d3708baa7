// The pressure readout label_1 paints its own background so that a new
// value does not repaint the group box behind it; the window must look the
// same as with a plain label, pixel for pixel.
#include "mainwindow.h"

#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QtTest>

namespace {

class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

QImage onScreen(QWidget &window)
{
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestCurveReadout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void newValueRepaintsLabelAlone();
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
    auto *label = window.findChild<QLabel *>(QStringLiteral("label_1"));
    auto *box = window.findChild<QGroupBox *>(QStringLiteral("groupBox_6"));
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
}

void TestCurveReadout::windowLooksAsWithPlainLabel()
{
    MainWindow window;
    MainWindow plain;
    auto *label = window.findChild<QLabel *>(QStringLiteral("label_1"));
    auto *plainLabel = plain.findChild<QLabel *>(QStringLiteral("label_1"));
    QObject *backdrop = plainLabel->findChild<QObject *>(QStringLiteral("readoutBackdrop"));
    QVERIFY(backdrop);
    delete backdrop;
    QVERIFY(!plainLabel->testAttribute(Qt::WA_OpaquePaintEvent));
    PaintCounter labelPaints, plainPaints;
    label->installEventFilter(&labelPaints);
    plainLabel->installEventFilter(&plainPaints);
    window.show();
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(QTest::qWaitForWindowExposed(&plain));

    QImage previous;
    // The form's own text first, then new values as a read sets them: the
    // first shows the label's first paint, the others its repaints.
    for (const QString &text : {QString(), QStringLiteral("0"), QStringLiteral("123"), QStringLiteral("88"),
                                QStringLiteral("300")}) {
        if (!text.isEmpty()) {
            const int before = labelPaints.paints;
            const int plainBefore = plainPaints.paints;
            label->setText(text);
            plainLabel->setText(text);
            QTRY_VERIFY(labelPaints.paints > before && plainPaints.paints > plainBefore);
        }
        QCoreApplication::processEvents();
        const QImage shown = onScreen(window);
        const QImage expected = onScreen(plain);
        QCOMPARE(shown.size(), expected.size());
        if (shown != expected) {
            shown.save(QDir::temp().filePath("tst_curvereadout-shown.png"));
            expected.save(QDir::temp().filePath("tst_curvereadout-expected.png"));
            QFAIL(qPrintable(QStringLiteral("the window with \"%1\" differs from one with a plain label "
                                            "(images saved in the temporary directory)")
                                 .arg(text)));
        }
        QVERIFY(shown != previous); // the new text is on screen
        previous = shown;
    }
}

QTEST_MAIN(TestCurveReadout)
#include "tst_curvereadout.moc"
