// Every opening of the port starts a new session of the receive decoder:
// bytes left over from a closed, lost or abandoned line never combine with
// the next line's bytes into a reading the module never sent.

#include "consolewindow.h"
#include "modalboxes.h"
#include "nibpclass.h"
#include "ptypair.h"
#include "testframes.h"

#include <QtTest>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

namespace {

QList<int> cuffLines;

void captureCuffLines(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    static const QString prefix = QStringLiteral("CuffPress: ");
    if (type == QtDebugMsg && message.startsWith(prefix))
        cuffLines << message.mid(prefix.size()).toInt();
}

QByteArray bytes(const char *text)
{
    return QByteArray(text);
}

} // namespace

class TestPortSessions : public QObject
{
    Q_OBJECT

public:
    enum End { ClosedByButton, LineLost, SwitchedPort };
    Q_ENUM(End)

private slots:
    void initTestCase() { qInstallMessageHandler(captureCuffLines); }
    void init() { cuffLines.clear(); }
    void cutFrameDoesNotReachNextSession_data();
    void cutFrameDoesNotReachNextSession();
    void failedOpenLeavesNothingBehind();
};

void TestPortSessions::cutFrameDoesNotReachNextSession_data()
{
    QTest::addColumn<End>("end");
    QTest::addColumn<QByteArray>("cutFrame");  // last bytes of the first session
    QTest::addColumn<QByteArray>("nextBytes"); // first bytes of the second
    QTest::addColumn<int>("phantom");          // what joining both would read
    // The module sends 100, starts 29x; the next line starts with "9".
    QTest::newRow("close, reopen") << ClosedByButton << bytes("\x01" "29") << bytes("9\x0F\x0D") << 299;
    QTest::newRow("line lost, reopen") << LineLost << bytes("\x01" "29") << bytes("9\x0F\x0D") << 299;
    QTest::newRow("other port") << SwitchedPort << bytes("\x01" "77") << bytes("7\x0F\x0D") << 777;
    // A status frame cut after its pulse rate: with the next line's first
    // bytes it would show results (systolic 123) that were never measured.
    const QByteArray status = statusFrame("00000000123 088 07000072000");
    QTest::newRow("cut status frame, reopen")
        << ClosedByButton << status.left(25) << status.mid(25) << -1;
}

void TestPortSessions::cutFrameDoesNotReachNextSession()
{
    QFETCH(End, end);
    QFETCH(QByteArray, cutFrame);
    QFETCH(QByteArray, nextBytes);
    QFETCH(int, phantom);

    // The port is reached through a link, so that after a lost line the
    // same name can lead to a new line, as a replugged adapter does.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyNIBP"));
    auto first = std::make_unique<PtyPair>();
    PtyPair other;
    QVERIFY(first->isValid() && other.isValid());
    QVERIFY(QFile::link(first->slavePath(), link));

    auto window = windowWithPorts(link + QLatin1Char(':') + other.slavePath());
    MainWindow &w = *window;
    auto *open = child<QPushButton>(w, "openCom");
    open->click();
    QVERIFY(w.port().isOpen());

    QVERIFY(first->writeMaster(cuffFrame(100) + cutFrame));
    QTRY_COMPARE(w.decoder().length(), qsizetype(1 + cutFrame.size())); // the 0x0D stays first
    QCOMPARE(cuffLines, QList<int>{100});

    PtyPair *next = first.get();
    switch (end) {
    case ClosedByButton:
        open->click();
        break;
    case LineLost: {
        ModalBoxes boxes;
        first->closeMaster();
        first->closeSlave();
        QTRY_COMPARE(boxes.count(), 1);
        auto replugged = std::make_unique<PtyPair>();
        QVERIFY(replugged->isValid());
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(replugged->slavePath(), link));
        first = std::move(replugged);
        next = first.get();
        break;
    }
    case SwitchedPort: {
        open->click();
        QWidget *dialog = settingsDialog();
        QVERIFY(dialog);
        child<QComboBox>(*dialog, "serialPortInfoListBox")->setCurrentIndex(1);
        click(*dialog, "applyButton");
        next = &other;
        break;
    }
    }
    QVERIFY(!w.port().isOpen());
    QCOMPARE(w.decoder().length(), qsizetype(0));
    QCOMPARE(w.decoder().position(), qsizetype(0));

    if (open->text() != QStringLiteral("打开串口"))
        open->click(); // the caption after a lost line is not what this test is about
    if (!w.port().isOpen())
        open->click();
    QVERIFY(w.port().isOpen());
    // A port under /dev goes by its short name ("pts/3").
    const QString expectedPort = end == SwitchedPort ? other.slavePath() : link;
    QVERIFY2(expectedPort.endsWith(w.port().portName()), qPrintable(w.port().portName()));

    QVERIFY(next->writeMaster(nextBytes + cuffFrame(120)));
    QTRY_COMPARE(cuffLines.size(), 2);
    QCOMPARE(cuffLines, (QList<int>{100, 120}));
    QVERIFY(!cuffLines.contains(phantom));
    // No whole status frame arrived in either session: no result was invented.
    QCOMPARE(labelText(w, "label_1"), QStringLiteral("120"));
    QCOMPARE(w.record().systolic, quint16(0));
    QCOMPARE(w.record().pulseRate, quint8(0));
}

void TestPortSessions::failedOpenLeavesNothingBehind()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyNIBP"));
    PtyPair pty;
    QVERIFY(pty.isValid());
    QVERIFY(QFile::link(pty.slavePath(), link));
    auto window = windowWithPorts(link);
    MainWindow &w = *window;
    auto *open = child<QPushButton>(w, "openCom");
    open->click();
    QVERIFY(pty.writeMaster(bytes("\x01" "29")));
    QTRY_COMPARE(w.decoder().length(), qsizetype(3));
    open->click();

    // The port is gone for one attempt, then back.
    QVERIFY(QFile::remove(link));
    {
        ModalBoxes boxes;
        open->click();
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.titles.first(), QStringLiteral("Error"));
    }
    QVERIFY(!w.port().isOpen());
    QCOMPARE(w.decoder().length(), qsizetype(0));
    QVERIFY(QFile::link(pty.slavePath(), link));
    open->click();
    QVERIFY(w.port().isOpen());
    QVERIFY(pty.writeMaster(bytes("9\x0F\x0D") + cuffFrame(120)));
    QTRY_COMPARE(cuffLines.size(), 1);
    QCOMPARE(cuffLines, QList<int>{120});
}

QTEST_MAIN(TestPortSessions)
#include "tst_portsessions.moc"
