/*
 * Runs nibp-sim from the test program's own folder as a QProcess and reads the path lines it
 * prints on standard output.
 */
#include "simprocess.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

QString programPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/nibp-sim");
}

} // namespace

SimProcess::~SimProcess()
{
    // Only a process that is still running is killed, so after a completed stop() nothing more
    // happens.
    if (module && module->state() != QProcess::NotRunning) {
        module->kill();
        module->waitForFinished();
    }
}

bool SimProcess::available()
{
    return QFileInfo(programPath()).isExecutable();
}

QString SimProcess::start(const QStringList &arguments)
{
    module = std::make_unique<QProcess>();
    module->setProgram(programPath());
    module->setArguments(arguments);
    module->start();
    if (!module->waitForStarted())
        return QString();
    const QString path = readLine();
    // The second line is read only when --reference-port appears as a whole, separate argument.
    meter = arguments.contains(QStringLiteral("--reference-port")) ? readLine() : QString();
    return path;
}

QString SimProcess::readLine()
{
    // Each wait allows 10 s; an empty string comes back when no full line arrives in time.
    while (!module->canReadLine()) {
        if (!module->waitForReadyRead(10000))
            return QString();
    }
    return QString::fromLocal8Bit(module->readLine()).trimmed();
}

QString SimProcess::stop()
{
    // Requires an earlier start(), because module is created there.
    module->terminate();
    if (!module->waitForFinished(10000))
        return QStringLiteral("nibp-sim did not stop");
    return QString::fromUtf8(module->readAllStandardError());
}
