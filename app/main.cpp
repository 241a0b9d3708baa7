#include "mainwindow.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

// Qt aborts with a long message when it finds no display; say it in one line.
bool displayAvailable(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char *argv[])
{
    if (!displayAvailable(argc, argv)) {
        std::fputs("nibp-console: no display found (DISPLAY is not set); "
                   "start it from a desktop session, or without one as: xvfb-run -a nibp-console\n",
                   stderr);
        return 1;
    }
    QApplication a(argc, argv);
    MainWindow w;
    w.setWindowTitle(QObject::tr("NIBP 测试控制台 — 使用说明与联系方式见项目 README.md"));
    w.show();
    return a.exec();
}
