/*
 * Keeps the traffic rows for a table view and turns each into cell text, colours, fonts and
 * tooltips. Rows are appended in batches into a vector that grows up to maxRows and then becomes a
 * ring: `head` marks the oldest row, and row() maps a table row through it. cellText() builds the
 * text that data() shows, so copying and display match. TrafficDirectionFilter sits on top to hide
 * one direction but always keeps session-start rows.
 */
#include "trafficmodel.h"

#include <QBrush>
#include <QColor>
#include <QFontDatabase>

namespace {

// toHex(' ') writes two lowercase digits per byte, space-separated: bytes 0x41 0x0D give "41 0d".
QString hexText(const QByteArray &bytes, int count)
{
    QString text = QString::fromLatin1(bytes.left(count).toHex(' '));
    return text;
}

QString asciiText(const QByteArray &bytes, int count)
{
    QString text;
    text.reserve(count);
    // Bounded by both `count` and the real size, so a count past the end stops early. A byte of
    // 0x80 or above is negative as a signed char and fails the first test, so it shows as '.'.
    for (int i = 0; i < count && i < bytes.size(); ++i) {
        const char c = bytes[i];
        text += (c >= 0x20 && c < 0x7f) ? QLatin1Char(c) : QLatin1Char('.');
    }
    return text;
}

} // namespace

TrafficModel::TrafficModel(QObject *parent)
    : QAbstractTableModel(parent)
    , fixedFont(QFontDatabase::systemFont(QFontDatabase::FixedFont))
{
    separatorFont.setBold(true);
}

int TrafficModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int TrafficModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString TrafficModel::cellText(const TrafficRow &row, int column) const
{
    // A 300-byte row shows its first 256 bytes, then the suffix naming all 300.
    const int shown = std::min(row.bytes.size(), shownBytes);
    const QString more = row.bytes.size() > shownBytes
        ? tr(" …（共 %1 字节）").arg(row.bytes.size()) : QString();
    // The table spans a session's start across the row from its first cell.
    if (row.kind == TrafficRow::SessionStart)
        return column == Time ? row.meaning() : QString();
    switch (column) {
    case Time:
        // Seconds, then the remainder padded to six digits: 1234567 µs gives "1.234567".
        return QStringLiteral("%1.%2").arg(row.micros / 1000000).arg(row.micros % 1000000, 6, 10, QLatin1Char('0'));
    case Direction:
        if (row.kind == TrafficRow::Alarm)
            return tr("报警");
        return row.direction == CaptureDirection::Rx ? tr("接收") : tr("发送");
    case Hex:
        return hexText(row.bytes, shown) + more;
    case Ascii:
        return asciiText(row.bytes, shown) + more;
    case Meaning:
        if (row.kind == TrafficRow::Command && commandNames)
            return commandNames(row.command);
        return row.meaning();
    default:
        return QString();
    }
}

QVariant TrafficModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes a view may still hold after a clear shrank the rows.
    if (!index.isValid() || index.row() >= int(rows.size()))
        return QVariant();
    const TrafficRow &r = row(index.row());
    if (role == Qt::DisplayRole)
        return cellText(r, index.column());
    if (role == Qt::ForegroundRole && r.kind == TrafficRow::Skipped)
        return QBrush(QColor(0x99, 0x33, 0x00));
    if (role == Qt::ForegroundRole && r.kind == TrafficRow::Alarm)
        return QBrush(QColor(0xc0, 0x00, 0x00));
    if (r.kind == TrafficRow::SessionStart) {
        if (role == Qt::BackgroundRole)
            return QBrush(QColor(0xdd, 0xe4, 0xee));
        if (role == Qt::FontRole)
            return separatorFont;
    }
    // The time of day beside the time since the session's start; the whole
    // meaning, which a narrow column cuts.
    if (role == Qt::ToolTipRole && index.column() == Time)
        return r.kind == TrafficRow::SessionStart ? r.meaning() : r.wallClockText();
    if (role == Qt::ToolTipRole && index.column() == Meaning)
        return cellText(r, Meaning);
    if (role == Qt::FontRole && (index.column() == Hex || index.column() == Ascii))
        return fixedFont;
    return QVariant();
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Time: return tr("时间（秒）");
    case Direction: return tr("方向");
    case Hex: return tr("十六进制");
    case Ascii: return tr("ASCII");
    case Meaning: return tr("含义");
    default: return QVariant();
    }
}

void TrafficModel::setCommandNames(std::function<QString(NibpCommand)> names)
{
    commandNames = std::move(names);
    // Only the Meaning column depends on the names, so only it is repainted.
    if (!rows.empty())
        emit dataChanged(index(0, Meaning), index(int(rows.size()) - 1, Meaning));
}

void TrafficModel::append(std::vector<TrafficRow> &&incoming)
{
    if (incoming.empty())
        return;
    // Counts dropped rows as well, so firstRowNumber() moves by exactly how far the ring turned.
    appended += qint64(incoming.size());
    // Of a batch larger than the bound, only its newest rows count.
    auto next = incoming.begin();
    // With maxRows 5, a batch of 8 keeps its last 5; older rows in it would be overwritten anyway.
    if (incoming.size() > std::size_t(maxRows))
        next = incoming.end() - maxRows;
    const int adding = int(incoming.end() - next);
    // With maxRows 5, 3 rows held and a batch of 4: 2 rows are inserted, and the other 2 overwrite
    // slots 0 and 1, leaving head at 2.
    const int growing = std::min(adding, maxRows - int(rows.size()));
    if (growing > 0) {
        const int start = int(rows.size());
        beginInsertRows(QModelIndex(), start, start + growing - 1);
        rows.insert(rows.end(), std::make_move_iterator(next), std::make_move_iterator(next + growing));
        endInsertRows();
        next += growing;
    }
    if (next != incoming.end()) {
        for (; next != incoming.end(); ++next) {
            rows[head] = std::move(*next);
            // Once full, the vector's size is maxRows, so `head` wraps within the ring.
            head = (head + 1) % rows.size();
        }
        // Every row's contents shift by the turn, so the whole table is reported as changed.
        emit dataChanged(index(0, 0), index(int(rows.size()) - 1, ColumnCount - 1));
    }
    // The caller's vector is left empty, with its moved-from rows discarded.
    incoming.clear();
}

void TrafficModel::clear()
{
    // A reset rather than a removal, because resetting `head` renumbers every row.
    beginResetModel();
    rows.clear();
    head = 0;
    appended = 0;
    endResetModel();
}

void TrafficDirectionFilter::setShown(Shown which)
{
    shown = which;
    // Makes the proxy test every source row again under the new choice.
    invalidateFilter();
}

bool TrafficDirectionFilter::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    if (shown == Both)
        return true;
    const auto *model = static_cast<const TrafficModel *>(sourceModel());
    // A session's start belongs to both directions.
    if (model->row(sourceRow).kind == TrafficRow::SessionStart)
        return true;
    const CaptureDirection direction = model->row(sourceRow).direction;
    // RxOnly accepts only Rx rows; TxOnly accepts every row that is not Rx.
    return (shown == RxOnly) == (direction == CaptureDirection::Rx);
}
