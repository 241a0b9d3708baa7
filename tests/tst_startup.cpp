// What the console does before its window: the display check, the
// mapping of the form's "宋体" to a Song face and the default font, the
// options, the quit signals.
#include "mainwindow.h"
#include "quitsignals.h"
#include "startup.h"

#include <csignal>

#include <QtTest>
#include <QFontDatabase>
#include <QFontInfo>
#include <QApplication>
#include <QLabel>

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void displayCheck_data();
    void displayCheck();
    void songTypefaceMapped();
    void songIsTheDefaultFont();
    void formTextsReadWhole_data();
    void formTextsReadWhole();
    void captionColonsClear_data();
    void captionColonsClear();
    void openOption_data();
    void openOption();
    void quitSignals_data();
    void quitSignals();

private:
    QLabel *label(const char *name) const
    {
        return window ? window->findChild<QLabel *>(QLatin1String(name)) : nullptr;
    }
    std::unique_ptr<MainWindow> window;
};

void TestStartup::initTestCase()
{
    // As the console starts: the mapping and the default font, then the window.
    mapSongTypeface();
    useSongDefaultFont(); // maps again: a second mapping adds nothing
    window = std::make_unique<MainWindow>();
}

void TestStartup::displayCheck_data()
{
    QTest::addColumn<QStringList>("arguments"); // after the program name
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("missing");

    const QStringList none;
    QTest::newRow("plain, nothing set") << none << none << true;
    QTest::newRow("plain, empty DISPLAY") << none << QStringList{"DISPLAY="} << true;
    QTest::newRow("DISPLAY") << none << QStringList{"DISPLAY=:0"} << false;
    QTest::newRow("WAYLAND_DISPLAY") << none << QStringList{"WAYLAND_DISPLAY=wayland-0"} << false;
    QTest::newRow("QT_QPA_PLATFORM offscreen") << none << QStringList{"QT_QPA_PLATFORM=offscreen"} << false;
    QTest::newRow("QT_QPA_PLATFORM xcb") << none << QStringList{"QT_QPA_PLATFORM=xcb"} << false;
    QTest::newRow("empty QT_QPA_PLATFORM") << none << QStringList{"QT_QPA_PLATFORM="} << true;
    QTest::newRow("-display") << QStringList{"-display", ":1"} << none << false;
    QTest::newRow("--display") << QStringList{"--display", ":1"} << none << false;
    QTest::newRow("-platform xcb:display") << QStringList{"-platform", "xcb:display=:1"} << none << false;
    QTest::newRow("--platform offscreen") << QStringList{"--platform", "offscreen"} << none << false;
    QTest::newRow("-platform among others") << QStringList{"-style", "fusion", "-platform", "vnc"} << none << false;
    QTest::newRow("-platform without value") << QStringList{"-platform"} << none << true;
    QTest::newRow("-display without value") << QStringList{"-display"} << none << true;
    QTest::newRow("value that looks like an option") << QStringList{"-style", "-display"} << none << true;
    QTest::newRow("other arguments") << QStringList{"-style", "fusion"} << none << true;
    QTest::newRow("-displayx is no option") << QStringList{"-displayx", ":1"} << none << true;
}

void TestStartup::displayCheck()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(bool, missing);

    QProcessEnvironment env; // empty: nothing of the test's own environment
    for (const QString &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    QCOMPARE(displayMissing(QStringList{QStringLiteral("nibp-console")} + arguments, env), missing);
}

void TestStartup::songTypefaceMapped()
{
    const QString song = QStringLiteral("宋体");
    // Qt keeps the names in lower case.
    QStringList expected;
    for (const QString &family : songTypefaceSubstitutes())
        expected.append(family.toLower());
    QCOMPARE(QFont::substitutes(song), expected);

    QLabel *unit = label("label_17");
    QVERIFY(unit);
    QCOMPARE(unit->font().family(), song);
    // A real 宋体 wins; without it the form's labels get the Ming face.
    const QString shown = QFontInfo(unit->font()).family();
    if (QFontDatabase().hasFamily(song) || QFontDatabase().hasFamily(QStringLiteral("SimSun")))
        QVERIFY2(!shown.startsWith(QLatin1String("AR PL UMing")), qPrintable(shown));
    else
        QVERIFY2(shown.startsWith(QLatin1String("AR PL UMing")), qPrintable(shown));
}

// The forms' labels without a font of their own are sized for 宋体 9 pt,
// the system font of the platform they were laid out for; the console
// makes it the default, for every widget class.
void TestStartup::songIsTheDefaultFont()
{
    const QFont font = QApplication::font();
    QCOMPARE(font.family(), QStringLiteral("宋体"));
    QCOMPARE(font.pointSize(), 9);
    QCOMPARE(font, songDefaultFont());
    for (const char *widgetClass : {"QMenuBar", "QMenu", "QStatusBar", "QPushButton", "QLabel"})
        QCOMPARE(QApplication::font(widgetClass), font);
    QVERIFY(window);
    QLabel *unit = label("label_3"); // keeps the default font
    QVERIFY(unit);
    QCOMPARE(unit->font().family(), QStringLiteral("宋体"));
    QCOMPARE(unit->font().pointSize(), 9);
}

void TestStartup::formTextsReadWhole_data()
{
    QTest::addColumn<QString>("name");
    // The unit labels: the whole text inside the label.
    for (const char *name : {"label_3", "label_16", "label_17", "label_18", "label_19"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestStartup::formTextsReadWhole()
{
    QFETCH(QString, name);
    QVERIFY(window);
    auto *unit = window->findChild<QLabel *>(name);
    QVERIFY(unit);
    const int advance = QFontMetrics(unit->font()).horizontalAdvance(unit->text());
    QVERIFY2(advance <= unit->width(),
             qPrintable(QStringLiteral("\"%1\" needs %2 px, has %3").arg(unit->text()).arg(advance).arg(unit->width())));
}

void TestStartup::captionColonsClear_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("value");
    QTest::newRow("当前系统模式：") << "label_20" << "label_21";
    QTest::newRow("当前测量模式：") << "label_4" << "label_11";
}

// The value labels start inside these captions' last character: the colon's
// ink must end before the value begins.
void TestStartup::captionColonsClear()
{
    QFETCH(QString, caption);
    QFETCH(QString, value);
    QVERIFY(window);
    auto *c = window->findChild<QLabel *>(caption);
    auto *v = window->findChild<QLabel *>(value);
    QVERIFY(c && v);
    QVERIFY(c->text().endsWith(QChar(0xFF1A)));
    const QFontMetrics metrics(c->font());
    const int colonInkEnd = c->x() + metrics.horizontalAdvance(c->text().chopped(1))
                          + metrics.boundingRect(QChar(0xFF1A)).right();
    QVERIFY2(colonInkEnd < v->x(), qPrintable(QStringLiteral("colon ink ends at %1, value starts at %2")
                                                  .arg(colonInkEnd).arg(v->x())));
}

void TestStartup::openOption_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("open");
    QTest::newRow("none") << QStringList() << false;
    QTest::newRow("--open") << QStringList{"--open"} << true;
    QTest::newRow("among others") << QStringList{"--lang", "en", "--open"} << true;
    QTest::newRow("look-alikes") << QStringList{"--opened", "-open"} << false;
}

void TestStartup::openOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, open);
    QCOMPARE(openPortArgument(QStringList{QStringLiteral("nibp-console")} + arguments), open);
    QVERIFY(!openPortArgument({QStringLiteral("--open")})); // the program's own name
}

namespace {

// "default", "ignored" or "handled".
QString disposition(int signal)
{
    struct sigaction now = {};
    ::sigaction(signal, nullptr, &now);
    if (now.sa_handler == SIG_DFL)
        return QStringLiteral("default");
    return now.sa_handler == SIG_IGN ? QStringLiteral("ignored") : QStringLiteral("handled");
}

} // namespace

void TestStartup::quitSignals_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 129;
    QTest::newRow("SIGINT") << int(SIGINT) << 130;
}

// Each quit signal reaches the event loop once; after it, every quit signal
// has its default action again. One ignored from the start stays ignored.
void TestStartup::quitSignals()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QCOMPARE(QuitSignals::exitCode(signal), exitCode);

    for (int s : QuitSignals::handled)
        std::signal(s, SIG_DFL);
    const int ignored = signal == SIGHUP ? SIGINT : SIGHUP;
    std::signal(ignored, SIG_IGN);
    {
        std::vector<int> caught;
        QuitSignals quit([&caught](int s) { caught.push_back(s); });
        QVERIFY(quit.isActive());
        QCOMPARE(disposition(ignored), QStringLiteral("ignored"));
        QCOMPARE(disposition(signal), QStringLiteral("handled"));
        QCOMPARE(::raise(signal), 0);
        QTRY_COMPARE(caught, std::vector<int>{signal});
        for (int s : QuitSignals::handled)
            QCOMPARE(disposition(s), s == ignored ? QStringLiteral("ignored") : QStringLiteral("default"));
    }
    QCOMPARE(disposition(ignored), QStringLiteral("ignored"));
    std::signal(ignored, SIG_DFL);
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
