// The console's languages: its texts as written (Chinese) by default, the
// English translation with --lang en or once chosen in 帮助 → 语言, which
// the settings remember.

#include "consolemenus.h"
#include "findchild.h"
#include "mainwindow.h"
#include "nibpclass.h"
#include "recordswindow.h"
#include "recordtexts.h"
#include "startup.h"
#include "trafficmonitor.h"
#include "sessionrecorder.h"
#include "sessionstatus.h"

#include <QtTest>
#include <QAbstractItemView>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>

namespace {

// Looks the button up by object name among all descendants. A missing button gives a placeholder
// such as "<no configCom>" instead of a null dereference, so the QCOMPARE that fails shows which
// name was absent.
QString buttonText(const QWidget &window, const char *name)
{
    auto *button = window.findChild<QPushButton *>(QLatin1String(name));
    return button ? button->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

// Collects the top-level menu titles. Each menu is an action of the widget that holds the file
// menu, and the action's text is the menu's title. The titles therefore exist only after
// installMenus() has built the menus.
QStringList menuTitles(MainWindow &w)
{
    QStringList titles;
    for (QAction *action : w.installMenus().fileMenu->parentWidget()->actions())
        titles << action->text();
    return titles;
}

// Returns the horizontal header text of every column, in column order. A model with no columns
// gives an empty list.
QStringList headers(const QAbstractItemModel &model)
{
    QStringList texts;
    for (int column = 0; column < model.columnCount(); ++column)
        texts << model.headerData(column, Qt::Horizontal).toString();
    return texts;
}

} // namespace

class TestLanguage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void languageArgument_data();
    void languageArgument();
    void chineseByDefault();
    void englishWindows();
    void formTextsFit_data();
    void formTextsFit();
    void choiceIsRemembered();
    void missingTranslationKeepsTheTexts();
    void consoleRefusesAnUnknownLanguage();
};

void TestLanguage::initTestCase()
{
    // Test mode moves QStandardPaths' writable locations to test-only folders, so what these tests
    // write stays out of the user's own.
    QStandardPaths::setTestModeEnabled(true);
    useSongDefaultFont();
}

// useLanguage() changes the language for the whole process, and the choice is saved in settings.
// Restoring zh and dropping the key after every test function stops a test that switched to
// English from leaving the next one reading English.
void TestLanguage::cleanup()
{
    QString error;
    QVERIFY(useLanguage(QStringLiteral("zh"), &error));
    // Without the key, savedLanguage() reads zh again, which chineseByDefault checks whatever ran
    // before it.
    QSettings().remove(QStringLiteral("language"));
}

// No option gives an empty language: no choice was made, which is not the same as zh. The rows
// cover both spellings, Qt's own options around the flag, a later flag overriding an earlier one,
// and the three errors. On every error the language stays empty.
void TestLanguage::languageArgument_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("error");
    QTest::newRow("none") << QStringList{} << "" << "";
    QTest::newRow("en") << QStringList{"--lang", "en"} << "en" << "";
    QTest::newRow("zh") << QStringList{"--lang", "zh"} << "zh" << "";
    QTest::newRow("with =") << QStringList{"--lang=en"} << "en" << "";
    QTest::newRow("among Qt's") << QStringList{"-platform", "offscreen", "--lang", "en"} << "en" << "";
    QTest::newRow("last wins") << QStringList{"--lang", "en", "--lang=zh"} << "zh" << "";
    QTest::newRow("unknown") << QStringList{"--lang", "fr"} << ""
                             << "--lang fr: unknown language; the console speaks en or zh";
    // "--lang=" parses as an empty, unknown language, hence the space before the colon. A bare
    // trailing "--lang" in the next row is a different error.
    QTest::newRow("empty") << QStringList{"--lang="} << ""
                           << "--lang : unknown language; the console speaks en or zh";
    QTest::newRow("no value") << QStringList{"--lang"} << "" << "--lang needs a language: en or zh";
}

void TestLanguage::languageArgument()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, language);
    QFETCH(QString, error);
    // The program name is prepended as argv's first element, so the rows list only the arguments
    // after it.
    const LanguageArgument found = ::languageArgument(QStringList{QStringLiteral("nibp-console")} + arguments);
    QCOMPARE(found.language, language);
    QCOMPARE(found.error, error);
}

// No translation: the texts as written, the form's own.
void TestLanguage::chineseByDefault()
{
    // With no saved key the language reads zh. The first of the two language actions, 中文, is the
    // checked one.
    QCOMPARE(ConsoleMenus::savedLanguage(), QStringLiteral("zh"));
    MainWindow w;
    QCOMPARE(buttonText(w, "configCom"), QStringLiteral("串口设置"));
    QCOMPARE(buttonText(w, "StartStopTest"), QStringLiteral("开启手动测量"));
    QCOMPARE(menuTitles(w), (QStringList{"文件", "串口", "测量", "工具", "帮助"}));
    const QList<QAction *> languages = w.installMenus().languages;
    QCOMPARE(languages.size(), 2);
    QVERIFY(languages[0]->isChecked());
    QCOMPARE(languages[0]->text(), QStringLiteral("中文"));
    RecordsWindow records;
    QCOMPARE(records.windowTitle(), QStringLiteral("测量记录"));
}

// With the English translation every window reads English; going back to
// Chinese gives the texts as written again.
void TestLanguage::englishWindows()
{
    QString error;
    // Every window here is constructed after the switch. The inner scope destroys them before
    // Chinese is restored, and the window built after the restore proves the English texts are
    // gone.
    QVERIFY2(useLanguage(QStringLiteral("en"), &error), qPrintable(error));
    {
        MainWindow w;
        QCOMPARE(buttonText(w, "configCom"), QStringLiteral("Port Setup"));
        QCOMPARE(buttonText(w, "openCom"), QStringLiteral("Open Port"));
        QCOMPARE(buttonText(w, "StartStopTest"), QStringLiteral("Start Manual"));
        QCOMPARE(buttonText(w, "StartStopTest_9"), QStringLiteral("Start Leak Test"));
        QCOMPARE(child<QGroupBox>(w, "groupBox_5")->title(), QStringLiteral("System State"));
        QCOMPARE(menuTitles(w), (QStringList{"File", "Port", "Measure", "Tools", "Help"}));
        QCOMPARE(w.installMenus().commandCaption(NibpCommand::QueryStatus), QStringLiteral("Query State"));
        QCOMPARE(w.status().connectionText(), QStringLiteral("Not connected"));

        RecordsWindow records;
        QCOMPARE(records.windowTitle(), QStringLiteral("Measurement Records"));
        QCOMPARE(buttonText(records, "refreshButton"), QStringLiteral("Refresh"));
        auto *table = records.findChild<QAbstractItemView *>(QStringLiteral("recordTable"));
        QVERIFY(table);
        QCOMPARE(headers(*table->model()).at(10), QStringLiteral("Outcome"));
        // The label of criterion 1 figures is the report's own sentence.
        QCOMPARE(RecordTexts::criterionOneScope(4), criterionOneScope(4));
        QCOMPARE(RecordTexts::verdict(AgreementFigures()), QStringLiteral("no data"));

        TrafficMonitor monitor;
        QCOMPARE(monitor.windowTitle(), QStringLiteral("Traffic Monitor"));
        QCOMPARE(headers(monitor.model()),
                 (QStringList{"Time (s)", "Dir.", "Hex", "ASCII", "Meaning"}));
    }
    // Switching back must remove the English translation: the window built next shows the form's
    // Chinese caption again.
    QVERIFY(useLanguage(QStringLiteral("zh"), &error));
    MainWindow again;
    QCOMPARE(buttonText(again, "configCom"), QStringLiteral("串口设置"));
}

void TestLanguage::formTextsFit_data()
{
    QTest::addColumn<QString>("language");
    // Each row runs the whole fit check under one language.
    QTest::newRow("zh") << "zh";
    QTest::newRow("en") << "en";
}

// The captions of the form's buttons and labels fit them whole, in either
// language, at the console's default font.
void TestLanguage::formTextsFit()
{
    QFETCH(QString, language);
    QString error;
    QVERIFY2(useLanguage(language, &error), qPrintable(error));
    MainWindow w;
    // Widths reflect the layout only once the window is shown, so the measuring waits until the
    // window is exposed.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QStringList cut;
    for (QPushButton *button : w.centralWidget()->findChildren<QPushButton *>()) {
        // The text and the frame's margins, as the style lays them out.
        const int needs = button->fontMetrics().horizontalAdvance(button->text()) + 8;
        // Example: a caption that advances 60 px needs 68, so it is reported as cut on a 66 px
        // button but passes on a 70 px one.
        if (needs > button->width())
            cut << QStringLiteral("%1 \"%2\" needs %3 px, has %4")
                       .arg(button->objectName(), button->text()).arg(needs).arg(button->width());
    }
    for (QLabel *label : w.centralWidget()->findChildren<QLabel *>()) {
        if (label->text() == QLatin1String("Value"))
            continue; // filled in later
        // Labels get no margin allowance: the text alone must fit the label's width.
        const int needs = label->fontMetrics().horizontalAdvance(label->text());
        if (needs > label->width())
            cut << QStringLiteral("%1 \"%2\" needs %3 px, has %4")
                       .arg(label->objectName(), label->text()).arg(needs).arg(label->width());
    }
    // The module's states, modes and errors, in the labels that show them.
    const auto fits = [&](const char *name, const QString &text) {
        auto *label = w.findChild<QLabel *>(QLatin1String(name));
        // The given text is measured in the label's font instead of being set on the label. This
        // lets every table entry be tried against one label without changing the screen.
        const int needs = label->fontMetrics().horizontalAdvance(text);
        if (needs > label->width())
            cut << QStringLiteral("%1 \"%2\" needs %3 px, has %4")
                       .arg(QLatin1String(name), text).arg(needs).arg(label->width());
    };
    // Codes 0 to 254 are tried; 255 is left out, because a quint8 counter can never exceed 255 to
    // end a "<= 255" loop. A null text marks a code the table has no entry for, and such codes are
    // not measured.
    for (quint8 code = 0; code < 255; ++code) {
        if (!NibpClass::systemModeText(code).isNull())
            fits("label_21", NibpClass::systemModeText(code));
        if (!NibpClass::measureModeText(code).isNull())
            fits("label_11", NibpClass::measureModeText(code));
        if (!NibpClass::errorCodeText(code).isNull())
            fits("label_10", NibpClass::errorCodeText(code));
    }
    // Every cut caption is gathered before this single check, so a failure lists all of them,
    // separated by semicolons, instead of only the first.
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
}

// 帮助 → 语言 keeps the choice for the next start; the windows change then.
void TestLanguage::choiceIsRemembered()
{
    {
        MainWindow w;
        ConsoleMenus &menus = w.installMenus();
        // Marks zh as the language in use, so triggering English is a real change from it.
        menus.showLanguageInUse(QStringLiteral("zh"));
        QAction *english = menus.languages.at(1);
        QCOMPARE(english->text(), QStringLiteral("English"));
        // Triggering saves en at once and announces it in the status bar. The open window keeps
        // its Chinese captions, because the switch waits for the next start.
        english->trigger();
        QVERIFY(english->isChecked());
        QCOMPARE(ConsoleMenus::savedLanguage(), QStringLiteral("en"));
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("界面语言将在控制台下次启动时切换为 English"));
        QCOMPARE(buttonText(w, "configCom"), QStringLiteral("串口设置")); // until then
    }
    // Read after the window is destroyed: the saved value outlives the window that wrote it.
    QCOMPARE(QSettings().value(QStringLiteral("language")).toString(), QStringLiteral("en"));
    // The next start: the saved choice, as the console makes it.
    QString error;
    QVERIFY(useLanguage(ConsoleMenus::savedLanguage(), &error));
    MainWindow next;
    QCOMPARE(buttonText(next, "configCom"), QStringLiteral("Port Setup"));
    QVERIFY(next.installMenus().languages.at(1)->isChecked());
    // Back to Chinese.
    next.installMenus().languages.at(0)->trigger();
    // The Chinese action saves zh the same way English saved en.
    QCOMPARE(ConsoleMenus::savedLanguage(), QStringLiteral("zh"));
}

// A translation that cannot be loaded says so and leaves the texts as
// written, also after English was in use.
void TestLanguage::missingTranslationKeepsTheTexts()
{
    QString error;
    QVERIFY(useLanguage(QStringLiteral("en"), &error));
    // The failed load reports the file it looked for in translationsFolder(), shown with native
    // separators.
    QVERIFY(!useLanguage(QStringLiteral("fr"), &error));
    QCOMPARE(error, QStringLiteral("no translation for \"fr\" (nibp-console_fr.qm in %1); the texts stay as written")
                        .arg(QDir::toNativeSeparators(translationsFolder())));
    // After the failed fr load, the English loaded just before no longer applies either: the
    // form's own text shows.
    MainWindow w;
    QCOMPARE(buttonText(w, "configCom"), QStringLiteral("串口设置"));
}

void TestLanguage::consoleRefusesAnUnknownLanguage()
{
    // Runs the real console binary from this test's folder. An unknown language makes it exit with
    // code 2 and print one line, prefixed with the program name, to standard error.
    QProcess console;
    console.start(QCoreApplication::applicationDirPath() + QStringLiteral("/nibp-console"),
                  {QStringLiteral("--lang"), QStringLiteral("fr")});
    QVERIFY(console.waitForFinished(10000));
    QCOMPARE(console.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(console.readAllStandardError()),
             QStringLiteral("nibp-console: --lang fr: unknown language; the console speaks en or zh\n"));
}

// Because the test includes QtWidgets, QTEST_MAIN creates a QApplication, which the windows built
// here need.
QTEST_MAIN(TestLanguage)
#include "tst_language.moc"
