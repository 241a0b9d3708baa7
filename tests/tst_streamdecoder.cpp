/*
 * Tests a byte-stream decoder that cuts frames out of serial reads, where each frame starts with a
 * type byte and ends with 0x0F 0x0D and anything between frames is noise. Reads go through
 * StreamDecoder::feed, either into a frame list or into a FrameSink that is handed each frame and
 * each skipped span with its bytes. The tests compare the frames found (as describeFrame renders
 * them), the buffer left over, the scan position and the line counters. Many tests feed one stream
 * cut at every position, byte by byte or at random, and require the same result each time.
 * finish() turns pending bytes into skipped ones, and a buffer past maxBufferSize is dropped
 * whole.
 */
#include "framedescription.h"
#include "nibpclass.h"
#include "streamdecoder.h"
#include "testframes.h"

#include <QtTest>

namespace {

// Compact text of decoded frames, e.g. "P120 R S:m1,e10,-" so a table row
// states its expectation in one string.

//                         offset: 1234567890123456789012345678 (1..27)
const char *const statusOk =      "M0,E00,S120,091,080,P072,..";
// Offset 9 is a '-', so the table expects the four results cleared and shown as '-', while mode 1
// and error 3 still decode.
const char *const statusNoRes =   "M1,E03,S-20,091,080,P072,..";
// A '-' at offset 10 clears the results too.
const char *const statusDash10 =  "M0,E00,S1-0,091,080,P072,..";
// A '-' at offset 11 does not clear: it counts 255 as a digit, so 1, 2, '-' read 1*100 + 2*10 +
// 255 = 375.
const char *const statusDash11 =  "M0,E00,S12-,091,080,P072,..";
// Mode 'x' decodes as mode 1, and the error digits '1','0' give 10.
const char *const statusChildX =  "Mx,E10,S120,091,080,P072,..";
// Mode '5' also decodes as mode 1, and error 09 gives 9.
const char *const statusChild5 =  "M5,E09,S120,091,080,P072,..";
// The 0x01 as the last pulse byte sits at frame index 24, six bytes before the terminator, which
// is where a cuff frame's type byte would be.
const char *const statusPulse01 = "M0,E00,S120,091,080,P07\x01,..";

// What a decoder hands a sink: one item per call, "F <frame> <hex>" or
// "S <hex>", and the bytes of all of them in the order handed.
struct Handed : FrameSink
{
    // Each handed call as text, in call order.
    QStringList items;
    // All handed bytes joined in order; the tests compare them with the stream fed, less its
    // pending bytes.
    QByteArray bytes;
    std::vector<DecodedFrame> frames;
    // Running sums of frame and skipped sizes, compared with the decoder's own counters so that
    // bytesFed equals frameBytes + skippedBytes + pending.
    quint64 frameBytes = 0;
    quint64 skippedBytes = 0;
    QStringList faults; // calls that broke the sink's contract

    // Each frame must arrive as exactly frameLength(type) bytes, starting with its type byte and
    // ending with 0x0F 0x0D. A mismatch goes into faults instead of failing at once, so
    // handedBytes can report it together with the chunking that caused it.
    void frameDecoded(const DecodedFrame &frame, const char *data, qsizetype size) override
    {
        const QByteArray b(data, int(size));
        if (size != frameLength(frame.type) || quint8(b.at(0)) != quint8(frame.type) || !b.endsWith("\x0F\x0D"))
            faults << QStringLiteral("frame %1 handed as %2").arg(describeFrame(frame), QString::fromLatin1(b.toHex()));
        items << QStringLiteral("F %1 %2").arg(describeFrame(frame), QString::fromLatin1(b.toHex()));
        bytes += b;
        frames.push_back(frame);
        frameBytes += quint64(size);
    }
    void bytesSkipped(const char *data, qsizetype size) override
    {
        // An empty span is a contract fault; the call is still recorded after it.
        if (size <= 0)
            faults << QStringLiteral("empty skipped span");
        const QByteArray b(data, int(size));
        items << QStringLiteral("S %1").arg(QString::fromLatin1(b.toHex()));
        bytes += b;
        skippedBytes += quint64(size);
    }

    // The items with consecutive skipped spans joined: how the stream was
    // cut into feeds changes where a skipped span is split, nothing else.
    QStringList joined() const
    {
        QStringList out;
        for (const QString &item : items) {
            // An S item right after another S item is appended without its "S " prefix, so "S
            // 6162" then "S 63" becomes "S 616263".
            if (item.startsWith(QLatin1Char('S')) && !out.isEmpty() && out.last().startsWith(QLatin1Char('S')))
                out.last() += item.mid(2);
            else
                out << item;
        }
        return out;
    }
};

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

// Feeds each read in turn and lists every feed's frames, separated by spaces. frames is cleared
// before each feed because feed appends to the vector, as lineCounters shows across several reads.
QString run(StreamDecoder &decoder, const QList<QByteArray> &reads)
{
    QStringList out;
    std::vector<DecodedFrame> frames;
    for (const QByteArray &read : reads) {
        frames.clear();
        decoder.feed(read, frames);
        for (const DecodedFrame &f : frames)
            out << describeFrame(f);
    }
    return out.join(QLatin1Char(' '));
}

} // namespace

class TestStreamDecoder : public QObject
{
    Q_OBJECT

private slots:
    void hexDigits();
    void streams_data();
    void streams();
    void splitAnywhere();
    void consumedBytesAreCut();
    void sizeCap();
    void emptyReadsChangeNothing();
    void applyToRecord();
    void lineCounters_data();
    void lineCounters();
    void lineCountersSplitAnywhere();
    void overflowCountsSkipped();
    void handedBytes_data();
    void handedBytes();
    void frameFromEarlierFeedsIsHandedWhole();
    void finishSkipsPendingAndStartsAfresh();
    void overflowHandsEverySkippedByte();
};

// Every byte value is checked: only ASCII 0-9, A-F and a-f have a value, in either case, and every
// other byte, space included, gives -1.
void TestStreamDecoder::hexDigits()
{
    for (int b = 0; b < 256; ++b) {
        int expected = -1;
        if (b >= '0' && b <= '9')
            expected = b - '0';
        else if (b >= 'A' && b <= 'F')
            expected = b - 'A' + 10;
        else if (b >= 'a' && b <= 'f')
            expected = b - 'a' + 10;
        QCOMPARE(hexDigitValue(quint8(b)), expected);
    }
}

// Each row gives the reads in order, the frames described, the whole buffer after the last read
// and the scan position there. A consumed frame leaves its 0x0D behind, so most rows expect cr at
// position 0.
void TestStreamDecoder::streams_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QString>("decoded");
    QTest::addColumn<QByteArray>("leftInBuffer");
    QTest::addColumn<int>("scanPosition");

    const QByteArray term("\x0F\x0D", 2);
    const QByteArray cr("\x0D", 1);

    // The decoder keeps a frame's final 0x0D after consuming it, so one whole frame leaves cr in
    // the buffer.
    QTest::newRow("one cuff frame") << QList<QByteArray>{cuffFrame("120")} << "P120" << cr << 0;
    // The first five bytes of a six-byte cuff frame (type, three digits, 0x0F) decode nothing and
    // stay buffered.
    QTest::newRow("split after 0x0F")
        << QList<QByteArray>{cuffFrame("120").left(5)} << "" << cuffFrame("120").left(5) << 3;
    QTest::newRow("split after 0x0F, completed")
        << QList<QByteArray>{cuffFrame("120").left(5), cr} << "P120" << cr << 0;
    QTest::newRow("two frames in one read")
        << QList<QByteArray>{cuffFrame("120") + cuffFrame("121")} << "P120 P121" << cr << 0;
    QTest::newRow("frames of all types in one read")
        << QList<QByteArray>{restartFrame() + cuffFrame("007") + statusFrame(statusOk) + cuffFrame("300")}
        << "R P7 S:m0,e0,120/91/80/72 P300" << cr << 0;
    // The digits weigh 100, 10 and 1 with their hex values: '1','A','5' give 1*100 + 10*10 + 5 =
    // 205.
    QTest::newRow("letter digit") << QList<QByteArray>{cuffFrame("1A5")} << "P205" << cr << 0;
    // A space is no hex digit and counts 255: 255*100 + 1*10 + 2 = 25512.
    QTest::newRow("space digit, 16-bit cut")
        << QList<QByteArray>{cuffFrame(" 12")} << "P25512" << cr << 0;
    QTest::newRow("three non-digits wrap to 16 bits")
        << QList<QByteArray>{cuffFrame("zzz")} << "P28305" << cr << 0; // 255*111 = 28305
    QTest::newRow("status with results")
        << QList<QByteArray>{statusFrame(statusOk)} << "S:m0,e0,120/91/80/72" << cr << 0;
    QTest::newRow("dash at offset 9 clears results")
        << QList<QByteArray>{statusFrame(statusNoRes)} << "S:m1,e3,-" << cr << 0;
    QTest::newRow("dash at offset 10 clears results")
        << QList<QByteArray>{statusFrame(statusDash10)} << "S:m0,e0,-" << cr << 0;
    QTest::newRow("dash at offset 11 counts 255")
        << QList<QByteArray>{statusFrame(statusDash11)} << "S:m0,e0,375/91/80/72" << cr << 0;
    QTest::newRow("mode x is child, error 10")
        << QList<QByteArray>{statusFrame(statusChildX)} << "S:m1,e10,120/91/80/72" << cr << 0;
    QTest::newRow("mode 5 is child")
        << QList<QByteArray>{statusFrame(statusChild5)} << "S:m1,e9,120/91/80/72" << cr << 0;
    // Bytes 24..29 of this frame read as a cuff frame: type 1 is tested first.
    QTest::newRow("status frame with 0x01 at offset 24 is a cuff frame")
        << QList<QByteArray>{statusFrame(statusPulse01)} << "P28305" << cr << 0; // ",.." count 255 each
    // 0x0F 0x0D with no known type byte where a frame would start decodes nothing, and all six
    // bytes stay until more arrive.
    QTest::newRow("terminator of unknown type is skipped")
        << QList<QByteArray>{QByteArray("abcd") + term} << "" << QByteArray("abcd") + term << 3;
    QTest::newRow("terminator at index 0 skipped, frames after it decoded")
        << QList<QByteArray>{term + cuffFrame("111") + cuffFrame("112")} << "P111 P112" << cr << 0;
    // The terminator starts at index 3, so a cuff frame's type byte would have to sit at index -1;
    // the 0x01 bytes before it match nothing.
    QTest::newRow("terminator at index 3 with 0x01 before the start")
        << QList<QByteArray>{QByteArray("\x01\x01\x01", 3) + term} << ""
        << QByteArray("\x01\x01\x01", 3) + term << 2;
    // Without its type byte, only 27 bytes come before the terminator, one short of a status
    // frame, so nothing decodes.
    QTest::newRow("status reach needs 28 bytes before the terminator")
        << QList<QByteArray>{statusFrame(statusOk).mid(1)} << "" << statusFrame(statusOk).mid(1) << 26;
    // Stray 0x0F bytes that are not followed by 0x0D end no frame; the noise is consumed together
    // with the frame after it.
    QTest::newRow("noise before a frame is consumed with it")
        << QList<QByteArray>{QByteArray("\xFF\x0F\x0F noise", 9) + cuffFrame("099")} << "P99" << cr << 0;
    // Three bytes of the next frame remain behind the consumed frame's 0x0D.
    QTest::newRow("trailing partial frame waits")
        << QList<QByteArray>{cuffFrame("120") + cuffFrame("130").left(3)} << "P120"
        << cr + cuffFrame("130").left(3) << 2;
    // The first 0x0F 0x0D follows the type byte directly. The decoder goes on to the second
    // terminator and yields one six-byte restart frame that holds both.
    QTest::newRow("restart with a terminator as its body")
        << QList<QByteArray>{QByteArray("\x02", 1) + term + "x" + term} << "R" << cr << 0;
}

// length() is the full buffer and buffer() only its last heldBytes bytes, so the expected buffer
// is trimmed the same way before the comparison.
void TestStreamDecoder::streams()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QString, decoded);
    QFETCH(QByteArray, leftInBuffer);
    QFETCH(int, scanPosition);

    StreamDecoder decoder;
    QCOMPARE(run(decoder, reads), decoded);
    QCOMPARE(decoder.length(), leftInBuffer.size());
    QCOMPARE(decoder.buffer(), leftInBuffer.right(int(StreamDecoder::heldBytes)));
    QCOMPARE(int(decoder.position()), scanPosition);
}

// However the stream is cut into reads, the same frames come out in the
// same order, and the buffer ends the same.
void TestStreamDecoder::splitAnywhere()
{
    // Runs of filler make the buffer longer than the bytes it keeps, so
    // frames are also found across what is held and what arrives.
    const QByteArray filler(40, 'z');
    // Besides frames, the stream holds a lone 0x0F in "junk", a stray terminator and a final 0x0F
    // after filler, so the cuts land inside each of these.
    const QByteArray stream = filler + QByteArray("junk\x0F", 5) + cuffFrame("120") + restartFrame()
        + QByteArray("\x0F\x0D", 2) + statusFrame(statusOk) + cuffFrame("1A5") + filler + statusFrame(statusNoRes)
        + cuffFrame("001") + filler + QByteArray("\x0F", 1);
    StreamDecoder whole;
    const QString expected = run(whole, {stream});
    QCOMPARE(expected, QStringLiteral("P120 R S:m0,e0,120/91/80/72 P205 S:m1,e3,- P1"));

    for (int cut1 = 0; cut1 <= stream.size(); ++cut1) {
        // cut2 steps by 3, so for each first cut only every third second cut is tried.
        for (int cut2 = cut1; cut2 <= stream.size(); cut2 += 3) {
            StreamDecoder d;
            // There are three reads: before cut1, between the cuts (empty when they are equal),
            // and the rest. cut1 == 0 or cut2 == size makes the first or last read empty.
            const QString got = run(d, {stream.left(cut1), stream.mid(cut1, cut2 - cut1),
                                        stream.mid(cut2)});
            QVERIFY2(got == expected, qPrintable(QStringLiteral("cuts %1 %2: %3").arg(cut1).arg(cut2).arg(got)));
            QCOMPARE(d.buffer(), whole.buffer());
            QCOMPARE(d.length(), whole.length());
            QCOMPARE(d.position(), whole.position());
        }
    }
    // One byte at a time.
    StreamDecoder bytewise;
    QList<QByteArray> reads;
    for (char c : stream)
        reads << QByteArray(1, c);
    QCOMPARE(run(bytewise, reads), expected);
    QCOMPARE(bytewise.buffer(), whole.buffer());
    QCOMPARE(bytewise.length(), whole.length());
    // The buffer runs from the last frame's 0x0D through 40 filler bytes to the final 0x0F: 1 + 40
    // + 1 = 42.
    QCOMPARE(bytewise.length(), filler.size() + 2); // from the last frame's 0x0D
}

void TestStreamDecoder::consumedBytesAreCut()
{
    StreamDecoder decoder;
    QByteArray burst;
    // 100 + i % 900 keeps every pressure at three digits, from 100 to 999, so each frame is six
    // bytes.
    for (int i = 0; i < 10000; ++i)
        burst += cuffFrame(QByteArray::number(100 + i % 900).constData());
    std::vector<DecodedFrame> frames;
    decoder.feed(burst, frames);
    QCOMPARE(frames.size(), std::size_t(10000));
    for (int i = 0; i < 10000; ++i)
        QCOMPARE(int(frames[std::size_t(i)].cuffPressure), 100 + i % 900);
    // Only the final 0x0D remains after 60000 bytes in one read, so consumed bytes are cut from
    // the buffer and not kept.
    QCOMPARE(decoder.buffer(), QByteArray("\x0D", 1));
}

// A read of nothing (a null pointer or a negative size included) reports
// the length and leaves the decoder as it was, before and after bytes.
void TestStreamDecoder::emptyReadsChangeNothing()
{
    StreamDecoder decoder;
    std::vector<DecodedFrame> frames;
    // The three states go in turn into one decoder, so the buffer grows: nothing, then a partial
    // cuff frame, then filler and a 0x0F.
    for (const QByteArray &held : {QByteArray(), QByteArray("\x01" "12", 3), QByteArray(40, 'z') + "\x0F"}) {
        decoder.feed(held, frames);
        const QByteArray buffer = decoder.buffer();
        const qsizetype length = decoder.length();
        const qsizetype position = decoder.position();
        for (qsizetype size : {qsizetype(0), qsizetype(-5)}) {
            // This is the pointer-and-size overload; a null pointer with size 0 or -5 counts as an
            // empty read.
            const FeedResult r = decoder.feed(nullptr, size, frames);
            QCOMPARE(r.bufferLength, length);
            QVERIFY(!r.overflow);
            QCOMPARE(decoder.buffer(), buffer);
            QCOMPARE(decoder.length(), length);
            QCOMPARE(decoder.position(), position);
        }
    }
    QVERIFY(frames.empty());
    // The bytes held across the empty reads still complete a frame.
    decoder.feed(QByteArray("\x0D", 1), frames);
    QCOMPARE(frames.size(), std::size_t(0)); // a terminator after filler: no type byte before it
    // The whole cuff frame fed after the empty reads still decodes normally.
    decoder.feed(cuffFrame("077"), frames);
    QCOMPARE(frames.size(), std::size_t(1));
    QCOMPARE(int(frames[0].cuffPressure), 77);
}

void TestStreamDecoder::sizeCap()
{
    std::vector<DecodedFrame> frames;
    // Exactly the cap: searched normally; a frame at its very end is found.
    {
        StreamDecoder decoder;
        // maxBufferSize - 6 filler bytes plus one six-byte frame fill the buffer exactly to the
        // cap.
        QByteArray big(int(StreamDecoder::maxBufferSize) - 6, 'x');
        big += cuffFrame("120");
        const FeedResult r = decoder.feed(big, frames);
        QVERIFY(!r.overflow);
        QCOMPARE(r.bufferLength, StreamDecoder::maxBufferSize);
        QCOMPARE(frames.size(), std::size_t(1));
        // Once the frame is consumed, only its 0x0D is left.
        QCOMPARE(decoder.buffer().size(), 1);
    }
    // Exactly the cap with no frame stays; one more byte overflows.
    frames.clear();
    StreamDecoder decoder;
    const FeedResult atCap = decoder.feed(QByteArray(int(StreamDecoder::maxBufferSize), 'x'), frames);
    QVERIFY(!atCap.overflow);
    QCOMPARE(decoder.length(), StreamDecoder::maxBufferSize);
    QCOMPARE(decoder.buffer().size(), int(StreamDecoder::heldBytes)); // only what a frame can reach
    // The cap plus this one type byte exceed the limit: the held bytes and the new byte are all
    // dropped, and nothing decodes.
    const FeedResult over = decoder.feed(cuffFrame("120").left(1), frames);
    QVERIFY(over.overflow);
    QCOMPARE(over.bufferLength, StreamDecoder::maxBufferSize + 1);
    QVERIFY(frames.empty());
    QCOMPARE(decoder.buffer().size(), 0);
    QCOMPARE(decoder.length(), 0);
    QCOMPARE(int(decoder.position()), 0);
    // Decoding goes on with what arrives next.
    decoder.feed(cuffFrame("120").mid(1) + cuffFrame("121"), frames);
    QCOMPARE(frames.size(), std::size_t(1));
    QCOMPARE(int(frames[0].cuffPressure), 121);
}

// applyFrame copies a cuff frame's pressure into the record, and a status frame's mode, error and
// four results.
void TestStreamDecoder::applyToRecord()
{
    NibpClass r;
    r.systemMode = 1;
    std::vector<DecodedFrame> frames;
    StreamDecoder decoder;
    decoder.feed(cuffFrame("123") + statusFrame(statusChildX), frames);
    for (const DecodedFrame &f : frames)
        applyFrame(f, r);
    QCOMPARE(int(r.cuffPressure), 123);
    QCOMPARE(int(r.measureMode), 1);
    QCOMPARE(int(r.errorCode), 10);
    QCOMPARE(int(r.systolic), 120);
    QCOMPARE(int(r.meanPressure), 91);
    QCOMPARE(int(r.diastolic), 80);
    QCOMPARE(int(r.pulseRate), 72);
    QCOMPARE(int(r.systemMode), 1); // no frame changes the system mode

    frames.clear();
    // A status with cleared results sets all four results to zero, which the sum below checks in
    // one comparison.
    decoder.feed(restartFrame() + statusFrame(statusNoRes), frames);
    for (const DecodedFrame &f : frames)
        applyFrame(f, r);
    QCOMPARE(int(r.cuffPressure), 123); // restart and status keep it
    QCOMPARE(int(r.measureMode), 1);
    QCOMPARE(int(r.errorCode), 3);
    QCOMPARE(int(r.systolic) + r.meanPressure + r.diastolic + r.pulseRate, 0);
}

// Each row gives the reads, then the frame, skipped and pending counts expected after the last
// read.
void TestStreamDecoder::lineCounters_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("pending");

    const QByteArray term("\x0F\x0D", 2);
    const QByteArray filler(40, 'z');
    QTest::newRow("nothing") << QList<QByteArray>{} << 0 << 0 << 0;
    QTest::newRow("clean frames of all types")
        << QList<QByteArray>{restartFrame() + cuffFrame("007") + statusFrame(statusOk) + cuffFrame("300")} << 4 << 0 << 0;
    QTest::newRow("noise before a frame")
        << QList<QByteArray>{QByteArray("\xFF\x0F\x0F noise", 9) + cuffFrame("099")} << 1 << 9 << 0;
    QTest::newRow("noise between frames, over three reads")
        << QList<QByteArray>{cuffFrame("001"), QByteArray("abc") + cuffFrame("002").left(2), cuffFrame("002").mid(2)}
        << 2 << 3 << 0;
    QTest::newRow("trailing partial frame is pending")
        << QList<QByteArray>{cuffFrame("120") + cuffFrame("130").left(3)} << 1 << 0 << 3;
    // Of 40 filler bytes, 29 stay pending as the possible start of a frame and the other 11 are
    // skipped.
    QTest::newRow("noise longer than a frame's reach")
        << QList<QByteArray>{filler} << 0 << 40 - 29 << 29;
    QTest::newRow("noise then a frame") << QList<QByteArray>{filler, cuffFrame("120")} << 1 << 40 << 0;
    QTest::newRow("after a frame, noise up to the reach")
        << QList<QByteArray>{cuffFrame("120") + filler} << 1 << 40 - 29 << 29;
    // A terminator with no frame before it stays pending, all six bytes; the next row shows them
    // skipped once a frame follows.
    QTest::newRow("terminator of unknown type") << QList<QByteArray>{QByteArray("abcd") + term} << 0 << 0 << 6;
    QTest::newRow("unknown terminator, then a frame")
        << QList<QByteArray>{QByteArray("abcd") + term + cuffFrame("005")} << 1 << 6 << 0;
    // Decoded as a cuff frame from its last six bytes: the 24 before are noise.
    QTest::newRow("status frame read as a cuff frame")
        << QList<QByteArray>{statusFrame(statusPulse01)} << 1 << 24 << 0;
    // One frame and no skipped bytes: the inner terminator belongs to the restart frame.
    QTest::newRow("restart whose body holds a terminator")
        << QList<QByteArray>{QByteArray("\x02", 1) + term + "x" + term} << 1 << 0 << 0;
}

// Each byte fed is counted once: in a frame, pending or skipped.
void TestStreamDecoder::lineCounters()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(int, frames);
    QFETCH(int, skipped);
    QFETCH(int, pending);

    StreamDecoder decoder;
    std::vector<DecodedFrame> decoded;
    // The bytes fed are summed here so bytesFed is checked against a count the decoder does not
    // keep.
    quint64 fed = 0;
    quint64 skippedBefore = 0;
    for (const QByteArray &read : reads) {
        decoder.feed(read, decoded);
        fed += quint64(read.size());
        QVERIFY(decoder.skippedBytes() >= skippedBefore); // never taken back
        skippedBefore = decoder.skippedBytes();
    }
    quint64 frameBytes = 0;
    // Frame bytes are taken from frameLength of each frame's type, not from the decoder.
    for (const DecodedFrame &f : decoded)
        frameBytes += quint64(frameLength(f.type));
    QCOMPARE(decoder.framesDecoded(), quint64(decoded.size()));
    QCOMPARE(int(decoder.framesDecoded()), frames);
    QCOMPARE(int(decoder.skippedBytes()), skipped);
    QCOMPARE(int(decoder.pendingBytes()), pending);
    QCOMPARE(decoder.bytesFed(), fed);
    QCOMPARE(decoder.bytesFed(), frameBytes + decoder.skippedBytes() + quint64(decoder.pendingBytes()));
}

// However the stream is cut into reads, the counters end the same.
void TestStreamDecoder::lineCountersSplitAnywhere()
{
    const QByteArray filler(40, 'z');
    // The same mix as in splitAnywhere, but it ends in a partial cuff frame, so 3 bytes stay
    // pending.
    const QByteArray stream = filler + QByteArray("junk\x0F", 5) + cuffFrame("120") + restartFrame()
        + QByteArray("\x0F\x0D", 2) + statusFrame(statusOk) + filler + statusFrame(statusNoRes)
        + cuffFrame("001") + QByteArray("\x01" "23", 3);
    StreamDecoder whole;
    run(whole, {stream});
    QCOMPARE(int(whole.framesDecoded()), 5);
    // Skipped are the leading filler, "junk\x0F", the stray terminator and the middle filler: 40 +
    // 5 + 2 + 40 = 87.
    QCOMPARE(int(whole.skippedBytes()), 40 + 5 + 2 + 40);
    QCOMPARE(int(whole.pendingBytes()), 3);
    for (int cut1 = 0; cut1 <= stream.size(); ++cut1) {
        for (int cut2 = cut1; cut2 <= stream.size(); cut2 += 5) {
            StreamDecoder d;
            run(d, {stream.left(cut1), stream.mid(cut1, cut2 - cut1), stream.mid(cut2)});
            QCOMPARE(d.framesDecoded(), whole.framesDecoded());
            QCOMPARE(d.skippedBytes(), whole.skippedBytes());
            QCOMPARE(d.pendingBytes(), whole.pendingBytes());
        }
    }
}

// Bytes an overflow drops are skipped; counting goes on after it.
void TestStreamDecoder::overflowCountsSkipped()
{
    StreamDecoder decoder;
    std::vector<DecodedFrame> frames;
    // The cuff frame leaves its 0x0D buffered, so a flood of exactly maxBufferSize bytes makes cap
    // + 1 and overflows.
    decoder.feed(cuffFrame("120"), frames);
    const QByteArray flood(int(StreamDecoder::maxBufferSize), 'x');
    QVERIFY(decoder.feed(flood, frames).overflow);
    // The held 0x0D was already counted with its frame, so only the flood's bytes are added as
    // skipped.
    QCOMPARE(decoder.skippedBytes(), quint64(flood.size()));
    QCOMPARE(decoder.pendingBytes(), 0);
    decoder.feed(QByteArray("ab") + cuffFrame("121"), frames);
    QCOMPARE(decoder.framesDecoded(), quint64(2));
    // "ab" before the next frame adds 2.
    QCOMPARE(decoder.skippedBytes(), quint64(flood.size()) + 2);
}

void TestStreamDecoder::handedBytes_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("items"); // joined, after finish()

    const QByteArray term("\x0F\x0D", 2);
    const QByteArray filler(40, 'z');
    // frame() and skip() build the joined items a Handed sink should end with: "F <description>
    // <hex>" and "S <hex>".
    const auto frame = [](const QByteArray &f, const char *what) { return QStringLiteral("F %1 %2").arg(QLatin1String(what), hex(f)); };
    const auto skip = [](const QByteArray &b) { return QStringLiteral("S ") + hex(b); };

    QTest::newRow("nothing") << QByteArray() << QStringList{};
    QTest::newRow("frames of all types")
        << restartFrame() + cuffFrame("007") + statusFrame(statusOk) + cuffFrame("300")
        << QStringList{frame(restartFrame(), "R"), frame(cuffFrame("007"), "P7"),
                       frame(statusFrame(statusOk), "S:m0,e0,120/91/80/72"), frame(cuffFrame("300"), "P300")};
    const QByteArray noise("\xFF\x0F\x0F noise", 9);
    QTest::newRow("noise before a frame")
        << noise + cuffFrame("099") << QStringList{skip(noise), frame(cuffFrame("099"), "P99")};
    QTest::newRow("terminator of no frame, then a frame")
        << QByteArray("abcd") + term + cuffFrame("005")
        << QStringList{skip(QByteArray("abcd") + term), frame(cuffFrame("005"), "P5")};
    QTest::newRow("filler beyond a frame's reach, then a frame")
        << filler + statusFrame(statusNoRes)
        << QStringList{skip(filler), frame(statusFrame(statusNoRes), "S:m1,e3,-")};
    QTest::newRow("frame, then filler beyond its reach")
        << cuffFrame("120") + filler << QStringList{frame(cuffFrame("120"), "P120"), skip(filler)};
    // finish() hands the partial frame's five bytes as one skipped span.
    QTest::newRow("trailing partial frame")
        << cuffFrame("120") + cuffFrame("130").left(5)
        << QStringList{frame(cuffFrame("120"), "P120"), skip(cuffFrame("130").left(5))};
    const QByteArray fake = statusFrame(statusPulse01);
    // The status frame's first 24 bytes are skipped, and its last six decode as a cuff frame
    // reading 28305.
    QTest::newRow("status frame read as a cuff frame")
        << fake << QStringList{skip(fake.left(24)), frame(fake.mid(24), "P28305")};
    QTest::newRow("restart whose body holds a terminator")
        << QByteArray("\x02", 1) + term + "x" + term
        << QStringList{frame(QByteArray("\x02", 1) + term + "x" + term, "R")};
    // Skipped spans that meet, such as the filler and "junk\x0F", appear as one item, because the
    // expectation is compared with joined().
    QTest::newRow("frames around noise, filler and lone terminator bytes")
        << filler + QByteArray("junk\x0F", 5) + cuffFrame("120") + restartFrame() + term + statusFrame(statusOk)
               + filler + statusFrame(statusNoRes) + cuffFrame("001") + QByteArray("\x01" "23\x0F", 4)
        << QStringList{skip(filler + QByteArray("junk\x0F", 5)), frame(cuffFrame("120"), "P120"),
                       frame(restartFrame(), "R"), skip(term), frame(statusFrame(statusOk), "S:m0,e0,120/91/80/72"),
                       skip(filler), frame(statusFrame(statusNoRes), "S:m1,e3,-"), frame(cuffFrame("001"), "P1"),
                       skip(QByteArray("\x01" "23\x0F", 4))};
}

// Every byte fed is handed once, in stream order, as part of a frame or a
// skipped span, however the stream is cut into feeds: after each feed the
// bytes handed are the stream less the pending bytes, and agree with the
// counters; the frames are those the frame-list feed finds.
void TestStreamDecoder::handedBytes()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, items);

    // Returns an empty string if every check passes for one chunking, otherwise the first failure,
    // so QVERIFY2 can name the reads that caused it.
    const auto check = [&](const QList<QByteArray> &reads) -> QString {
        StreamDecoder decoder;
        StreamDecoder listing; // the same reads through the frame-list feed
        Handed handed;
        std::vector<DecodedFrame> listed;
        QByteArray fed;
        for (const QByteArray &read : reads) {
            decoder.feed(read, handed);
            listing.feed(read, listed);
            fed += read;
            // Every byte that is not pending must already have been handed, in stream order.
            if (handed.bytes != fed.left(fed.size() - int(decoder.pendingBytes())))
                return QStringLiteral("bytes handed after %1 fed: %2").arg(fed.size()).arg(hex(handed.bytes));
            if (handed.skippedBytes != decoder.skippedBytes() || handed.frames.size() != decoder.framesDecoded()
                || handed.frameBytes + handed.skippedBytes + quint64(decoder.pendingBytes()) != decoder.bytesFed())
                return QStringLiteral("handed bytes disagree with the counters after %1 fed").arg(fed.size());
            // Both overloads must leave the same buffer, length and position after each read, so
            // the sink changes only what is reported.
            if (decoder.buffer() != listing.buffer() || decoder.length() != listing.length()
                || decoder.position() != listing.position())
                return QStringLiteral("decoder state differs from the frame-list feed's after %1 fed").arg(fed.size());
        }
        // finish() hands the pending bytes as skipped; after it, the whole stream must have been
        // handed.
        decoder.finish(handed);
        if (!handed.faults.isEmpty())
            return handed.faults.join(QLatin1String("; "));
        if (handed.bytes != stream)
            return QStringLiteral("bytes handed after finish: %1").arg(hex(handed.bytes));
        if (decoder.pendingBytes() != 0 || decoder.skippedBytes() != handed.skippedBytes)
            return QStringLiteral("pending bytes left after finish");
        QStringList want;
        for (const DecodedFrame &f : listed)
            want << describeFrame(f);
        QStringList got;
        for (const DecodedFrame &f : handed.frames)
            got << describeFrame(f);
        if (got != want)
            return QStringLiteral("frames %1, frame-list feed %2").arg(got.join(' '), want.join(' '));
        if (handed.joined() != items)
            return QStringLiteral("items %1").arg(handed.joined().join(QLatin1String(" | ")));
        return QString();
    };
    const auto cutsName = [](const QList<QByteArray> &reads) {
        QStringList sizes;
        for (const QByteArray &r : reads)
            sizes << QString::number(r.size());
        return sizes.join(QLatin1Char('+'));
    };

    // The unsplit stream comes first, then every pair of cuts with step 1, a count that grows with
    // the square of the stream length.
    QList<QList<QByteArray>> chunkings{{stream}};
    // Split at every position, and at every pair of positions.
    for (int cut1 = 0; cut1 <= stream.size(); ++cut1)
        for (int cut2 = cut1; cut2 <= stream.size(); ++cut2)
            chunkings << QList<QByteArray>{stream.left(cut1), stream.mid(cut1, cut2 - cut1), stream.mid(cut2)};
    // One byte at a time.
    QList<QByteArray> bytewise;
    for (char c : stream)
        bytewise << QByteArray(1, c);
    chunkings << bytewise;
    // Random reads of 0 to 40 bytes, the same every run.
    QRandomGenerator random(20261213);
    for (int round = 0; round < 200; ++round) {
        QList<QByteArray> reads;
        for (int at = 0; at < stream.size();) {
            // Sizes from 0 to 40 include empty reads; the last read may be short, since mid stops
            // at the end of the stream.
            const int size = random.bounded(41);
            reads << stream.mid(at, size);
            at += size;
        }
        chunkings << reads;
    }
    for (const QList<QByteArray> &reads : chunkings) {
        const QString fault = check(reads);
        QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("reads %1: %2").arg(cutsName(reads), fault)));
    }
}

// A frame whose first bytes came in earlier feeds, even bytes the decoder
// no longer needs for anything but handing, is handed whole, and so is the
// skipped span before it.
void TestStreamDecoder::frameFromEarlierFeedsIsHandedWhole()
{
    const QByteArray before("noise!");
    const QByteArray frame = statusFrame(statusOk);
    StreamDecoder decoder;
    Handed handed;
    // The noise, then the frame's first 29 bytes one by one: each noise
    // byte is skipped as it falls out of a terminator's reach; the frame's
    // bytes are pending.
    decoder.feed(before, handed);
    for (int i = 0; i < frame.size() - 1; ++i)
        decoder.feed(frame.mid(i, 1), handed);
    // There are six items, not one: each noise byte is handed alone as an arriving frame byte
    // pushes it out of reach, so adjacent skipped spans are normal.
    QCOMPARE(handed.items.size(), before.size());
    QCOMPARE(handed.joined(), QStringList{QStringLiteral("S ") + hex(before)});
    QCOMPARE(decoder.pendingBytes(), frame.size() - 1);
    // The last byte completes the terminator, and the frame is handed as all 30 bytes, including
    // those from earlier feeds.
    decoder.feed(frame.right(1), handed);
    QCOMPARE(handed.joined(), (QStringList{QStringLiteral("S ") + hex(before),
                                           QStringLiteral("F S:m0,e0,120/91/80/72 ") + hex(frame)}));
    QCOMPARE(handed.bytes, before + frame);

    // Skipped bytes held over from the last feed and new ones, before a
    // frame: one span.
    Handed next;
    StreamDecoder d2;
    // These three bytes are within a frame's reach, so they stay pending and nothing is handed.
    d2.feed(QByteArray("abc"), next);
    QVERIFY(next.items.isEmpty());
    d2.feed(QByteArray("def") + cuffFrame("042"), next);
    // The held "abc" and the new "def" come out as a single skipped span before the frame.
    QCOMPARE(next.items, (QStringList{QStringLiteral("S ") + hex("abcdef"),
                                      QStringLiteral("F P42 ") + hex(cuffFrame("042"))}));
}

// finish() hands the pending bytes as skipped and empties the buffer: a
// frame begun before it is not completed after it.
void TestStreamDecoder::finishSkipsPendingAndStartsAfresh()
{
    StreamDecoder decoder;
    Handed handed;
    // One frame, then the first four bytes of the next, which stay pending.
    decoder.feed(cuffFrame("120") + cuffFrame("130").left(4), handed);
    QCOMPARE(decoder.pendingBytes(), 4);
    decoder.finish(handed);
    QCOMPARE(handed.items, (QStringList{QStringLiteral("F P120 ") + hex(cuffFrame("120")),
                                        QStringLiteral("S ") + hex(cuffFrame("130").left(4))}));
    QCOMPARE(decoder.pendingBytes(), 0);
    QCOMPARE(decoder.length(), 0);
    QCOMPARE(decoder.skippedBytes(), quint64(4));
    decoder.finish(handed); // nothing pending: nothing handed
    QCOMPARE(handed.items.size(), 2);

    // Only frame 130's 0x0F 0x0D is left; after finish it is a terminator with no frame, so it is
    // skipped.
    decoder.feed(cuffFrame("130").mid(4) + cuffFrame("140"), handed);
    QCOMPARE(handed.items.mid(2), (QStringList{QStringLiteral("S ") + hex(cuffFrame("130").mid(4)),
                                               QStringLiteral("F P140 ") + hex(cuffFrame("140"))}));
    QCOMPARE(decoder.framesDecoded(), quint64(2));
    QCOMPARE(decoder.bytesFed(), quint64(handed.bytes.size()));

    // A sink of two lambdas gets the same calls.
    StreamDecoder lambdas;
    QStringList calls;
    // FrameSinkOf takes the frame callback first, then the skipped-bytes callback.
    FrameSinkOf sink{[&](const DecodedFrame &f, const char *b, qsizetype n) {
                         calls << describeFrame(f) + QLatin1Char(' ') + hex(QByteArray(b, int(n)));
                     },
                     [&](const char *b, qsizetype n) { calls << hex(QByteArray(b, int(n))); }};
    lambdas.feed(QByteArray("ab") + cuffFrame("120") + "c", sink);
    lambdas.finish(sink);
    // The two skipped spans are not joined: "ab" comes before the frame, and "c" only from
    // finish().
    QCOMPARE(calls, (QStringList{hex("ab"), QStringLiteral("P120 ") + hex(cuffFrame("120")), hex("c")}));

    // Without a sink the pending bytes are counted skipped all the same.
    StreamDecoder quiet;
    std::vector<DecodedFrame> frames;
    quiet.feed(QByteArray(40, 'z'), frames);
    // finish() without a sink still moves all 40 pending bytes into skippedBytes.
    quiet.finish();
    QCOMPARE(quiet.skippedBytes(), quint64(40));
    QCOMPARE(quiet.pendingBytes(), 0);
}

// Bytes an overflow drops, held ones and new ones, are one skipped span.
void TestStreamDecoder::overflowHandsEverySkippedByte()
{
    StreamDecoder decoder;
    Handed handed;
    decoder.feed(cuffFrame("120") + "tail", handed);
    QByteArray flood(int(StreamDecoder::maxBufferSize), 'x');
    // The first flood byte differs from the rest, so the comparison below also checks that it
    // follows "tail" in place.
    flood[0] = 'y';
    QVERIFY(decoder.feed(flood, handed).overflow);
    // Two items: the frame, then "tail" and the whole flood as one skipped span.
    QCOMPARE(handed.items.size(), 2);
    QCOMPARE(handed.bytes, cuffFrame("120") + "tail" + flood);
    QCOMPARE(handed.skippedBytes, decoder.skippedBytes());
    decoder.feed(cuffFrame("121"), handed);
    QCOMPARE(handed.items.last(), QStringLiteral("F P121 ") + hex(cuffFrame("121")));
}

// QTEST_APPLESS_MAIN builds no QApplication; none of these tests uses widgets or an event loop.
QTEST_APPLESS_MAIN(TestStreamDecoder)
#include "tst_streamdecoder.moc"
