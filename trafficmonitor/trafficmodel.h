#ifndef TRAFFICMODEL_H
#define TRAFFICMODEL_H

#include "trafficmeaning.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QSortFilterProxyModel>

#include <functional>
#include <vector>

// The rows the traffic monitor shows, oldest first, at most maxRows of them.
// A session's start is a row of its own (its text in the Time column, which
// the table spans across the row); each row's time counts from its
// session's start, and its tooltip gives the time of day.
// Once full, the rows are a ring: new rows overwrite the oldest and the
// table is told that the rows changed, not that some left and others came,
// so a full table costs the view no more than a repaint per batch.
class TrafficModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Time, Direction, Hex, Ascii, Meaning, ColumnCount };
    static constexpr int defaultMaxRows = 20000;
    // Longer rows show their first bytes and their length.
    static constexpr int shownBytes = 256;

    explicit TrafficModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Appends `rows` in one insertion, dropping the oldest rows beyond the bound.
    void append(std::vector<TrafficRow> &&rows);
    void clear();
    void setMaxRows(int rows) { maxRows = rows; }
    int maximumRows() const { return maxRows; }
    const TrafficRow &row(int index) const { return rows[(head + std::size_t(index)) % rows.size()]; }
    // How many rows came before row 0 since the table was made or cleared:
    // a row that was row r is row r - (after - before) once this number
    // went from `before` to `after`.
    qint64 firstRowNumber() const { return appended - qint64(rows.size()); }

    // The text of one cell, as shown.
    QString cellText(const TrafficRow &row, int column) const;
    // What a written command is called in the Meaning column; without
    // names, its name for logs ("StartManualMeasurement").
    void setCommandNames(std::function<QString(NibpCommand)> names);

private:
    std::vector<TrafficRow> rows; // oldest at `head` once full
    std::size_t head = 0;
    qint64 appended = 0; // rows given to append() since the last clear
    int maxRows = defaultMaxRows;
    QFont fixedFont; // looked up once: a lookup per cell costs a font match
    QFont separatorFont; // a session's start: bold
    std::function<QString(NibpCommand)> commandNames;
};

// Shows the rows of one direction, or all; a session's start shows in both.
class TrafficDirectionFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    enum Shown { Both, RxOnly, TxOnly };
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setShown(Shown which);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    Shown shown = Both;
};

#endif // TRAFFICMODEL_H
