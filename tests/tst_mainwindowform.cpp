/*
 * Checks that MainWindow builds its form exactly: each named widget's class, parent, geometry,
 * font, explicit layout-direction flag and caption, plus per-class totals, window size, bars and
 * the colons in captions. A single MainWindow is created in initTestCase and deleted in
 * cleanupTestCase, and all test functions share it. Qt Test runs them in declaration order, so
 * resizeKeepsGeometry, which shows and resizes the window, comes last and puts the size back.
 * objectNameKept builds its own windows straight from Ui::MainWindow to see what setupUi does on
 * its own. The 42 rows of widgetTree_data match the totals in counts and the 42 children
 * snapshotted in resizeKeepsGeometry, so together the three tests pin the whole named set.
 */
#include "findchild.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QtTest>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>
#include <qcustomplot.h>

namespace {

// Font numbers as the form uses them: 0 none, 1..6 the six form fonts.
struct FontSpec
{
    // Point size the widget's font must report. Entry 0 holds zeros and is not read, because font
    // 0 means the widget inherits its parent's font.
    int pointSize;
    // widgetTree turns -1 into QFont::Normal. For example, font 2 expects 10 pt at QFont::Normal,
    // while font 1 expects 24 pt at weight 75.
    int weight; // -1: not set explicitly
};
// Indexed directly by the font column of widgetTree_data, so that column must stay within 0..6. A
// new font goes at the end of this array, and its rows use the new index.
const FontSpec formFonts[] = {{0, 0}, {24, 75}, {10, -1}, {10, 50}, {9, 50}, {12, -1}, {12, 75}};

} // namespace

class TestMainWindowForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void widgetTree_data();
    void widgetTree();
    void counts();
    void window();
    void bars();
    void fullWidthColons();
    void objectNameKept();
    void resizeKeepsGeometry();

private:
    // Owned here: created in initTestCase and freed in cleanupTestCase. State left by one test
    // function, such as being shown, carries into the next.
    MainWindow *w = nullptr;
};

void TestMainWindowForm::initTestCase()
{
    w = new MainWindow;
}

void TestMainWindowForm::cleanupTestCase()
{
    delete w;
}

// One row per named widget, tagged with its object name, which widgetTree reads back as the name
// to look up. The columns are: exact class name, the parent's object name, geometry in parent
// coordinates, index into formFonts (0 means inherited), whether layout direction was set on the
// widget itself, and the title or text.
void TestMainWindowForm::widgetTree_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("font");
    QTest::addColumn<bool>("ltr");
    QTest::addColumn<QString>("text");

    // Class and parent names are read as Latin-1 and the caption as UTF-8, so the Chinese captions
    // reach QString intact.
    auto row = [](const char *name, const char *cls, const char *parent, QRect geo, int font,
                  bool ltr, const char *text) {
        QTest::newRow(name) << QString::fromLatin1(cls) << QString::fromLatin1(parent) << geo
                            << font << ltr << QString::fromUtf8(text);
    };
    row("groupBox", "QGroupBox", "centralWidget", {20, 50, 221, 81}, 0, false, "串口连接");
    row("configCom", "QPushButton", "groupBox", {10, 30, 91, 41}, 0, false, "串口设置");
    row("openCom", "QPushButton", "groupBox", {110, 30, 91, 41}, 0, false, "打开串口");
    row("groupBox_2", "QGroupBox", "centralWidget", {20, 340, 221, 91}, 0, false, "压力校准");
    row("StartStopTest_7", "QPushButton", "groupBox_2", {10, 30, 91, 41}, 0, false, "启动压力校准");
    row("StartStopTest_8", "QPushButton", "groupBox_2", {110, 30, 91, 41}, 0, false, "结束压力校准");
    row("groupBox_3", "QGroupBox", "centralWidget", {20, 240, 221, 91}, 0, false, "测量模式选择");
    row("StartStopTest_4", "QPushButton", "groupBox_3", {10, 30, 91, 41}, 0, false, "成人模式");
    row("StartStopTest_5", "QPushButton", "groupBox_3", {110, 30, 91, 41}, 0, false, "儿童模式");
    row("label_2", "QLabel", "centralWidget", {260, 20, 591, 31}, 1, false, "NIBP-无创血压测量模块上位机测试软件");
    row("groupBox_5", "QGroupBox", "centralWidget", {840, 70, 221, 441}, 0, false, "系统状态");
    row("StartStopTest_6", "QPushButton", "groupBox_5", {20, 390, 91, 41}, 0, false, "查询系统状态");
    row("StartStopTest_3", "QPushButton", "groupBox_5", {120, 390, 91, 41}, 0, false, "系统复位");
    row("label_4", "QLabel", "groupBox_5", {10, 140, 111, 31}, 2, false, "当前测量模式：");
    row("label_5", "QLabel", "groupBox_5", {10, 30, 121, 31}, 3, false, "当前系统状态：");
    row("groupBox_8", "QGroupBox", "groupBox_5", {20, 180, 191, 201}, 4, false, "测量结果：");
    row("label_6", "QLabel", "groupBox_8", {10, 40, 71, 31}, 5, false, "收缩压：");
    row("label_7", "QLabel", "groupBox_8", {10, 80, 71, 31}, 5, false, "平均压：");
    row("label_8", "QLabel", "groupBox_8", {10, 120, 71, 31}, 5, false, "舒张压：");
    row("label_9", "QLabel", "groupBox_8", {10, 160, 71, 31}, 5, false, "心率：");
    row("label_12", "QLabel", "groupBox_8", {80, 40, 71, 31}, 6, true, "Value");
    row("label_13", "QLabel", "groupBox_8", {80, 80, 71, 31}, 6, true, "Value");
    row("label_14", "QLabel", "groupBox_8", {80, 120, 71, 31}, 6, true, "Value");
    row("label_15", "QLabel", "groupBox_8", {80, 160, 51, 31}, 6, true, "Value");
    row("label_16", "QLabel", "groupBox_8", {140, 160, 21, 31}, 2, true, "bpm");
    row("label_17", "QLabel", "groupBox_8", {140, 120, 31, 31}, 2, true, "mmHg");
    row("label_18", "QLabel", "groupBox_8", {140, 80, 31, 31}, 2, true, "mmHg");
    row("label_19", "QLabel", "groupBox_8", {140, 40, 31, 31}, 2, true, "mmHg");
    row("label_10", "QLabel", "groupBox_5", {20, 70, 161, 31}, 6, true, "Value");
    row("label_11", "QLabel", "groupBox_5", {100, 140, 91, 31}, 6, true, "Value");
    row("label_20", "QLabel", "groupBox_5", {10, 110, 121, 31}, 3, false, "当前系统模式：");
    row("label_21", "QLabel", "groupBox_5", {100, 110, 111, 31}, 6, true, "Value");
    row("groupBox_6", "QGroupBox", "centralWidget", {260, 70, 571, 441}, 0, false, "实时袖带压曲线：");
    // The plot's empty text is not compared, because the casts in widgetTree match only QGroupBox,
    // QPushButton and QLabel.
    row("DataPlot_1", "QCustomPlot", "groupBox_6", {20, 80, 531, 301}, 0, false, "");
    row("label_1", "QLabel", "groupBox_6", {460, 40, 61, 31}, 6, false, "Value");
    row("label_3", "QLabel", "groupBox_6", {520, 40, 31, 31}, 0, false, "mmHg");
    row("groupBox_7", "QGroupBox", "centralWidget", {20, 440, 221, 81}, 0, false, "漏气检测");
    row("StartStopTest_9", "QPushButton", "groupBox_7", {40, 30, 131, 41}, 0, false, "启动气路漏气检测");
    row("groupBox_4", "QGroupBox", "centralWidget", {20, 140, 221, 91}, 0, false, "开始测量");
    row("StartStopTest", "QPushButton", "groupBox_4", {10, 30, 91, 41}, 0, false, "开启手动测量");
    row("StartStopTest_2", "QPushButton", "groupBox_4", {110, 30, 91, 41}, 0, false, "结束手动测量");
    // The version label reads "V1.0.0" once the window is built.
    row("Vision", "QLabel", "centralWidget", {850, 30, 61, 31}, 0, false, "V1.0.0");
}

void TestMainWindowForm::widgetTree()
{
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    QFETCH(int, font);
    QFETCH(bool, ltr);
    QFETCH(QString, text);

    // findChildren searches recursively and exactly one match is required, so a duplicated object
    // name fails here.
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    const QList<QWidget *> found = w->findChildren<QWidget *>(name);
    QCOMPARE(found.size(), 1);
    QWidget *widget = found.first();
    // Compares the most-derived class name, so a subclass of QLabel or QPushButton would not pass
    // as the base class.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QVERIFY(widget->parentWidget());
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
    QCOMPARE(widget->geometry(), geometry);

    if (font == 0) {
        // Inherits the parent's font: nothing set explicitly.
        QCOMPARE(widget->font().resolve(), widget->parentWidget()->font().resolve());
    } else {
        const QFont f = widget->font();
        QCOMPARE(f.family(), QStringLiteral("宋体"));
        // The row's font number indexes formFonts. For example, label_2 uses 1 and must be 24 pt,
        // while the Value labels use 6 and must be 12 pt at weight 75.
        QCOMPARE(f.pointSize(), formFonts[font].pointSize);
        // A weight the form leaves unset is inherited, and normal everywhere.
        QCOMPARE(f.weight(), formFonts[font].weight < 0 ? int(QFont::Normal) : formFonts[font].weight);
    }
    // WA_SetLayoutDirection is set only when layoutDirection was set on the widget itself, as for
    // the Value and unit labels. The next check requires left-to-right for every row either way.
    QCOMPARE(widget->testAttribute(Qt::WA_SetLayoutDirection), ltr);
    QCOMPARE(widget->layoutDirection(), Qt::LeftToRight);

    if (auto *box = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(box->title(), text);
    else if (auto *button = qobject_cast<QPushButton *>(widget))
        QCOMPARE(button->text(), text);
    else if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), text);
}

// Counts named widgets whose most-derived class is cls across the whole window, bars included,
// skipping unnamed widgets and names starting with qt_.
void TestMainWindowForm::counts()
{
    auto count = [this](const char *cls) {
        int n = 0;
        for (QObject *o : w->findChildren<QWidget *>()) {
            if (!o->objectName().isEmpty() && !o->objectName().startsWith(QLatin1String("qt_"))
                && qstrcmp(o->metaObject()->className(), cls) == 0)
                ++n;
        }
        return n;
    };
    // 8 + 11 + 22 + 1 = 42, the number of rows in widgetTree_data, so a named widget added to the
    // form without a row fails here.
    QCOMPARE(count("QGroupBox"), 8);
    QCOMPARE(count("QPushButton"), 11);
    QCOMPARE(count("QLabel"), 22);
    QCOMPARE(count("QCustomPlot"), 1);
}

void TestMainWindowForm::window()
{
    QCOMPARE(w->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(w->size(), QSize(1102, 576));
    // A null size or 0×0 both mean no minimum was set. The maximum must be QWIDGETSIZE_MAX in both
    // directions, which resizeKeepsGeometry relies on when growing the window to 1400×800.
    QVERIFY(w->minimumSize().isNull() || w->minimumSize() == QSize(0, 0));
    QCOMPARE(w->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QCOMPARE(w->centralWidget()->objectName(), QStringLiteral("centralWidget"));
    QCOMPARE(w->centralWidget()->parent(), w);
}

void TestMainWindowForm::bars()
{
    QMenuBar *menu = child<QMenuBar>(*w, "menuBar");
    QCOMPARE(w->menuBar(), menu);
    QVERIFY(menu->actions().isEmpty());
    // Runs before resizeKeepsGeometry, while the window is still the 1102 wide that window()
    // checks, and the menu bar must span all of it.
    QCOMPARE(menu->geometry().width(), 1102);

    QToolBar *tools = child<QToolBar>(*w, "mainToolBar");
    QCOMPARE(w->toolBarArea(tools), Qt::TopToolBarArea);
    QVERIFY(tools->actions().isEmpty());

    QStatusBar *status = child<QStatusBar>(*w, "statusBar");
    QCOMPARE(w->statusBar(), status);
    QVERIFY(status->currentMessage().isEmpty());
}

void TestMainWindowForm::fullWidthColons()
{
    // Against the table, the labels are label_4, label_5, label_6 to label_9 and label_20, and the
    // group titles are groupBox_8 and groupBox_6.
    int captions = 0;
    for (QLabel *label : w->findChildren<QLabel *>()) {
        QVERIFY2(!label->text().contains(QLatin1Char(':')), qPrintable(label->objectName()));
        // 0xFF1A is the full-width colon. The check before it fails on any ASCII colon and names
        // the widget at fault.
        captions += label->text().endsWith(QChar(0xFF1A)) ? 1 : 0;
    }
    for (QGroupBox *box : w->findChildren<QGroupBox *>()) {
        QVERIFY2(!box->title().contains(QLatin1Char(':')), qPrintable(box->objectName()));
        captions += box->title().endsWith(QChar(0xFF1A)) ? 1 : 0;
    }
    // Seven captions on labels and two group titles end in the full-width colon.
    QCOMPARE(captions, 9);
}

// Uses two bare QMainWindows set up straight from Ui::MainWindow, bypassing MainWindow's
// constructor and leaving the shared window untouched.
void TestMainWindowForm::objectNameKept()
{
    QMainWindow named;
    named.setObjectName(QStringLiteral("Console"));
    Ui::MainWindow form;
    form.setupUi(&named);
    QCOMPARE(named.objectName(), QStringLiteral("Console"));
    QCOMPARE(named.windowTitle(), QStringLiteral("MainWindow"));
    // The bare form's version label reads Vision, while widgetTree expects V1.0.0 on the
    // MainWindow instance, so that text is replaced after setupUi runs.
    QCOMPARE(form.Vision->text(), QStringLiteral("Vision"));
    QCOMPARE(form.label_12->text(), QStringLiteral("Value"));

    // With no name set beforehand, setupUi names the window MainWindow.
    QMainWindow unnamed;
    Ui::MainWindow form2;
    form2.setupUi(&unnamed);
    QCOMPARE(unnamed.objectName(), QStringLiteral("MainWindow"));
}

void TestMainWindowForm::resizeKeepsGeometry()
{
    w->show();
    // Exposure is awaited so the resize goes through the window system. QTRY_COMPARE below then
    // polls until the new size has landed.
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QList<QPair<QWidget *, QRect>> before;
    // Records each named child of the central widget together with its geometry before the resize,
    // skipping names starting with qt_.
    for (QWidget *child : w->centralWidget()->findChildren<QWidget *>()) {
        if (!child->objectName().isEmpty() && !child->objectName().startsWith(QLatin1String("qt_")))
            before.append({child, child->geometry()});
    }
    // Matches the 42 rows of widgetTree_data, since every row's parent chain ends at
    // centralWidget.
    QCOMPARE(before.size(), 42);
    w->resize(1400, 800);
    QTRY_COMPARE(w->size(), QSize(1400, 800));
    // Unchanged geometry after growing the window means the widgets sit at fixed positions and do
    // not follow its size.
    for (const auto &entry : before)
        QCOMPARE(entry.first->geometry(), entry.second);
    // Restores the form's 1102×576. The window stays shown until cleanupTestCase deletes it.
    w->resize(1102, 576);
}

QTEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"
