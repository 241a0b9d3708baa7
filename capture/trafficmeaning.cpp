/*
 * Turns a session's traffic into display rows and renders each row's meaning and wall-clock time
 * as translatable text. TrafficSplitter appends one row per received stream piece or per written
 * chunk to a caller's vector. meaning() dispatches on the row's kind, and received frames go
 * through frameMeaning.
 */
#include "trafficmeaning.h"

#include "moduleprotocol.h"

#include <QCoreApplication>
#include <QDateTime>

namespace {

// The meanings' texts, for translation.
class TrafficMeaning
{
    // Only gives tr() a translation context for the texts below; it is never instantiated.
    Q_DECLARE_TR_FUNCTIONS(TrafficMeaning)
};

} // namespace

QString frameMeaning(const DecodedFrame &frame)
{
    // Cuff pressure and curve restart return at once; only a status frame falls through to the
    // shared formatting below.
    switch (frame.type) {
    case DecodedFrame::CuffPressure:
        return TrafficMeaning::tr("袖带压 %1 mmHg").arg(frame.cuffPressure);
    case DecodedFrame::CurveRestart:
        return TrafficMeaning::tr("曲线重启");
    case DecodedFrame::Status:
        break;
    }
    QString mode = NibpClass::measureModeText(frame.measureMode);
    QString error = NibpClass::errorCodeText(frame.errorCode);
    // A code that errorCodeText does not know comes back null and is shown by its number.
    if (error.isNull())
        error = TrafficMeaning::tr("错误码 %1").arg(frame.errorCode);
    QString text = TrafficMeaning::tr("状态：%1，%2，").arg(mode, error);
    // A frame without a result stops after mode and error, so its pressures are never shown.
    if (frame.noResult)
        return text + TrafficMeaning::tr("无结果");
    return text + TrafficMeaning::tr("收缩压 %1 mmHg，平均压 %2 mmHg，舒张压 %3 mmHg，心率 %4 bpm")
                      .arg(frame.systolic)
                      .arg(frame.meanPressure)
                      .arg(frame.diastolic)
                      .arg(frame.pulseRate);
}

QString TrafficRow::meaning() const
{
    switch (kind) {
    case Frame:
        return frameMeaning(frame);
    case Skipped:
        return TrafficMeaning::tr("跳过：%1 字节不属于任何帧").arg(bytes.size());
    case Command:
        return QString::fromUtf8(commandName(command));
    case UnknownWrite:
        return TrafficMeaning::tr("不是命令帧");
    case Alarm:
        return TrafficMeaning::tr("报警：%1").arg(note);
    case SessionStart:
        return QStringLiteral("—— %1 · %2 ——")
            .arg(note, QDateTime::fromMSecsSinceEpoch(sessionStart).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
    return QString();
}

QString TrafficRow::wallClockText() const
{
    if (sessionStart == 0)
        return QString();
    // The offset is truncated to whole milliseconds: sessionStart 1000 and micros 42500 give 1000
    // + 42 = 1042 ms since the epoch.
    return QDateTime::fromMSecsSinceEpoch(sessionStart + micros / 1000)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

void TrafficSplitter::received(qint64 micros, const std::vector<StreamPiece> &pieces,
                               std::vector<TrafficRow> &rows)
{
    // Every piece gets the same stamp, the time of the chunk that completed it.
    for (const StreamPiece &piece : pieces) {
        TrafficRow row;
        row.micros = micros;
        row.kind = piece.isFrame ? TrafficRow::Frame : TrafficRow::Skipped;
        row.bytes = piece.bytes;
        row.frame = piece.frame;
        rows.push_back(std::move(row));
    }
}

void TrafficSplitter::sent(qint64 micros, const QByteArray &bytes, std::vector<TrafficRow> &rows)
{
    // The console writes one whole command frame at a time.
    TrafficRow row;
    row.micros = micros;
    row.direction = CaptureDirection::Tx;
    row.bytes = bytes;
    const auto *frame = reinterpret_cast<const quint8 *>(bytes.constData());
    // Only a chunk of exactly commandFrameSize bytes is parsed. Any other length, or a parse that
    // fails, becomes UnknownWrite.
    const std::optional<NibpCommand> command = bytes.size() == qsizetype(commandFrameSize)
        ? parseCommandFrame(frame) : std::nullopt;
    row.kind = command ? TrafficRow::Command : TrafficRow::UnknownWrite;
    if (command)
        row.command = *command;
    rows.push_back(std::move(row));
}
