/*
 * Builds receive frames byte by byte: a type byte, a body of fixed size, then the trailer 0x0F
 * 0x0D. Also gives the raw bytes of a command frame.
 */
#include "testframes.h"

namespace {

QByteArray frame(char type, const QByteArray &body, int bodySize)
{
    // Checked only in debug builds; statusFrame, for example, needs exactly 27 body bytes to make
    // 30 bytes in all.
    Q_ASSERT(body.size() == bodySize);
    return char(type) + body + QByteArray("\x0F\x0D", 2);
}

} // namespace

QByteArray commandFrameBytes(NibpCommand command)
{
    const CommandFrame f = commandFrame(command);
    return QByteArray(reinterpret_cast<const char *>(f.data()), int(f.size()));
}

QByteArray cuffFrame(const char *digits)
{
    return frame('\x01', QByteArray(digits, 3), 3);
}

QByteArray cuffFrame(int mmHg)
{
    Q_ASSERT(mmHg >= 0 && mmHg <= 999);
    // 42 becomes "042", giving 0x01 '0' '4' '2' 0x0F 0x0D.
    return frame('\x01', QByteArray::number(mmHg).rightJustified(3, '0'), 3);
}

QByteArray restartFrame(const char *filler)
{
    return frame('\x02', QByteArray(filler, 3), 3);
}

QByteArray statusFrame(const char *body)
{
    return frame('\x03', QByteArray(body), 27);
}
