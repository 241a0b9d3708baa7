/*
 * Keeps records that could not reach their store in a JSON file with one record per line, and
 * hands them back at a later start. spoolLine and recordFromSpoolLine turn one record into one
 * compact line and back. appendToSpool writes a batch of lines under an exclusive flock and syncs
 * them to disk. takeSpool locks the file, renames it to a name for this process and parses each
 * non-blank line. Both go through openLocked, so an append and a take on one path never overlap,
 * and after a take, later appends go to a new file.
 */
#include "recordspool.h"
#include "privatefiles.h"
#include "recordjson.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens `path` with `flags` and an exclusive lock, making sure the locked
// file is still the one at `path` (another program may have taken it in
// between). -1 when it does not exist (without O_CREAT) or cannot be opened.
int openLocked(const QByteArray &path, int flags)
{
    // Each retry happens only when the name was renamed or replaced between the open and the lock,
    // as takeSpool does. After 20 such losses in a row the call gives up with -1.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The 0600 mode applies only when O_CREAT makes the file. O_CLOEXEC keeps the descriptor
        // out of child processes.
        const int fd = ::open(path.constData(), flags | O_CLOEXEC, 0600);
        if (fd < 0)
            return -1;
        // Blocks until any other holder of the lock on this file lets go of it.
        if (::flock(fd, LOCK_EX) != 0) {
            ::close(fd);
            return -1;
        }
        struct stat opened, named;
        // The same device and inode means the name still leads to the locked file. If stat fails
        // because the name is gone, or the name now leads elsewhere, the lock is on a file that no
        // longer has that name, and the loop opens again.
        if (::fstat(fd, &opened) == 0 && ::stat(path.constData(), &named) == 0 && opened.st_dev == named.st_dev
            && opened.st_ino == named.st_ino)
            return fd;
        ::close(fd); // taken meanwhile: open the new one
    }
    return -1;
}

} // namespace

QByteArray spoolLine(const MeasurementRecord &record)
{
    QJsonArray samples;
    // Each sample becomes a two-element array, seconds then pressure, and recordFromSpoolLine
    // reads it back by position.
    for (const CuffSample &sample : record.samples)
        samples.append(QJsonArray{sample.seconds, sample.pressure});
    // Starts from the shared JSON fields and adds the ones a spool line also needs, so that a
    // record read back is complete.
    QJsonObject object = recordJsonFields(record);
    object.insert("mode", record.measureMode);
    object.insert("subject", record.subject);
    object.insert("alarms", record.alarms);
    object.insert("samples", samples);
    // Without a reference both keys are left out, and recordFromSpoolLine tests only
    // reference_systolic to bring it back.
    if (record.reference) {
        object.insert("reference_systolic", record.reference->systolic);
        object.insert("reference_diastolic", record.reference->diastolic);
    }
    // Compact JSON escapes newlines inside strings, so the appended '\n' is the only line break
    // and takeSpool can split on it.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<MeasurementRecord> recordFromSpoolLine(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    MeasurementRecord r;
    // A missing or unparsable start, end or outcome rejects the whole line. Every other missing
    // field reads as 0, false or empty.
    r.start = QDateTime::fromString(o.value("start").toString(), Qt::ISODateWithMs).toUTC();
    r.end = QDateTime::fromString(o.value("end").toString(), Qt::ISODateWithMs).toUTC();
    const auto outcome = outcomeFromName(o.value("outcome").toString());
    if (!r.start.isValid() || !r.end.isValid() || !outcome)
        return std::nullopt;
    r.outcome = *outcome;
    r.port = o.value("port").toString();
    r.moduleId = o.value("module_id").toString();
    r.measureMode = o.value("mode").toInt();
    r.systolic = o.value("systolic").toInt();
    r.meanPressure = o.value("mean").toInt();
    r.diastolic = o.value("diastolic").toInt();
    r.pulseRate = o.value("pulse").toInt();
    r.errorCode = o.value("error_code").toInt();
    r.isVirtual = o.value("virtual").toBool();
    r.subject = o.value("subject").toString();
    r.alarms = o.value("alarms").toString();
    // The diastolic value is read only when the systolic key is present; on its own it is ignored.
    if (o.contains("reference_systolic"))
        r.reference = ReferencePressure{o.value("reference_systolic").toInt(), o.value("reference_diastolic").toInt()};
    for (const QJsonValue &sample : o.value("samples").toArray()) {
        const QJsonArray pair = sample.toArray();
        // A sample that is not an array, or is too short, gives 0 for each missing value:
        // QJsonArray::at returns Undefined out of range. The sample is not skipped.
        r.samples.push_back({pair.at(0).toDouble(), pair.at(1).toInt()});
    }
    return r;
}

bool appendToSpool(const QString &path, const std::vector<MeasurementRecord> &records, QString *error)
{
    // With nothing to write, no folder or file is made.
    if (records.empty())
        return true;
    const QString folder = QFileInfo(path).absolutePath();
    // A missing folder is made by ensurePrivateFolder; an existing one is used as it is.
    if (!QFileInfo(folder).isDir() && !ensurePrivateFolder(folder)) {
        *error = QStringLiteral("cannot create the folder of %1").arg(path);
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    // O_APPEND puts each write at the current end, even if the file grew after it was opened. The
    // fchmod after this also narrows a spool that already existed with a wider mode.
    const int fd = openLocked(name, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ::fchmod(fd, 0600);
    QByteArray text;
    for (const MeasurementRecord &record : records)
        text += spoolLine(record);
    const char *data = text.constData();
    qint64 left = text.size();
    bool ok = true;
    // write may take only part of the buffer. The loop goes on from where it stopped, tries again
    // on EINTR, and treats a return of 0 or any other error as failure.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            ok = false;
            break;
        }
        data += written;
        left -= written;
    }
    // fsync runs only when every byte went out, so true means the lines reached the disk.
    ok = ok && ::fsync(fd) == 0;
    // errno here is the one left by the failing write or fsync.
    if (!ok)
        *error = QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    // The close above also released the flock.
    return ok;
}

TakenSpool takeSpool(const QString &path)
{
    TakenSpool taken;
    const QByteArray name = QFile::encodeName(path);
    // Opened without O_CREAT, so a missing spool returns an empty TakenSpool whose file is empty.
    const int fd = openLocked(name, O_RDONLY);
    if (fd < 0)
        return taken;
    // The process id makes the name unique among programs that run at the same time. For example,
    // /data/x.spool taken by pid 4242 becomes /data/x.spool.taken-4242.
    const QString mine = QStringLiteral("%1.taken-%2").arg(path).arg(QCoreApplication::applicationPid());
    // The rename happens while the lock is still held. Appenders waiting on the lock then see in
    // openLocked that the name has changed, and they open a new file. A failed rename leaves the
    // spool in place and returns nothing taken.
    if (::rename(name.constData(), QFile::encodeName(mine).constData()) != 0) {
        ::close(fd);
        return taken;
    }
    taken.file = mine;
    QFile file;
    // The descriptor stays owned here, so the lock lasts until the close below. If QFile cannot
    // use the descriptor, file is still set but no records are read.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray &line : lines) {
            // Blank lines, such as the empty piece after the last newline, are skipped and not
            // counted as unreadable.
            if (line.trimmed().isEmpty())
                continue;
            if (auto record = recordFromSpoolLine(line))
                taken.records.push_back(std::move(*record));
            else
                ++taken.unreadable;
        }
    }
    ::close(fd);
    return taken;
}
