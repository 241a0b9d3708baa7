#ifndef TRAFFICMONITOR_H
#define TRAFFICMONITOR_H

#include "trafficmeaning.h"
#include "trafficmodel.h"

#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class PortSession;

namespace Ui {
class TrafficMonitor;
}

// A window of the session's traffic: one row per frame received or
// written, with its time, direction, bytes and meaning, and the received
// bytes that belong to no frame. The rows arrive with every chunk but reach
// the table at most every updateIntervalMs, in one insertion, and the table
// keeps the newest TrafficModel::defaultMaxRows of them, so the console
// keeps up with a saturated line while the window is open. Each port
// session begins with a row of its own: port, line and start time.
//
// The received rows are the session's own decoding (PortSession::streamCut):
// the monitor decodes nothing itself.
//
// The monitor follows the session from the console's start, hidden: it
// makes the rows but keeps them aside (the newest
// TrafficModel::defaultMaxRows of them) until it is shown, so opening it
// mid-measurement shows the session from its start, and while it is
// hidden the table is not touched at all.
class TrafficMonitor : public QWidget
{
    Q_OBJECT

public:
    static constexpr int updateIntervalMs = 100;

    explicit TrafficMonitor(QWidget *parent = nullptr);
    ~TrafficMonitor() override;

    // Takes the traffic of `session`, which must outlive this window; a
    // session already open begins here.
    void follow(PortSession *session);
    // A session began on `port` with `line` ("9600 8N1") at `start`; the
    // pieces its decoder cut from a received chunk, and each chunk it wrote,
    // with their times since the session's start.
    void sessionStarted(const QString &port, const QString &line, const QDateTime &start);
    void takeReceived(qint64 micros, const std::vector<StreamPiece> &pieces);
    void takeSent(qint64 micros, const QByteArray &bytes);
    // A safety alarm, as a row of its own at its time.
    void takeAlarm(qint64 micros, const QString &text);

    // Shows the window, or brings it to the front.
    void showMonitor();
    // What written commands are called in the table: the console names
    // them as its buttons do ("开启手动测量").
    void setCommandNames(std::function<QString(NibpCommand)> names);

    const TrafficModel &model() const { return rows; }
    // Rows waiting for the next update (or for the end of a pause).
    int pendingRows() const { return int(pending.size()); }

    // Puts the selected rows on the clipboard, one line each, cells
    // separated by tabs, in the order shown.
    void copySelectedRows();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Queues `fresh` for the table, within the bound, and schedules an
    // update if the table is on screen.
    void queueFresh();
    void update();
    void updateCount();
    // Spans each session's start row across the table.
    void spanSessionRows();
    void setColumnWidths();
    // Row of the rows model behind a row of the table, and back; -1 and an
    // invalid index for none.
    int sourceRow(const QModelIndex &shown) const;
    QModelIndex shownIndex(int row) const;
    // Where the operator is in the table, as rows of the rows model; -1 for
    // none.
    struct Place
    {
        std::vector<int> selected;
        int current = -1;
        int top = -1;
    };
    // After the ring turned by `shift` rows: puts the current row, the
    // selection and the row at the top back on the frames of `place`.
    void keepPlace(int shift, const Place &place);

    std::unique_ptr<Ui::TrafficMonitor> ui;
    TrafficModel rows;
    TrafficDirectionFilter filter;
    std::vector<TrafficRow> fresh;   // reused for each chunk
    std::deque<TrafficRow> pending;  // waiting for the table
    QTimer updateTimer;
    qint64 sessionStart = 0; // ms since the epoch
    bool followNewest = true; // the table shows the newest row as it comes
};

#endif // TRAFFICMONITOR_H
