#ifndef RECORDLISTMODEL_H
#define RECORDLISTMODEL_H

#include "measurementrecord.h"

#include <QAbstractTableModel>

#include <optional>
#include <vector>

// The listed measurement records as the records window's table shows them,
// one row each, texts made when a cell is painted: a store of 100,000
// records costs the records and no item per cell.
class RecordListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        Start, End, Port, ModuleId, Mode, Systolic, Mean, Diastolic, Pulse, ErrorCode, Outcome, Reference,
        Subject,
        Virtual, ColumnCount
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Lists `records` instead of the ones before (a model reset).
    void setRecords(std::vector<MeasurementRecord> records);
    const std::vector<MeasurementRecord> &records() const { return listed; }
    // Sets the reference of the record in `row` as the store now has it.
    void setReference(int row, std::optional<ReferencePressure> reference);
    // Sets the subject id of the records in `rows` as the store now has it.
    void setSubject(const std::vector<int> &rows, const QString &subject);

private:
    std::vector<MeasurementRecord> listed;
};

#endif // RECORDLISTMODEL_H
