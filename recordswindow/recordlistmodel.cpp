/*
 * Presents a vector of measurement records as a flat table model whose cell texts are built on
 * demand by cellText(), answering only DisplayRole. setRecords() replaces the whole list with a
 * model reset, while setReference() and setSubject() change one field of listed rows and signal
 * just that cell, so views keep their rows and selection. Rows are positions in the vector that
 * records() returns.
 */
#include "recordlistmodel.h"

#include "recordtexts.h"

#include <QDateTime>

namespace {

// Stored times are UTC; they are shown in local time, to the second.
QString shownTime(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A measureMode of 0 gets the first label; every other value gets the second.
QString modeText(int mode)
{
    return mode == 0 ? QObject::tr("成人") : QObject::tr("儿童");
}

// Results exist only for a measurement that gave them.
QString pressureText(const MeasurementRecord &record, int value)
{
    // The value is shown for Result and Error outcomes; every other outcome shows "-".
    return record.outcome == MeasurementOutcome::Result || record.outcome == MeasurementOutcome::Error
               ? QString::number(value)
               : QStringLiteral("-");
}

QString referenceText(const MeasurementRecord &record)
{
    // Shown as systolic/diastolic, for example 120/80; a record without a reference gets an empty
    // cell.
    return record.reference ? QStringLiteral("%1/%2").arg(record.reference->systolic).arg(record.reference->diastolic)
                            : QString();
}

QString cellText(const MeasurementRecord &r, int column)
{
    // Column numbers follow the Column enum; any number outside it gives an empty cell.
    switch (column) {
    case RecordListModel::Start: return shownTime(r.start);
    case RecordListModel::End: return shownTime(r.end);
    case RecordListModel::Port: return r.port;
    case RecordListModel::ModuleId: return r.moduleId;
    case RecordListModel::Mode: return modeText(r.measureMode);
    case RecordListModel::Systolic: return pressureText(r, r.systolic);
    case RecordListModel::Mean: return pressureText(r, r.meanPressure);
    case RecordListModel::Diastolic: return pressureText(r, r.diastolic);
    case RecordListModel::Pulse: return pressureText(r, r.pulseRate);
    // Shown for every outcome, including a code of 0.
    case RecordListModel::ErrorCode: return QString::number(r.errorCode);
    case RecordListModel::Outcome: return RecordTexts::outcome(r.outcome);
    case RecordListModel::Reference: return referenceText(r);
    case RecordListModel::Subject: return r.subject;
    case RecordListModel::Virtual: return r.isVirtual ? QObject::tr("虚拟") : QString();
    default: return QString();
    }
}

} // namespace

int RecordListModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invalid root index has rows, so no row has children.
    return parent.isValid() ? 0 : int(listed.size());
}

int RecordListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RecordListModel::data(const QModelIndex &index, int role) const
{
    // Only DisplayRole is answered, and a row past the list gets no data.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= int(listed.size()))
        return QVariant();
    return cellText(listed[std::size_t(index.row())], index.column());
}

QVariant RecordListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    // One title per Column, in enum order; QT_TR_NOOP only marks the texts, and tr() translates
    // them when the header is drawn.
    static const char *const titles[ColumnCount] = {
        QT_TR_NOOP("开始"),   QT_TR_NOOP("结束"),   QT_TR_NOOP("串口"), QT_TR_NOOP("模块标识"),
        QT_TR_NOOP("模式"),   QT_TR_NOOP("收缩压"), QT_TR_NOOP("平均压"), QT_TR_NOOP("舒张压"),
        QT_TR_NOOP("脉率"),   QT_TR_NOOP("错误码"), QT_TR_NOOP("结果"), QT_TR_NOOP("参考值"),
        QT_TR_NOOP("受试者"), QT_TR_NOOP("虚拟模块"),
    };
    return section >= 0 && section < ColumnCount ? tr(titles[section]) : QVariant();
}

void RecordListModel::setRecords(std::vector<MeasurementRecord> records)
{
    // A reset makes views drop every index and the selection of the old rows.
    beginResetModel();
    listed = std::move(records);
    endResetModel();
}

void RecordListModel::setReference(int row, std::optional<ReferencePressure> reference)
{
    // A row outside the list is ignored without a signal.
    if (row < 0 || row >= int(listed.size()))
        return;
    listed[std::size_t(row)].reference = reference;
    // Only the Reference cell of that row is repainted.
    emit dataChanged(index(row, Reference), index(row, Reference));
}

void RecordListModel::setSubject(const std::vector<int> &rows, const QString &subject)
{
    for (const int row : rows) {
        // Rows outside the list are skipped; every valid row sends its own dataChanged for the
        // Subject cell.
        if (row < 0 || row >= int(listed.size()))
            continue;
        listed[std::size_t(row)].subject = subject;
        emit dataChanged(index(row, Subject), index(row, Subject));
    }
}
