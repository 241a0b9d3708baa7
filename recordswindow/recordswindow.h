#ifndef RECORDSWINDOW_H
#define RECORDSWINDOW_H

#include "measurementrecord.h"
#include "recordlistmodel.h"
#include "recordstore.h"

#include <QWidget>

#include <memory>
#include <vector>

namespace Ui {
class RecordsWindow;
}

// The measurement records window: the stored records with a filter by
// module identifier and date, the reference values of a record, the subject
// id of records, the criterion 1 figures of the selected records (labelled
// with what they may claim below the 255 readings of a validation) and
// their criterion 2 figures over the ones with a subject id (records of a
// virtual module only when asked for), their CSV export and the cuff pressure curve of the
// current record. A store it cannot write is opened to read. It also holds
// the two settings of the console's recording: where the store is and
// which module identifier new records get.
class RecordsWindow : public QWidget
{
    Q_OBJECT

public:
    explicit RecordsWindow(QWidget *parent = nullptr);
    ~RecordsWindow() override;

    // Opens the store at the configured location and lists the records that
    // match the filter again, keeping the current record when it is still
    // listed.
    void reload();
    // The listed records that are selected, in the listed order.
    std::vector<MeasurementRecord> selectedRecords() const;
    // Writes `records` as CSV (a header line, then one row each) to `path`;
    // false and errorString() when the file cannot be written.
    bool exportCsv(const QString &path, const std::vector<MeasurementRecord> &records);
    QString errorString() const { return lastError; }

    // The longest the window waits for the store (a lock, a server).
    static constexpr int browseWaitLimitMs = 2000;

signals:
    void storeLocationChanged(const QString &location);
    void moduleIdChanged(const QString &moduleId);

private:
    void applyLocation();
    void applyModuleId();
    void showRecords();
    void selectionChanged();
    void setReference(bool clear);
    // Sets the subject id typed in the window on every selected record, or
    // clears it when nothing (or only spaces) is typed; a subject id that
    // subjectProblem() refuses is said and changes nothing.
    void setSubject();
    void showFigures();
    void showCurve();
    void exportSelection();
    RecordFilter filter() const;
    const MeasurementRecord *currentRecord() const;
    void showError(const QString &text);

    std::unique_ptr<Ui::RecordsWindow> ui;
    RecordStore store;
    RecordListModel *recordList = nullptr; // owned by this window
    bool listing = false; // the list is being filled: selection signals wait
    QString lastError;
};

#endif // RECORDSWINDOW_H
