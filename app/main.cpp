#include "appinfo.h"
#include "consolemenus.h"
#include "consolewindows.h"
#include "debuglinewriter.h"
#include "mainwindow.h"
#include "privatefiles.h"
#include "quitsignals.h"
#include "startup.h"

#include <QApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    ignoreFileSizeSignal();
    if (const auto exitCode = answerInfoOption(argc, argv))
        return *exitCode;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const LanguageArgument language = languageArgument(arguments);
    if (!language.error.isEmpty()) {
        std::fprintf(stderr, "nibp-console: %s\n", qUtf8Printable(language.error));
        return 2;
    }
    // Qt aborts with a long message when its platform finds no display; the
    // console says so in one line instead.
    if (displayMissing(arguments, QProcessEnvironment::systemEnvironment())) {
        std::fputs("nibp-console: no display found (DISPLAY is not set); "
                   "start it from a desktop session, or without one as: xvfb-run -a nibp-console\n",
                   stderr);
        return 1;
    }
    // The log lines (one or more per received read) go out from a thread of
    // their own: a reader of stderr that stops reading must not freeze the
    // window. Declared first, so it outlives the application.
    DebugLineWriter logWriter(STDERR_FILENO);
    DebugLineWriter::Installation logToWriter(logWriter);
    QApplication a(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("nibp"));
    QCoreApplication::setApplicationName(QStringLiteral("nibp-console")); // settings: ~/.config/nibp/
    useSongDefaultFont();
    // The language asked for at start, else the one chosen in 帮助 → 语言.
    const QString inUse = language.language.isEmpty() ? ConsoleMenus::savedLanguage() : language.language;
    QString languageError;
    if (!useLanguage(inUse, &languageError))
        std::fprintf(stderr, "nibp-console: %s\n", qUtf8Printable(languageError));
    QApplication::setWindowIcon(consoleIcon());
    MainWindow w;
    ConsoleWindows windows(&w);
    w.installMenus().showLanguageInUse(languageError.isEmpty() ? inUse : QStringLiteral("zh"));
    w.setWindowTitle(QObject::tr("NIBP 测试控制台 — 使用说明与联系方式见项目 README.md"));
    w.show();
    // A quit signal closes the window as the operator would, which ends
    // what the module runs and stores the measurement cut short.
    QuitSignals quitSignals([&w](int signal) {
        w.close();
        QCoreApplication::exit(QuitSignals::exitCode(signal));
    });
    if (openPortArgument(arguments))
        w.openPort();
    return a.exec();
}
