// Owner-only files and folders: made 0600 and 0700 whatever the umask,
// never through a link planted under their name.

#include "privatefiles.h"

#include <QtTest>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat, so a link reports its own mode rather than its target's; keeps only the permission
// bits (a 0644 file gives 0644) and returns -1 when nothing is at the path.
int modeOf(const QString &path)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// True only if the file opened and every byte was written; an existing file is truncated.
bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestPrivateFiles : public QObject
{
    Q_OBJECT

private slots:
    void privateFile_data();
    void privateFile();
    void privateFolder_data();
    void privateFolder();
};

// What is at the name before: nothing, a file of some mode, a link to a
// file outside, a folder.
void TestPrivateFiles::privateFile_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("created");  // createPrivateFile() succeeds
    QTest::addColumn<bool>("prepared"); // preparePrivateFile() succeeds
    // The 0277 rows expect 0600 even though that umask would strip owner write from a requested
    // 0600, so the mode must be set regardless of the umask.
    QTest::newRow("nothing, umask 0") << "nothing" << 0 << true << true;
    QTest::newRow("nothing, umask 0277") << "nothing" << 0277 << true << true;
    QTest::newRow("a file 0644") << "file" << 022 << false << true;
    QTest::newRow("a link to a file outside") << "link" << 022 << false << false;
    QTest::newRow("a dangling link") << "dangling" << 022 << false << false;
    QTest::newRow("a folder") << "folder" << 022 << false << false;
}

void TestPrivateFiles::privateFile()
{
    QFETCH(QString, before);
    QFETCH(int, mask);
    QFETCH(bool, created);
    QFETCH(bool, prepared);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    const QString outside = dir.filePath(QStringLiteral("outside.txt"));
    const QByteArray outsideText("someone else's\n");
    QVERIFY(write(outside, outsideText));
    QCOMPARE(::chmod(QFile::encodeName(outside).constData(), 0644), 0);
    if (before == QLatin1String("file")) {
        QVERIFY(write(path, "kept"));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    } else if (before == QLatin1String("link")) {
        QVERIFY(QFile::link(outside, path));
    } else if (before == QLatin1String("dangling")) {
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), path));
    } else if (before == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    }
    // Set only after the setup files exist, so their modes come from the explicit chmod calls, not
    // from this umask.
    const mode_t savedMask = ::umask(mode_t(mask));

    QString error;
    const int fd = createPrivateFile(path, &error);
    // Saved at once, because the checks that follow make library calls that may change errno.
    const int createError = errno;
    QCOMPARE(fd >= 0, created);
    if (fd >= 0) {
        QCOMPARE(modeOf(path), 0600);
        ::close(fd);
        // Removing the file brings the "nothing" rows back to an empty name before
        // preparePrivateFile runs.
        QVERIFY(QFile::remove(path));
    } else {
        // Every failing row, including the dangling link and the folder, expects EEXIST: creation
        // refuses any name that is already taken.
        QCOMPARE(createError, EEXIST);
        QVERIFY2(error.contains(path) && error.contains(QStringLiteral("同名文件已存在")), qPrintable(error));
    }

    error.clear();
    // Expected to pass only for nothing or a plain file; the 0644 file is then expected to end at
    // 0600, while links and folders are refused.
    QCOMPARE(preparePrivateFile(path, &error), prepared);
    ::umask(savedMask);
    if (prepared) {
        QCOMPARE(modeOf(path), 0600);
        QVERIFY(QFileInfo(path).isFile());
    } else {
        QVERIFY2(error.contains(path), qPrintable(error));
    }
    // What lies outside is never touched.
    QFile file(outside);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), outsideText);
    QCOMPARE(modeOf(outside), 0644);
    // Following the dangling link would have created "nowhere", so its absence shows that the link
    // was not written through.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("nowhere"))));
}

void TestPrivateFiles::privateFolder_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("existingMode"); // of "a" made beforehand; 0: none
    QTest::addColumn<QString>("cause");    // empty: made
    QTest::newRow("new, umask 0") << "a/b/c" << 0 << 0 << QString();
    QTest::newRow("new, umask 0277") << "a/b/c" << 0277 << 0 << QString();
    // A folder that already exists with mode 0755 is expected to come out 0700, not to be left as
    // it was.
    QTest::newRow("an open one made earlier") << "a" << 022 << 0755 << QString();
    QTest::newRow("below a plain file") << "plain/sessions" << 022 << 0 << QStringLiteral("不是文件夹");
}

void TestPrivateFiles::privateFolder()
{
    QFETCH(QString, relative);
    QFETCH(int, mask);
    QFETCH(int, existingMode);
    QFETCH(QString, cause);
    QTemporaryDir dir;
    // Made in every row but used only by "plain/sessions": a regular file cannot hold a folder
    // below it.
    QVERIFY(write(dir.filePath(QStringLiteral("plain")), QByteArray()));
    if (existingMode != 0) {
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("a"))));
        QCOMPARE(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("a"))).constData(), mode_t(existingMode)), 0);
    }
    const mode_t savedMask = ::umask(mode_t(mask));
    QString error;
    const bool made = ensurePrivateFolder(dir.filePath(relative), &error);
    ::umask(savedMask);
    QCOMPARE(made, cause.isEmpty());
    if (!made) {
        QVERIFY2(error.contains(cause), qPrintable(error));
        return;
    }
    // Every folder it made, and the one asked for, is the owner's alone.
    QString path = dir.path();
    // Checks each prefix in turn; "a/b/c" checks a, a/b and a/b/c, but not the temporary folder
    // itself.
    for (const QString &part : relative.split(QLatin1Char('/'))) {
        path += QLatin1Char('/') + part;
        QCOMPARE(modeOf(path), 0700);
    }
}

QTEST_GUILESS_MAIN(TestPrivateFiles)
#include "tst_privatefiles.moc"
