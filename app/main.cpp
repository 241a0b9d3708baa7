#include "mainwindow.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

// Qt aborts with a long message when its platform finds no display; the
// console says so in one line instead. Only the desktop platforms need one.
bool displayAvailable(int argc, char *argv[])
{
    QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            platform = argv[i + 1];
    }
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (platform.isEmpty())
        return x11 || wayland;
    if (platform.startsWith("xcb"))
        return x11;
    if (platform.startsWith("wayland"))
        return wayland;
    return true; // offscreen, vnc, eglfs ...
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
