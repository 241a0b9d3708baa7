// The port session on a real pseudo-terminal: what it announces when it
// opens, reads, writes and closes, and why it closed; the serial line's
// name tables and its short description.

#include "portmessages.h"
#include "portsession.h"
#include "ptypair.h"
#include "serialline.h"
#include "testframes.h"

#include <QSignalSpy>
#include <QtTest>

class TestPortSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void opensReadsAndWrites();
    void closeSaysWhy_data();
    void closeSaysWhy();
    void failedOpeningSaysWhy();
    void closingDropsAHalfFrame();
    void cutsTheStreamIntoPiecesOnce();
    void lineDescription_data();
    void lineDescription();
    void namesAndTextsRoundTrip();
};

namespace {

// Settings with only the port path changed; every other field keeps the SerialSettings default.
SerialSettings settingsFor(const QString &path)
{
    SerialSettings settings;
    settings.portName = path;
    return settings;
}

} // namespace

void TestPortSession::initTestCase()
{
    // QSignalSpy can only record arguments whose types are registered metatypes, and these three
    // travel in the session's signals.
    qRegisterMetaType<CloseReason>();
    qRegisterMetaType<std::vector<DecodedFrame>>();
    qRegisterMetaType<std::vector<StreamPiece>>();
}

void TestPortSession::opensReadsAndWrites()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    PortSession session;
    // Spies record what the session announces; frames are gathered through a lambda instead, since
    // each signal carries a whole batch.
    QSignalSpy opened(&session, &PortSession::opened);
    QSignalSpy received(&session, &PortSession::bytesReceived);
    QSignalSpy sent(&session, &PortSession::bytesSent);
    QSignalSpy commands(&session, &PortSession::commandSent);
    std::vector<DecodedFrame> frames;
    connect(&session, &PortSession::framesDecoded, this,
            [&](qint64, const std::vector<DecodedFrame> &batch) { frames.insert(frames.end(), batch.begin(), batch.end()); });

    QVERIFY(session.open(settingsFor(pty.slavePath())));
    QCOMPARE(opened.count(), 1);
    // Once open() succeeds, the session reports the path it opened and a valid start time.
    QCOMPARE(session.devicePath(), pty.slavePath());
    QVERIFY(session.startTime().isValid());

    // send() writes one seven-byte frame; the master must receive exactly commandFrameBytes(), and
    // bytesSent and commandSent each fire once, with the bytes or the command as their second
    // argument.
    QVERIFY(session.send(NibpCommand::QueryStatus));
    QCOMPARE(pty.readMasterAtLeast(7), commandFrameBytes(NibpCommand::QueryStatus));
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.first().at(1).toByteArray(), commandFrameBytes(NibpCommand::QueryStatus));
    QCOMPARE(commands.count(), 1);
    QCOMPARE(commands.first().at(1).value<NibpCommand>(), NibpCommand::QueryStatus);

    // A frame split over two writes is decoded once, whole.
    const QByteArray cuff = cuffFrame(123);
    // The first two bytes are written alone and the test waits for their read, so the frame really
    // arrives in two reads.
    QVERIFY(pty.writeMaster(cuff.left(2)));
    QTRY_COMPARE(received.count(), 1);
    QVERIFY(pty.writeMaster(cuff.mid(2) + restartFrame()));
    // The completed cuff frame and the restart frame both decode, in that order, and the split
    // adds nothing extra.
    QTRY_COMPARE(frames.size(), std::size_t(2));
    QCOMPARE(frames[0].type, DecodedFrame::CuffPressure);
    QCOMPARE(frames[0].cuffPressure, quint16(123));
    QCOMPARE(frames[1].type, DecodedFrame::CurveRestart);
    QByteArray all;
    qint64 lastMicros = -1;
    // Argument 0 of each bytesReceived is a time in microseconds and argument 1 the bytes; joined
    // in order, the bytes must give back exactly what was written.
    for (const QList<QVariant> &chunk : received) {
        QVERIFY(chunk.at(0).toLongLong() >= lastMicros); // times never run back
        lastMicros = chunk.at(0).toLongLong();
        all += chunk.at(1).toByteArray();
    }
    QCOMPARE(all, cuff + restartFrame());
}

void TestPortSession::closeSaysWhy_data()
{
    QTest::addColumn<bool>("peerHangsUp");
    QTest::addColumn<int>("reason");
    QTest::newRow("closed by the operator") << false << int(CloseReason::Operator);
    QTest::newRow("the other end went away") << true << int(CloseReason::LineLost);
}

void TestPortSession::closeSaysWhy()
{
    QFETCH(bool, peerHangsUp);
    QFETCH(int, reason);
    PtyPair pty;
    // The pair's own slave handle is closed first, so closing the master hangs up the line the
    // session holds.
    pty.closeSlave();
    PortSession session;
    QSignalSpy closed(&session, &PortSession::closed);
    QVERIFY(session.open(settingsFor(pty.slavePath())));
    // Either the peer closes the master or the operator closes the session; the closed signal's
    // first argument must say which.
    if (peerHangsUp)
        pty.closeMaster();
    else
        session.close(CloseReason::Operator);
    QTRY_COMPARE(closed.count(), 1);
    QVERIFY(!session.isOpen());
    QCOMPARE(int(closed.first().at(0).value<CloseReason>()), reason);
    if (peerHangsUp) {
        // A lost line comes with a message naming the device, and errorString() keeps that same
        // text; an operator close carries an empty one.
        QVERIFY2(closed.first().at(1).toString().contains(pty.slavePath()),
                 qPrintable(closed.first().at(1).toString()));
        QCOMPARE(session.errorString(), closed.first().at(1).toString());
    } else {
        QVERIFY(closed.first().at(1).toString().isEmpty());
    }
    // A second close finds nothing to end.
    session.close(CloseReason::Operator);
    QCOMPARE(closed.count(), 1);
}

void TestPortSession::failedOpeningSaysWhy()
{
    PortSession session;
    QSignalSpy opened(&session, &PortSession::opened);
    QSignalSpy closed(&session, &PortSession::closed);
    // The path does not exist, so open() fails: there is no opened signal, but one closed signal
    // with OpenFailed, and the error names the path.
    QVERIFY(!session.open(settingsFor(QStringLiteral("/dev/nibp-no-such-port"))));
    QCOMPARE(opened.count(), 0);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closed.first().at(0).value<CloseReason>(), CloseReason::OpenFailed);
    QVERIFY2(session.errorString().contains(QStringLiteral("/dev/nibp-no-such-port")), qPrintable(session.errorString()));
    // A session whose open failed refuses to send.
    QVERIFY(!session.send(NibpCommand::QueryStatus));
}

void TestPortSession::closingDropsAHalfFrame()
{
    PtyPair pty;
    PortSession session;
    std::vector<DecodedFrame> frames;
    connect(&session, &PortSession::framesDecoded, this,
            [&](qint64, const std::vector<DecodedFrame> &batch) { frames.insert(frames.end(), batch.begin(), batch.end()); });
    QVERIFY(session.open(settingsFor(pty.slavePath())));
    // Four bytes of a cuff frame stay in the decoder, waiting for the rest.
    QVERIFY(pty.writeMaster(cuffFrame(150).left(4)));
    QTRY_COMPARE(session.decoder().length(), qsizetype(4));
    session.close(CloseReason::Operator);
    QVERIFY(session.open(settingsFor(pty.slavePath())));
    // Reopening starts with an empty decoder, so the first bytes of the cut frame are gone.
    QCOMPARE(session.decoder().length(), qsizetype(0));
    // The rest of the cut frame completes nothing; the next whole one counts.
    QVERIFY(pty.writeMaster(cuffFrame(150).mid(4) + cuffFrame(90)));
    // cuffFrame(150).mid(4) leaves 2 bytes of the six-byte frame, and the next frame adds 6, so 8
    // bytes are fed since reopening; the 4 fed before the close are not counted, and only the
    // frame with 90 is decoded.
    QTRY_COMPARE(session.decoder().bytesFed(), quint64(2 + 6));
    QCOMPARE(frames.size(), std::size_t(1));
    QCOMPARE(frames[0].cuffPressure, quint16(90));
}

// streamCut: every byte received once, in a frame or a skipped span; a
// frame that came in two reads whole, with the time of the read that
// completed it; its frames the ones framesDecoded() announces, and
// announced before them; what is held at the close, skipped before closed().
void TestPortSession::cutsTheStreamIntoPiecesOnce()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    PortSession session;
    QStringList events; // in the order announced
    QByteArray joined;
    std::vector<qint64> readTimes;
    std::vector<DecodedFrame> pieceFrames;
    std::vector<DecodedFrame> frames;
    // Read times are kept so each stream piece can be checked against the time of the most recent
    // read.
    connect(&session, &PortSession::bytesReceived, this, [&](qint64 micros, const QByteArray &) {
        readTimes.push_back(micros);
    });
    connect(&session, &PortSession::streamCut, this, [&](qint64 micros, const std::vector<StreamPiece> &pieces) {
        for (const StreamPiece &piece : pieces) {
            // A piece carrying the time of the latest read came with that read; any other time is
            // marked (later), as for bytes handed over at the close.
            const bool last = !readTimes.empty() && micros == readTimes.back();
            events << QStringLiteral("%1 %2%3").arg(piece.isFrame ? "frame" : "skipped",
                                                    QString::fromLatin1(piece.bytes.toHex()),
                                                    last ? "" : " (later)");
            joined += piece.bytes;
            if (piece.isFrame)
                pieceFrames.push_back(piece.frame);
        }
    });
    connect(&session, &PortSession::framesDecoded, this, [&](qint64, const std::vector<DecodedFrame> &batch) {
        // Empty batches are not logged, so events shows only batches that hold frames.
        if (!batch.empty())
            events << QStringLiteral("decoded %1").arg(batch.size());
        frames.insert(frames.end(), batch.begin(), batch.end());
    });
    connect(&session, &PortSession::closed, this, [&] { events << QStringLiteral("closed"); });
    QVERIFY(session.open(settingsFor(pty.slavePath())));

    const QByteArray noise("xyz");
    const QByteArray cuff = cuffFrame(123);
    const QByteArray tail("tail");
    // Three noise bytes and the first two bytes of the cuff frame make one read; waiting for that
    // read forces the frame to complete in the second read.
    QVERIFY(pty.writeMaster(noise + cuff.left(2)));
    QTRY_COMPARE(readTimes.size(), std::size_t(1));
    QVERIFY(pty.writeMaster(cuff.mid(2) + restartFrame()));
    QTRY_COMPARE(frames.size(), std::size_t(2));
    QVERIFY(pty.writeMaster(tail));
    // The wait ends once the decoder has taken in every byte written (3 + 6 + the restart frame +
    // 4), so the tail is held in the decoder, not lost, when the session closes.
    QTRY_COMPARE(session.decoder().bytesFed(), quint64(noise.size() + cuff.size() + restartFrame().size() + tail.size()));
    // Closing with no reason given still hands over the held tail as a skipped piece before
    // closed().
    session.close();

    const auto hex = [](const QByteArray &bytes) { return QString::fromLatin1(bytes.toHex()); };
    // Expected order: the noise skipped, both frames cut with the second read's time, the decoded
    // batch after its pieces, then the tail at the close, and closed last.
    QCOMPARE(events, (QStringList{"skipped " + hex(noise), "frame " + hex(cuff), "frame " + hex(restartFrame()),
                                  "decoded 2", "skipped " + hex(tail) + " (later)", "closed"}));
    QCOMPARE(joined, noise + cuff + restartFrame() + tail);
    // The frames inside the pieces must match, in number and content, the frames that
    // framesDecoded() announced.
    QCOMPARE(pieceFrames.size(), frames.size());
    QCOMPARE(pieceFrames[0].cuffPressure, quint16(123));
    QCOMPARE(pieceFrames[1].type, DecodedFrame::CurveRestart);
    QCOMPARE(frames[0].cuffPressure, quint16(123));
}

void TestPortSession::lineDescription_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("flow");
    QTest::addColumn<QString>("text");
    // The rows cover each parity letter (N, E, O, M, S), stop bits of 1, 2 and 1.5, each flow
    // control name, and baud rates from 1 to 4000000.
    QTest::newRow("the console's default") << 9600 << int(QSerialPort::Data8) << int(QSerialPort::NoParity)
                                           << int(QSerialPort::OneStop) << int(QSerialPort::NoFlowControl)
                                           << "9600 8N1";
    QTest::newRow("even, two stop bits, RTS/CTS")
        << 115200 << int(QSerialPort::Data7) << int(QSerialPort::EvenParity) << int(QSerialPort::TwoStop)
        << int(QSerialPort::HardwareControl) << "115200 7E2 RTS/CTS";
    QTest::newRow("odd, one and a half, XON/XOFF")
        << 300 << int(QSerialPort::Data5) << int(QSerialPort::OddParity) << int(QSerialPort::OneAndHalfStop)
        << int(QSerialPort::SoftwareControl) << "300 5O1.5 XON/XOFF";
    QTest::newRow("mark") << 4000000 << int(QSerialPort::Data8) << int(QSerialPort::MarkParity)
                          << int(QSerialPort::OneStop) << int(QSerialPort::NoFlowControl) << "4000000 8M1";
    QTest::newRow("space") << 1 << int(QSerialPort::Data6) << int(QSerialPort::SpaceParity)
                           << int(QSerialPort::OneStop) << int(QSerialPort::NoFlowControl) << "1 6S1";
}

void TestPortSession::lineDescription()
{
    QFETCH(int, baud);
    QFETCH(int, dataBits);
    QFETCH(int, parity);
    QFETCH(int, stopBits);
    QFETCH(int, flow);
    QFETCH(QString, text);
    SerialSettings settings;
    settings.baudRate = baud;
    settings.dataBits = QSerialPort::DataBits(dataBits);
    settings.parity = QSerialPort::Parity(parity);
    settings.stopBits = QSerialPort::StopBits(stopBits);
    settings.flowControl = QSerialPort::FlowControl(flow);
    // The text is the baud rate, a space, then data bits, parity letter and stop bits run
    // together, then the flow control name when there is one.
    QCOMPARE(describeLine(settings), text);

    // The same line applied to a port reads back the same.
    PtyPair pty;
    settings.portName = pty.slavePath();
    QSerialPort port;
    // The settings go onto a closed QSerialPort, and describeLine(port) must read them back into
    // the same text.
    applySerialSettings(port, settings);
    // The port is compared through portDevicePath(), since the name a QSerialPort reports need not
    // be the full path it was given.
    QCOMPARE(portDevicePath(port.portName()), pty.slavePath());
    QCOMPARE(describeLine(port), text);
}

void TestPortSession::namesAndTextsRoundTrip()
{
    for (const auto &choice : parityChoices()) {
        // Option names are matched in upper case too, and choiceText() gives back each choice's
        // display text.
        QCOMPARE(parityNamed(QString::fromLatin1(choice.optionName).toUpper()), std::optional(choice.value));
        QCOMPARE(choiceText(choice.value), QString::fromLatin1(choice.text));
    }
    for (const auto &choice : flowControlChoices())
        QCOMPARE(flowControlNamed(QString::fromLatin1(choice.optionName)), std::optional(choice.value));
    // Stop bits are named by their count, so 1.5 is accepted; 9 data bits and the single letter n
    // are not names, so both give nullopt.
    QCOMPARE(stopBitsNamed(QStringLiteral("1.5")), std::optional(QSerialPort::OneAndHalfStop));
    QCOMPARE(dataBitsNamed(QStringLiteral("9")), std::nullopt);
    QCOMPARE(parityNamed(QStringLiteral("n")), std::nullopt);
    // The parity names are joined with commas and a final or.
    QCOMPARE(parityOptionNames(), QStringLiteral("none, even, odd, mark or space"));

    SerialSettings settings;
    settings.baudRate = 19200;
    settings.parity = QSerialPort::MarkParity;
    settings.flowControl = QSerialPort::SoftwareControl;
    // setChoiceTexts() fills each text field from its value: 19200 as digits, MarkParity as Mark,
    // and software flow control as XON/XOFF.
    setChoiceTexts(settings);
    QCOMPARE(settings.baudRateText, QStringLiteral("19200"));
    QCOMPARE(settings.parityText, QStringLiteral("Mark"));
    QCOMPARE(settings.flowControlText, QStringLiteral("XON/XOFF"));
}

QTEST_GUILESS_MAIN(TestPortSession)
#include "tst_portsession.moc"
