/*
 * Opens the record store, lists the records that match the filter through RecordListModel, and
 * keeps the reference and subject editors, accuracy figures and cuff curve in step with the
 * selection. Control runs from reload() to showRecords() to selectionChanged(), which calls
 * showFigures() and showCurve(). Edits write to the store first and then patch the listed rows in
 * place, without listing again. The listing flag holds back selection signals during a refill
 * until the new list and the restored selection are ready, and showError() puts both errors and
 * status messages in one label.
 */
#include "recordswindow.h"
#include "ui_recordswindow.h"

#include "accuracystats.h"
#include "recordcsv.h"
#include "recordsettings.h"
#include "recordtexts.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>

namespace {

QString figureText(double value)
{
    // Two decimals, for example 1.234 becomes "1.23".
    return QString::number(value, 'f', 2);
}

} // namespace

RecordsWindow::RecordsWindow(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::RecordsWindow)
{
    ui->setupUi(this);

    // Parented to this window, which therefore owns it.
    recordList = new RecordListModel(this);
    ui->recordTable->setModel(recordList);
    ui->recordTable->verticalHeader()->hide();
    // Rows of one line each, without measuring their contents.
    ui->recordTable->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->recordTable->horizontalHeader()->setStretchLastSection(true);

    // Two rows (systolic, diastolic) and six columns, matching the six texts per row that
    // showFigures() writes; changing the count means changing both loops there too.
    ui->figuresTable->setRowCount(2);
    ui->figuresTable->setColumnCount(6);
    ui->figuresTable->setVerticalHeaderLabels({tr("收缩压"), tr("舒张压")});
    ui->figuresTable->setHorizontalHeaderLabels(
        {tr("n"), tr("平均差"), tr("标准差"), tr("下限"), tr("上限"), tr("判定")});
    ui->criterionTwoTable->setRowCount(2);
    ui->criterionTwoTable->setColumnCount(6);
    ui->criterionTwoTable->setVerticalHeaderLabels({tr("收缩压"), tr("舒张压")});
    ui->criterionTwoTable->setHorizontalHeaderLabels(
        {tr("受试者数"), tr("读数"), tr("平均差"), tr("各受试者平均差的标准差"), tr("限值"), tr("判定")});
    // Two rows each, whole, without a scroll bar.
    for (QTableWidget *table : {ui->figuresTable, ui->criterionTwoTable}) {
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        table->horizontalHeader()->setStretchLastSection(true);
        table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        table->setFixedHeight(table->horizontalHeader()->sizeHint().height()
                              + 2 * table->verticalHeader()->defaultSectionSize() + 2 * table->frameWidth());
    }
    // Shown again only when showFigures() has a scope text to put in it.
    ui->scopeLabel->hide();

    // showCurve() draws into this first graph; the pressure axis stays fixed at 0 to 300 mmHg
    // while the time axis follows each curve.
    ui->curvePlot->addGraph();
    ui->curvePlot->xAxis->setLabel(tr("时间 (s)"));
    ui->curvePlot->yAxis->setLabel(tr("袖带压 (mmHg)"));
    ui->curvePlot->yAxis->setRange(0, 300);

    const QDate today = QDate::currentDate();
    // The default span is the last 30 days up to today; it filters only while the date filter is
    // switched on.
    ui->sinceDate->setDate(today.addDays(-30));
    ui->untilDate->setDate(today);

    const QString location = storeLocationSetting();
    ui->locationEdit->setText(location);
    // The placeholder shows the default location while the edit is empty.
    ui->locationEdit->setPlaceholderText(RecordStore::defaultLocation());
    ui->moduleIdEdit->setText(moduleIdSetting());

    connect(ui->applyLocationButton, &QPushButton::clicked, this, &RecordsWindow::applyLocation);
    connect(ui->locationEdit, &QLineEdit::returnPressed, this, &RecordsWindow::applyLocation);
    connect(ui->moduleIdEdit, &QLineEdit::editingFinished, this, &RecordsWindow::applyModuleId);
    connect(ui->refreshButton, &QPushButton::clicked, this, &RecordsWindow::reload);
    // Filter changes call showRecords(), not reload(), so they never reopen a closed store.
    connect(ui->moduleFilterOn, &QCheckBox::toggled, this, &RecordsWindow::showRecords);
    connect(ui->moduleFilter, &QLineEdit::editingFinished, this, &RecordsWindow::showRecords);
    connect(ui->dateFilterOn, &QCheckBox::toggled, this, &RecordsWindow::showRecords);
    connect(ui->sinceDate, &QDateEdit::dateChanged, this, &RecordsWindow::showRecords);
    connect(ui->untilDate, &QDateEdit::dateChanged, this, &RecordsWindow::showRecords);
    connect(ui->recordTable->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Changes made while showRecords() refills the list are ignored; showRecords() calls
        // selectionChanged() itself once it is done.
        if (!listing)
            selectionChanged();
    });
    connect(ui->setReferenceButton, &QPushButton::clicked, this, [this] { setReference(false); });
    connect(ui->clearReferenceButton, &QPushButton::clicked, this, [this] { setReference(true); });
    connect(ui->setSubjectButton, &QPushButton::clicked, this, &RecordsWindow::setSubject);
    connect(ui->subjectEdit, &QLineEdit::returnPressed, this, &RecordsWindow::setSubject);
    connect(ui->exportButton, &QPushButton::clicked, this, &RecordsWindow::exportSelection);
    connect(ui->includeVirtualCheck, &QCheckBox::toggled, this, &RecordsWindow::showFigures);

    // Opens the store and fills the list the first time.
    reload();
}

RecordsWindow::~RecordsWindow()
{
    // The table goes with QWidget's destructor, after this one, and may
    // still signal a changed selection then.
    disconnect(ui->recordTable->selectionModel(), nullptr, this, nullptr);
}

void RecordsWindow::applyLocation()
{
    const QString location = ui->locationEdit->text().trimmed();
    // The setting is saved before closing the store, because reload() opens whatever
    // storeLocationSetting() holds; the signal is sent even when that open fails.
    setStoreLocationSetting(location);
    store.close();
    reload();
    emit storeLocationChanged(location);
}

void RecordsWindow::applyModuleId()
{
    const QString moduleId = ui->moduleIdEdit->text().trimmed();
    // editingFinished also fires when focus leaves the edit, so the signal is sent only when the
    // text differs from the stored setting.
    if (moduleId == moduleIdSetting())
        return;
    setModuleIdSetting(moduleId);
    emit moduleIdChanged(moduleId);
}

void RecordsWindow::reload()
{
    if (!store.isOpen()) {
        // Browsing needs no write access: a store this window cannot write
        // (a read-only file, another user's) is opened to read.
        store.setWaitLimitMs(browseWaitLimitMs);
        const QString location = storeLocationSetting();
        bool opened = store.open(location);
        // Taken after the read-write attempt, so the message shown is that attempt's, even when
        // the read-only retry also fails.
        const QString why = store.errorString();
        // The read-only retry happens only when the store does not report the location itself as
        // bad.
        if (!opened && !store.badLocation())
            opened = store.open(location, RecordStore::OpenMode::ReadOnly);
        if (!opened) {
            recordList->setRecords({});
            selectionChanged(); // nothing is selected now: no figures, no curve
            showError(why);
            return;
        }
    }
    showRecords();
}

RecordFilter RecordsWindow::filter() const
{
    RecordFilter f;
    if (ui->moduleFilterOn->isChecked())
        f.moduleId = ui->moduleFilter->text().trimmed();
    if (ui->dateFilterOn->isChecked()) {
        // Whole local days, both ends included.
        f.since = QDateTime(ui->sinceDate->date(), QTime(0, 0)).toUTC();
        // Local midnight after the last day is the open upper end: since day D and until day E
        // cover D 00:00 up to, but not including, E+1 00:00 local time, converted to UTC.
        f.until = QDateTime(ui->untilDate->date().addDays(1), QTime(0, 0)).toUTC();
    }
    return f;
}

void RecordsWindow::showRecords()
{
    if (!store.isOpen())
        return;
    const MeasurementRecord *current = currentRecord();
    // The id is saved before the reset clears the selection; with no single current record it is
    // 0.
    const qint64 currentId = current ? current->id : 0;
    auto found = store.records(filter());
    if (!found) {
        showError(store.errorString());
        return;
    }
    showError(QString());
    // Set across the reset and selectRow(), so their selection signals do not refigure anything
    // against a half-restored list.
    listing = true;
    recordList->setRecords(std::move(*found));
    const std::vector<MeasurementRecord> &listed = recordList->records();
    // The first listed row with the saved id is selected again; when that record is no longer
    // listed, nothing is selected.
    for (int row = 0; row < int(listed.size()); ++row) {
        if (listed[std::size_t(row)].id == currentId) {
            ui->recordTable->selectRow(row);
            break;
        }
    }
    ui->recordTable->resizeColumnsToContents();
    listing = false;
    selectionChanged();
}

const MeasurementRecord *RecordsWindow::currentRecord() const
{
    // Only a selection of exactly one row gives a current record; none, or several, gives nullptr.
    const QList<QModelIndex> rows = ui->recordTable->selectionModel()->selectedRows();
    const std::vector<MeasurementRecord> &listed = recordList->records();
    if (rows.size() != 1 || rows.first().row() >= int(listed.size()))
        return nullptr;
    return &listed[std::size_t(rows.first().row())];
}

std::vector<MeasurementRecord> RecordsWindow::selectedRecords() const
{
    // In the listed order, whatever order the rows were selected in.
    QModelIndexList rows = ui->recordTable->selectionModel()->selectedRows();
    // selectedRows() returns one index per row, and sorting them orders them by row.
    std::sort(rows.begin(), rows.end());
    const std::vector<MeasurementRecord> &listed = recordList->records();
    std::vector<MeasurementRecord> selected;
    for (const QModelIndex &row : rows)
        if (row.row() < int(listed.size()))
            selected.push_back(listed[std::size_t(row.row())]);
    return selected;
}

void RecordsWindow::selectionChanged()
{
    const MeasurementRecord *record = currentRecord();
    // The pointer converts to bool: enabled only with a single current record.
    ui->setReferenceButton->setEnabled(record);
    ui->clearReferenceButton->setEnabled(record && record->reference);
    // Without a reference the spin boxes keep their last values.
    if (record && record->reference) {
        ui->referenceSystolic->setValue(record->reference->systolic);
        ui->referenceDiastolic->setValue(record->reference->diastolic);
    }
    // The subject goes on any number of records; the edit shows the one of
    // a single record that has one, and keeps what was typed otherwise.
    ui->setSubjectButton->setEnabled(ui->recordTable->selectionModel()->hasSelection());
    if (record && !record->subject.isEmpty())
        ui->subjectEdit->setText(record->subject);
    showFigures();
    showCurve();
}

void RecordsWindow::setReference(bool clear)
{
    const MeasurementRecord *record = currentRecord();
    if (!record)
        return;
    // Clearing passes an empty reference to the store.
    std::optional<ReferencePressure> reference;
    if (!clear) {
        reference = ReferencePressure{ui->referenceSystolic->value(), ui->referenceDiastolic->value()};
        // A reference that referenceProblem() refuses is reported and nothing is written.
        if (!referenceProblem(*reference).isEmpty()) {
            showError(tr("参考值须满足 0 < 舒张压 < 收缩压 ≤ %1 mmHg，当前为 %2/%3，未保存。")
                          .arg(ReferencePressure::maximum)
                          .arg(reference->systolic)
                          .arg(reference->diastolic));
            return;
        }
    }
    // The model is changed only after the store accepted the change.
    if (!store.setReference(record->id, reference)) {
        showError(store.errorString());
        return;
    }
    // Only this record changed: its row is updated in place, which keeps a
    // long list, and the operator's place in it, as they are (reading the
    // whole list again took a second per 100,000 records).
    recordList->setReference(ui->recordTable->selectionModel()->selectedRows().first().row(), reference);
    showError(QString());
    // Refreshes the buttons, spin boxes, figures and curve for the changed reference.
    selectionChanged();
}

void RecordsWindow::setSubject()
{
    QModelIndexList rows = ui->recordTable->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    // Sorted so that ids and changedRows follow the listed order.
    std::sort(rows.begin(), rows.end());
    const QString subject = ui->subjectEdit->text().trimmed();
    if (const QString problem = subjectProblem(subject); !problem.isEmpty()) {
        // Counted in code points through toUcs4(), so a character outside the BMP counts once. The
        // length message is chosen when the text is too long; otherwise the refusal is for a
        // control character or line break.
        const int length = int(subject.toUcs4().size());
        showError(length > subjectMaximumLength
                      ? tr("受试者编号至多 %1 个字符，当前为 %2 个，未保存。").arg(subjectMaximumLength).arg(length)
                      : tr("受试者编号不能含控制字符或换行，未保存。"));
        return;
    }
    const std::vector<MeasurementRecord> &listed = recordList->records();
    std::vector<qint64> ids;
    std::vector<int> changedRows;
    for (const QModelIndex &row : rows) {
        // Rows past the list are skipped, which keeps ids and changedRows parallel.
        if (row.row() < int(listed.size())) {
            ids.push_back(listed[std::size_t(row.row())].id);
            changedRows.push_back(row.row());
        }
    }
    if (!store.setSubject(ids, subject)) {
        showError(store.errorString());
        return;
    }
    // Only these records changed: their rows are updated in place.
    recordList->setSubject(changedRows, subject);
    // The edit shows the trimmed text that was saved.
    ui->subjectEdit->setText(subject);
    // An empty subject means the subject ids were cleared, which gets its own message.
    showError(subject.isEmpty() ? tr("已清除 %1 条记录的受试者").arg(ids.size())
                                : tr("已将 %1 条记录的受试者设为 %2").arg(ids.size()).arg(subject));
    // Criterion 2 figures depend on subject ids; the selection itself is unchanged, so only the
    // figures are recomputed.
    showFigures();
}

void RecordsWindow::showFigures()
{
    // Uses the selected records; virtual-module records are counted only when the box is checked.
    // An empty selection gives n of 0.
    const AccuracyReport report = accuracyReport(selectedRecords(), ui->includeVirtualCheck->isChecked());
    const AgreementFigures *rows[] = {&report.systolic, &report.diastolic};
    for (int row = 0; row < 2; ++row) {
        const AgreementFigures &f = *rows[row];
        // n and the verdict are always shown; the figures only when f.enough() holds.
        const QString texts[] = {
            QString::number(f.n),
            f.enough() ? figureText(f.meanDifference) : QString(),
            f.enough() ? figureText(f.sd) : QString(),
            f.enough() ? figureText(f.lowerLimit) : QString(),
            f.enough() ? figureText(f.upperLimit) : QString(),
            RecordTexts::verdict(f),
        };
        for (int column = 0; column < 6; ++column)
            ui->figuresTable->setItem(row, column, new QTableWidgetItem(texts[column]));
    }
    // The scope text depends on the systolic n alone.
    const QString scope = RecordTexts::criterionOneScope(report.systolic.n);
    ui->scopeLabel->setText(scope);
    ui->scopeLabel->setVisible(!scope.isEmpty());

    const SubjectFigures *subjectRows[] = {&report.systolicBySubject, &report.diastolicBySubject};
    for (int row = 0; row < 2; ++row) {
        const SubjectFigures &f = *subjectRows[row];
        const QString texts[] = {
            QString::number(f.subjects),
            QString::number(f.readings),
            f.enough() ? figureText(f.meanDifference) : QString(),
            f.enough() ? figureText(f.sdOfSubjectMeans) : QString(),
            // No SD passes beyond a mean difference of 5 mmHg.
            f.enough() ? (f.sdLimit > 0 ? figureText(f.sdLimit) : QStringLiteral("-")) : QString(),
            RecordTexts::verdict(f),
        };
        for (int column = 0; column < 6; ++column)
            ui->criterionTwoTable->setItem(row, column, new QTableWidgetItem(texts[column]));
    }
}

void RecordsWindow::showCurve()
{
    // Left empty when there is no current record or the samples cannot be read, which clears the
    // graph.
    QVector<double> seconds;
    QVector<double> pressures;
    if (const MeasurementRecord *record = currentRecord()) {
        const auto samples = store.samples(record->id);
        if (!samples)
            showError(store.errorString());
        else
            for (const CuffSample &sample : *samples) {
                seconds.append(sample.seconds);
                pressures.append(sample.pressure);
            }
    }
    // The last argument tells QCustomPlot the keys are already sorted.
    ui->curvePlot->graph(0)->setData(seconds, pressures, true);
    // The time axis spans at least 1 s; for example, a last sample at 42.5 s gives 0 to 42.5, and
    // no samples give 0 to 1.
    ui->curvePlot->xAxis->setRange(0, seconds.isEmpty() ? 1 : std::max(1.0, seconds.last()));
    ui->curvePlot->replot();
}

bool RecordsWindow::exportCsv(const QString &path, const std::vector<MeasurementRecord> &records)
{
    // QSaveFile replaces the file at path only on commit(), so a failed export leaves any file
    // already there unchanged.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        lastError = tr("无法写入 %1：%2").arg(path, file.errorString());
        return false;
    }
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out << recordCsvHeader() << '\n';
    for (const MeasurementRecord &r : records)
        out << recordCsvRow(r) << '\n';
    out.flush();
    // Write errors surface here, at commit, and are kept in lastError like open errors.
    if (!file.commit()) {
        lastError = tr("无法写入 %1：%2").arg(path, file.errorString());
        return false;
    }
    return true;
}

void RecordsWindow::exportSelection()
{
    std::vector<MeasurementRecord> chosen = selectedRecords();
    // With no selection, every listed record is exported, meaning the filtered list and not the
    // whole store.
    if (chosen.empty())
        chosen = recordList->records();
    const QString path = QFileDialog::getSaveFileName(this, tr("导出测量记录"), QStringLiteral("records.csv"),
                                                      tr("CSV 文件 (*.csv)"));
    if (path.isEmpty())
        return;
    // The message label carries the success message as well as the error.
    if (!exportCsv(path, chosen))
        showError(lastError);
    else
        showError(tr("已导出 %1 条记录到 %2").arg(chosen.size()).arg(path));
}

void RecordsWindow::showError(const QString &text)
{
    // One label serves errors and status; empty text clears it.
    ui->messageLabel->setText(text);
}
