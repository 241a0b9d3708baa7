#include "trafficmeaning.h"

#include "moduleprotocol.h"

#include <QCoreApplication>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TrafficMeaning", text);
}

// The furthest a type byte stands before its terminator's 0x0F.
constexpr qsizetype reach = StreamDecoder::heldBytes - 1;

} // namespace

QString frameMeaning(const DecodedFrame &frame)
{
    switch (frame.type) {
    case DecodedFrame::CuffPressure:
        return tr("袖带压 %1 mmHg").arg(frame.cuffPressure);
    case DecodedFrame::CurveRestart:
        return tr("曲线重启");
    case DecodedFrame::Status:
        break;
    }
    QString mode = NibpClass::measureModeText(frame.measureMode);
    QString error = NibpClass::errorCodeText(frame.errorCode);
    if (error.isNull())
        error = tr("错误码 %1").arg(frame.errorCode);
    QString text = tr("状态：%1，%2，").arg(mode, error);
    if (frame.noResult)
        return text + tr("无结果");
    return text + tr("收缩压 %1 mmHg，平均压 %2 mmHg，舒张压 %3 mmHg，心率 %4 bpm")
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
        return tr("跳过：%1 字节不属于任何帧").arg(bytes.size());
    case Command:
        return QString::fromUtf8(commandName(command));
    case UnknownWrite:
        return tr("不是命令帧");
    case Alarm:
        return tr("报警：%1").arg(note);
    }
    return QString();
}

void TrafficSplitter::addSkipped(qint64 micros, const char *data, qsizetype size,
                                 std::vector<TrafficRow> &rows)
{
    if (size <= 0)
        return;
    TrafficRow row;
    row.micros = micros;
    row.kind = TrafficRow::Skipped;
    row.bytes = QByteArray(data, int(size));
    rows.push_back(std::move(row));
}

void TrafficSplitter::feed(qint64 micros, CaptureDirection direction, const QByteArray &bytes,
                           std::vector<TrafficRow> &rows)
{
    if (direction == CaptureDirection::Rx) {
        feedRx(micros, bytes, rows);
        return;
    }
    // The console writes one whole command frame at a time.
    TrafficRow row;
    row.micros = micros;
    row.direction = CaptureDirection::Tx;
    row.bytes = bytes;
    const auto *frame = reinterpret_cast<const quint8 *>(bytes.constData());
    const std::optional<NibpCommand> command = bytes.size() == qsizetype(commandFrameSize)
        ? parseCommandFrame(frame) : std::nullopt;
    row.kind = command ? TrafficRow::Command : TrafficRow::UnknownWrite;
    if (command)
        row.command = *command;
    rows.push_back(std::move(row));
}

void TrafficSplitter::feedRx(qint64 micros, const QByteArray &bytes, std::vector<TrafficRow> &rows)
{
    pending.append(bytes);
    const auto *data = reinterpret_cast<const quint8 *>(pending.constData());
    const qsizetype size = pending.size();
    qsizetype rowStart = 0; // first byte not in a row yet
    qsizetype k = std::max(scanFrom, qsizetype(0));
    for (; k + 1 < size; ++k) {
        if (data[k] != 0x0F || data[k + 1] != 0x0D)
            continue;
        qsizetype start = -1;
        if (k - 4 >= rowStart && data[k - 4] == cuffPressureFrameType)
            start = k - 4;
        else if (k - 4 >= rowStart && data[k - 4] == curveRestartFrameType)
            start = k - 4;
        else if (k - reach >= rowStart && data[k - reach] == statusFrameType)
            start = k - reach;
        if (start < 0)
            continue;
        addSkipped(micros, pending.constData() + rowStart, start - rowStart, rows);
        // The decoder reads the values; a frame alone in a fresh decoder is
        // decoded exactly as it is in the stream.
        std::vector<DecodedFrame> decoded;
        StreamDecoder decoder;
        decoder.feed(pending.constData() + start, k + 2 - start, decoded);
        TrafficRow row;
        row.micros = micros;
        row.kind = TrafficRow::Frame;
        row.bytes = QByteArray(pending.constData() + start, int(k + 2 - start));
        if (!decoded.empty())
            row.frame = decoded.front();
        rows.push_back(std::move(row));
        rowStart = k + 2;
        ++k; // past the 0x0D
    }
    // No terminator still to come can reach back before size - 1 - reach.
    const qsizetype keepFrom = std::max(rowStart, size - 1 - reach);
    addSkipped(micros, pending.constData() + rowStart, keepFrom - rowStart, rows);
    pending.remove(0, int(keepFrom));
    scanFrom = std::max(k, keepFrom) - keepFrom;
}

void TrafficSplitter::finish(qint64 micros, std::vector<TrafficRow> &rows)
{
    addSkipped(micros, pending.constData(), pending.size(), rows);
    pending.clear();
    scanFrom = 0;
}
