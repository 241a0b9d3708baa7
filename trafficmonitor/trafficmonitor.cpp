#include "trafficmonitor.h"
#include "ui_trafficmonitor.h"

#include "portsession.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>

#include <algorithm>

TrafficMonitor::TrafficMonitor(QWidget *parent)
    : QWidget(parent, Qt::Window)
    , ui(new Ui::TrafficMonitor)
{
    ui->setupUi(this);
    ui->table->setModel(&rows);
    ui->table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    setColumnWidths();
    // Rows of one line each, without measuring their contents.
    ui->table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ui->table->verticalHeader()->setDefaultSectionSize(ui->table->fontMetrics().height() + 4);

    auto *copy = new QAction(this);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(copy);
    connect(copy, &QAction::triggered, this, &TrafficMonitor::copySelectedRows);
    connect(ui->copyButton, &QPushButton::clicked, this, &TrafficMonitor::copySelectedRows);
    connect(ui->clearButton, &QPushButton::clicked, this, [this] {
        rows.clear();
        pending.clear();
        spanSessionRows();
        updateCount();
    });
    connect(ui->pauseButton, &QPushButton::toggled, this, [this](bool paused) {
        ui->pauseButton->setText(paused ? tr("继续") : tr("暂停"));
        if (!paused)
            update();
    });
    // The filter stands between the rows and the table only while it
    // filters: mapping every inserted and dropped row costs time otherwise.
    connect(ui->directionBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        const auto shown = TrafficDirectionFilter::Shown(index);
        filter.setShown(shown);
        const bool filtering = shown != TrafficDirectionFilter::Both;
        filter.setSourceModel(filtering ? &rows : nullptr);
        QAbstractItemModel *model = filtering ? static_cast<QAbstractItemModel *>(&filter) : &rows;
        if (ui->table->model() != model) {
            ui->table->setModel(model);
            setColumnWidths();
        }
        spanSessionRows();
    });

    // Follow the newest row unless the operator has scrolled up to read.
    // Whether to follow is decided where the operator moves the view, not
    // at each update: resizing the window, new rows or a cleared table
    // change the scroll range without moving the view, and must not stop
    // the following.
    QScrollBar *bar = ui->table->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { followNewest = value == bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (followNewest)
            bar->setValue(maximum);
    });

    updateTimer.setInterval(updateIntervalMs);
    updateTimer.setSingleShot(true);
    connect(&updateTimer, &QTimer::timeout, this, &TrafficMonitor::update);
    updateCount();
}

TrafficMonitor::~TrafficMonitor()
{
    // The table goes with QWidget's destructor, after this one, and its
    // scroll bar still signals then.
    disconnect(ui->table->verticalScrollBar(), nullptr, this, nullptr);
}

void TrafficMonitor::setColumnWidths()
{
    ui->table->setColumnWidth(TrafficModel::Time, 110);
    ui->table->setColumnWidth(TrafficModel::Direction, 50);
    ui->table->setColumnWidth(TrafficModel::Hex, 300);
    ui->table->setColumnWidth(TrafficModel::Ascii, 180);
}

void TrafficMonitor::setCommandNames(std::function<QString(NibpCommand)> names)
{
    rows.setCommandNames(std::move(names));
}

void TrafficMonitor::showMonitor()
{
    show();
    raise();
    activateWindow();
}

void TrafficMonitor::takeReceived(qint64 micros, const std::vector<StreamPiece> &pieces)
{
    TrafficSplitter::received(micros, pieces, fresh);
    queueFresh();
}

void TrafficMonitor::takeSent(qint64 micros, const QByteArray &bytes)
{
    TrafficSplitter::sent(micros, bytes, fresh);
    queueFresh();
}

void TrafficMonitor::queueFresh()
{
    if (fresh.empty())
        return;
    for (TrafficRow &row : fresh) {
        row.sessionStart = sessionStart;
        pending.push_back(std::move(row));
    }
    fresh.clear();
    // Rows beyond what the table keeps would only be dropped there.
    const std::size_t bound = std::size_t(rows.maximumRows());
    if (pending.size() > bound)
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(pending.size() - bound));
    // Hidden, the rows wait for showEvent().
    if (!updateTimer.isActive() && !ui->pauseButton->isChecked() && isVisible())
        updateTimer.start();
}

void TrafficMonitor::takeAlarm(qint64 micros, const QString &text)
{
    TrafficRow row;
    row.micros = micros;
    row.kind = TrafficRow::Alarm;
    row.note = text;
    pending.push_back(std::move(row));
    if (!updateTimer.isActive() && !ui->pauseButton->isChecked())
        updateTimer.start();
}

void TrafficMonitor::follow(PortSession *session)
{
    connect(session, &PortSession::streamCut, this, &TrafficMonitor::takeReceived);
    connect(session, &PortSession::bytesSent, this, &TrafficMonitor::takeSent);
    const auto started = [this, session] {
        sessionStarted(session->devicePath(), describeLine(session->settings()), session->startTime());
    };
    connect(session, &PortSession::opened, this, started);
    if (session->isOpen())
        started();
}

void TrafficMonitor::sessionStarted(const QString &port, const QString &line, const QDateTime &start)
{
    sessionStart = start.toMSecsSinceEpoch();
    TrafficRow row;
    row.kind = TrafficRow::SessionStart;
    row.note = port + QStringLiteral(" · ") + line;
    fresh.push_back(std::move(row));
    queueFresh();
}

void TrafficMonitor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    update();
}

void TrafficMonitor::update()
{
    if (ui->pauseButton->isChecked() || pending.empty() || !isVisible())
        return;
    std::vector<TrafficRow> batch(std::make_move_iterator(pending.begin()), std::make_move_iterator(pending.end()));
    pending.clear();
    // At its bound the table is a ring: a batch changes the frame each row
    // shows. The rows the operator selected, the current row (where the
    // arrow keys and Shift go on from), and the row they read at the top
    // while not following, move with their frames.
    const bool turns = std::size_t(rows.rowCount()) + batch.size() > std::size_t(rows.maximumRows());
    Place place;
    if (turns) {
        for (const QModelIndex &index : ui->table->selectionModel()->selectedRows())
            place.selected.push_back(sourceRow(index));
        place.current = sourceRow(ui->table->currentIndex());
        if (!followNewest)
            place.top = sourceRow(ui->table->indexAt(QPoint(0, 0)));
    }
    const qint64 before = rows.firstRowNumber();
    // Scrolling to a current row that moved is this function's to decide.
    const bool autoScroll = ui->table->hasAutoScroll();
    ui->table->setAutoScroll(false);
    rows.append(std::move(batch));
    if (turns)
        keepPlace(int(rows.firstRowNumber() - before), place);
    ui->table->setAutoScroll(autoScroll);
    spanSessionRows();
    updateCount();
}

void TrafficMonitor::spanSessionRows()
{
    // A few rows among at most 20,000: looking at each row's kind costs
    // far less than the batch's repaint.
    ui->table->clearSpans();
    for (int row = 0; row < rows.rowCount(); ++row) {
        if (rows.row(row).kind != TrafficRow::SessionStart)
            continue;
        const QModelIndex shown = shownIndex(row);
        if (shown.isValid())
            ui->table->setSpan(shown.row(), 0, 1, TrafficModel::ColumnCount);
    }
}

int TrafficMonitor::sourceRow(const QModelIndex &shown) const
{
    if (!shown.isValid())
        return -1;
    return ui->table->model() == &filter ? filter.mapToSource(shown).row() : shown.row();
}

QModelIndex TrafficMonitor::shownIndex(int row) const
{
    if (row < 0 || row >= rows.rowCount())
        return QModelIndex();
    const QModelIndex index = rows.index(row, 0);
    return ui->table->model() == &filter ? filter.mapFromSource(index) : index;
}

void TrafficMonitor::keepPlace(int shift, const Place &place)
{
    if (shift <= 0 || (place.selected.empty() && place.current < 0 && place.top < 0))
        return;
    if (place.current >= 0) {
        // The view's own setCurrentIndex() also moves the anchor that
        // Shift+click and Shift+arrow select from; the selection it makes
        // is replaced below.
        const QModelIndex index = shownIndex(place.current - shift);
        if (index.isValid())
            ui->table->setCurrentIndex(index);
        else
            ui->table->selectionModel()->clearCurrentIndex();
    }
    std::vector<int> shown;
    for (const int row : place.selected) {
        const QModelIndex index = shownIndex(row - shift);
        if (index.isValid())
            shown.push_back(index.row());
    }
    std::sort(shown.begin(), shown.end());
    // One range per run of adjacent rows: a selection of many single rows
    // makes every paint of the table slow.
    QItemSelection selection;
    const QAbstractItemModel *model = ui->table->model();
    for (std::size_t i = 0; i < shown.size();) {
        std::size_t end = i + 1;
        while (end < shown.size() && shown[end] == shown[end - 1] + 1)
            ++end;
        selection.select(model->index(shown[i], 0), model->index(shown[end - 1], 0));
        i = end;
    }
    ui->table->selectionModel()->select(selection,
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (place.top >= 0) {
        const QModelIndex index = shownIndex(place.top - shift);
        if (index.isValid())
            ui->table->scrollTo(index, QAbstractItemView::PositionAtTop);
        else
            ui->table->scrollToTop();
    }
}

void TrafficMonitor::updateCount()
{
    ui->countLabel->setText(tr("%1 行（最多 %2 行）").arg(rows.rowCount()).arg(rows.maximumRows()));
}

void TrafficMonitor::copySelectedRows()
{
    QModelIndexList selected = ui->table->selectionModel()->selectedRows();
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex &index : selected) {
        const int source = ui->table->model() == &filter ? filter.mapToSource(index).row() : index.row();
        const TrafficRow &row = rows.row(source);
        QStringList cells;
        for (int column = 0; column < TrafficModel::ColumnCount; ++column)
            cells << rows.cellText(row, column);
        lines << cells.join(QLatin1Char('\t'));
    }
    if (!lines.isEmpty())
        QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}
