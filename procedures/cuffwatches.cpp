/*
 * The cuff-pressure checks of a measurement step run as watches fed by three calls. commandSent()
 * takes each command sent, frameReceived() each decoded frame, and timePassed() the time from a
 * timer; each returns the live events that fire for the first time. Each watch keeps its own
 * MeasurementCycle to know whether the measurement has started and ended. It records inflations or
 * exhausts as spans with an optional end, and result() turns them into measured values and a
 * verdict. MeasurementChecks owns the chosen watches, passes each call to every one in turn, joins
 * their events and merges their results.
 */
#include "cuffwatches.h"

#include <QStringList>

namespace {

// A reading equal to the threshold already counts as inflated: with 10 mmHg, a reading of 10 opens
// an inflation and 9.9 closes it.
bool inflated(double mmHg, double deflatedPressure)
{
    return mmHg >= deflatedPressure;
}

// "peak cuff pressure" for a single inflation, "peak cuff pressure, inflation 2"
// when there are several.
QString numbered(const QString &name, std::size_t index, std::size_t count)
{
    return count > 1 ? QStringLiteral("%1, inflation %2").arg(name).arg(index + 1) : name;
}

// The reasons follow the cycle's order: not started, started but not ended, then ended while the
// cuff is still up.
QString stillRunning(const MeasurementCycle &cycle)
{
    if (!cycle.started)
        return QStringLiteral("the measurement was not started");
    if (!cycle.ended)
        return QStringLiteral("the measurement is still running");
    return QStringLiteral("the cuff is not deflated yet");
}

// Before any pressure frame, the cuff counts as down.
bool cuffDown(const MeasurementCycle &cycle, double deflatedPressure)
{
    return !cycle.lastPressure || !inflated(*cycle.lastPressure, deflatedPressure);
}

// The event `kind` the first time a span, from `start` to its `end` or on
// to `now` while it lasts, is longer than `limit`.
LiveEvents overLimit(LiveEvent::Kind kind, double start, const std::optional<double> &end, bool &reported,
                     double now, double limit)
{
    // Start 2.0, no end, now 9.5 and limit 7 give an elapsed time of 7.5, which is over the limit:
    // one event {kind, 9.5, 7.5, 7}. `reported` then stays set, so later calls for the same span
    // return nothing.
    const double elapsed = (end ? *end : now) - start;
    if (reported || elapsed <= limit)
        return {};
    reported = true;
    return {{kind, now, elapsed, limit}};
}

// The length of a span, as overLimit() takes it: judged by `limit` once the
// span has ended or gone past it; until then shown, with `open` among what
// is missing.
void addSpan(StepResult &r, QStringList &incomplete, const QString &name, double start,
             const std::optional<double> &end, double now, double limit, const QString &open)
{
    const double elapsed = (end ? *end : now) - start;
    // An open span still inside its limit may yet pass or fail, so it is shown without a limit and
    // waits. A span that has ended, or is already past the limit, is judged now.
    if (end || elapsed > limit) {
        r.values.push_back(judged(name, elapsed, QStringLiteral("s"), std::nullopt, limit));
        return;
    }
    r.values.push_back(MeasuredValue{name, elapsed, QStringLiteral("s"), std::nullopt, limit, std::nullopt});
    incomplete << open;
}

// Settles a watch's verdict: incomplete while its measurement runs, or with
// `nothingTimed` when it ended with nothing to time.
void settleWatch(StepResult &r, QStringList incomplete, bool finished, const MeasurementCycle &cycle,
                 bool nothingSeen, const QString &nothingTimed)
{
    // Only one cycle reason is added, and a running measurement takes precedence over nothing
    // seen. removeDuplicates() joins the same open-span text from several spans into one.
    if (!finished)
        incomplete << stillRunning(cycle);
    else if (nothingSeen)
        incomplete << nothingTimed;
    incomplete.removeDuplicates();
    settleVerdict(r, incomplete.join(QStringLiteral("; ")));
}

QString neverInflated(double deflatedPressure)
{
    return QStringLiteral("the cuff was never inflated (never at or above %1 mmHg)").arg(deflatedPressure);
}

} // namespace

// ---- MeasurementCycle

void MeasurementCycle::commandSent(double t, NibpCommand command)
{
    // Start counts only the first time, and End or SystemReset ends only a running measurement, so
    // a repeated command neither restarts nor ends the cycle again. QueryStatus, AdultMode and
    // ChildMode record when they were sent, so a status frame soon after can be taken as their
    // answer.
    switch (command) {
    case NibpCommand::StartManualMeasurement:
        if (!started) {
            started = true;
            running = true;
        }
        break;
    case NibpCommand::EndManualMeasurement:
    case NibpCommand::SystemReset:
        if (running) {
            running = false;
            ended = true;
        }
        break;
    case NibpCommand::QueryStatus:
    case NibpCommand::AdultMode:
    case NibpCommand::ChildMode:
        lastQuery = t;
        break;
    default:
        break;
    }
}

// Start is due until it has been sent. End is due while running once the last pressure reaches
// endAtPressure: with 150, a reading of 150 makes it due. Without endAtPressure no End is ever
// due.
std::optional<NibpCommand> MeasurementCycle::commandDue(std::optional<double> endAtPressure) const
{
    if (!started)
        return NibpCommand::StartManualMeasurement;
    if (running && endAtPressure && lastPressure && *lastPressure >= *endAtPressure)
        return NibpCommand::EndManualMeasurement;
    return std::nullopt;
}

bool MeasurementCycle::frameReceived(double t, const DecodedFrame &frame)
{
    if (frame.type == DecodedFrame::CuffPressure) {
        lastPressure = frame.cuffPressure;
        return false;
    }
    if (frame.type != DecodedFrame::Status || !running)
        return false;
    // A status frame no earlier than the last query and within answerWindow of it is that query's
    // answer. Any other status frame while running ends the measurement, and true reports that it
    // ended here.
    if (lastQuery && t - *lastQuery <= answerWindow && t >= *lastQuery)
        return false;
    running = false;
    ended = true;
    return true;
}

// ---- OverpressureWatch

OverpressureWatch::OverpressureWatch(const OverpressureSettings &settings, double deflatedPressure)
    : config(settings)
    , deflated(deflatedPressure)
{
}

std::optional<NibpCommand> OverpressureWatch::commandDue(double) const
{
    return cycle.commandDue();
}

LiveEvents OverpressureWatch::commandSent(double t, NibpCommand command)
{
    cycle.commandSent(t, command);
    return checkRelease(t);
}

std::optional<double> OverpressureWatch::crossedAt() const
{
    // Gives the crossing time only while the latest inflation is still open and has crossed.
    if (seen.empty() || seen.back().end)
        return std::nullopt;
    return seen.back().crossedAt;
}

LiveEvents OverpressureWatch::checkRelease(double now)
{
    // Only the latest inflation is timed, and only after it went over the maximum, from that
    // crossing to its end.
    if (seen.empty() || !seen.back().crossedAt)
        return {};
    Inflation &f = seen.back();
    return overLimit(LiveEvent::ReleaseTooSlow, *f.crossedAt, f.end, f.tooSlowReported, now, config.maxReleaseTime);
}

LiveEvents OverpressureWatch::frameReceived(double t, const DecodedFrame &frame)
{
    cycle.frameReceived(t, frame);
    if (frame.type != DecodedFrame::CuffPressure)
        return checkRelease(t);
    const double p = frame.cuffPressure;
    if (cycle.started) // the step's plot; a live watch keeps no trace
        trace.push_back({t, p});
    LiveEvents events;
    // A reading at or above the threshold opens a new inflation or extends the open one; with
    // latestOnly, earlier inflations are dropped first. A lower reading closes the open one at its
    // time.
    const bool open = !seen.empty() && !seen.back().end;
    if (inflated(p, deflated)) {
        if (!open) {
            if (latestOnly)
                seen.clear();
            seen.push_back(Inflation{t, std::nullopt, p, std::nullopt, false});
        }
        Inflation &current = seen.back();
        current.peak = std::max(current.peak, p);
        // Only a reading strictly above maxPressure counts, and only the first in an inflation:
        // with a maximum of 300, readings 300, 301, 305 mark the crossing at 301, and one event
        // fires.
        if (p > config.maxPressure && !current.crossedAt) {
            current.crossedAt = t;
            events.push_back({LiveEvent::OverpressureCrossed, t, p, config.maxPressure});
        }
    } else if (open) {
        seen.back().end = t;
    }
    // Checked after the frame is applied, so a release that took too long fires even on the frame
    // that closes it.
    const LiveEvents slow = checkRelease(t);
    events.insert(events.end(), slow.begin(), slow.end());
    return events;
}

LiveEvents OverpressureWatch::timePassed(double now)
{
    return checkRelease(now);
}

bool OverpressureWatch::finished() const
{
    // An inflation still open after the measurement ended keeps the watch waiting.
    return cycle.ended && cuffDown(cycle, deflated);
}

StepResult OverpressureWatch::result(double now) const
{
    StepResult r;
    r.procedure = name();
    r.samples = trace;
    QStringList incomplete;
    // Each kept inflation gives its peak, set against maxPressure; only those that crossed also
    // give a release time.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Inflation &f = seen[i];
        r.values.push_back(judged(numbered(QStringLiteral("peak cuff pressure"), i, seen.size()), f.peak,
                                  QStringLiteral("mmHg"), std::nullopt, config.maxPressure));
        if (!f.crossedAt)
            continue;
        addSpan(r, incomplete, numbered(QStringLiteral("release time after overpressure"), i, seen.size()),
                *f.crossedAt, f.end, now, config.maxReleaseTime,
                QStringLiteral("the cuff has not fallen below %1 mmHg since the overpressure").arg(deflated));
    }
    settleWatch(r, incomplete, finished(), cycle, seen.empty(), neverInflated(deflated));
    return r;
}

// ---- InflationTimeWatch

InflationTimeWatch::InflationTimeWatch(const InflationTimeSettings &settings, double deflatedPressure)
    : config(settings)
    , deflated(deflatedPressure)
{
}

std::optional<NibpCommand> InflationTimeWatch::commandDue(double) const
{
    return cycle.commandDue();
}

// nullopt when no inflation is open.
std::optional<double> InflationTimeWatch::inflatedFor(double now) const
{
    if (seen.empty() || seen.back().end)
        return std::nullopt;
    return now - seen.back().start;
}

// Times only the latest inflation, from its first reading at or above the threshold to its first
// reading below it.
LiveEvents InflationTimeWatch::check(double now)
{
    if (seen.empty())
        return {};
    Inflation &f = seen.back();
    return overLimit(LiveEvent::InflationTooLong, f.start, f.end, f.tooLongReported, now, config.maxInflationTime);
}

LiveEvents InflationTimeWatch::commandSent(double t, NibpCommand command)
{
    cycle.commandSent(t, command);
    return check(t);
}

LiveEvents InflationTimeWatch::frameReceived(double t, const DecodedFrame &frame)
{
    cycle.frameReceived(t, frame);
    if (frame.type == DecodedFrame::CuffPressure) {
        const bool open = !seen.empty() && !seen.back().end;
        if (inflated(frame.cuffPressure, deflated)) {
            if (!open) {
                if (latestOnly)
                    seen.clear();
                seen.push_back(Inflation{t, std::nullopt, false});
            }
        } else if (open) {
            seen.back().end = t;
        }
    }
    return check(t);
}

LiveEvents InflationTimeWatch::timePassed(double now)
{
    return check(now);
}

bool InflationTimeWatch::finished() const
{
    if (!cycle.ended)
        return false;
    // Its measurement over, a cuff up past the limit has failed for good: a
    // stuck valve would keep it up until a reset.
    return cuffDown(cycle, deflated) || (!seen.empty() && !seen.back().end && seen.back().tooLongReported);
}

StepResult InflationTimeWatch::result(double now) const
{
    StepResult r;
    r.procedure = name();
    QStringList incomplete;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Inflation &f = seen[i];
        addSpan(r, incomplete, numbered(QStringLiteral("inflation time"), i, seen.size()),
                f.start, f.end, now, config.maxInflationTime,
                QStringLiteral("the cuff is still inflated"));
    }
    settleWatch(r, incomplete, finished(), cycle, seen.empty(), neverInflated(deflated));
    return r;
}

// ---- RapidExhaustWatch

RapidExhaustWatch::RapidExhaustWatch(const RapidExhaustSettings &settings, double deflatedPressure)
    : config(settings)
    , deflated(deflatedPressure)
{
}

std::optional<NibpCommand> RapidExhaustWatch::commandDue(double) const
{
    // Only this watch passes endAtPressure, so it may call for End, which starts the exhaust it
    // times.
    return cycle.commandDue(config.endAtPressure);
}

// The exhaust starts from the last pressure, or 0 when none was seen. A start below
// minimumStartPressure times nothing and is kept in endedLow for the message: with a minimum of
// 100 and a last reading of 80, endedLow is 80.
void RapidExhaustWatch::begin(double t, const QString &cause)
{
    if (!seen.empty() && !seen.back().end)
        return; // already exhausting
    const double from = cycle.lastPressure.value_or(0);
    if (from < config.minimumStartPressure) {
        endedLow = from;
        return;
    }
    if (latestOnly)
        seen.clear();
    seen.push_back(Exhaust{t, from, cause, std::nullopt, false});
}

LiveEvents RapidExhaustWatch::check(double now)
{
    if (seen.empty())
        return {};
    Exhaust &e = seen.back();
    return overLimit(LiveEvent::ExhaustTooSlow, e.start, e.end, e.tooSlowReported, now, config.maxExhaustTime);
}

LiveEvents RapidExhaustWatch::commandSent(double t, NibpCommand command)
{
    cycle.commandSent(t, command);
    // End or reset starts the exhaust at the send time, with the command's name as its cause.
    if (command == NibpCommand::EndManualMeasurement || command == NibpCommand::SystemReset)
        begin(t, QString::fromLatin1(commandName(command)));
    return check(t);
}

LiveEvents RapidExhaustWatch::frameReceived(double t, const DecodedFrame &frame)
{
    cycle.frameReceived(t, frame);
    if (frame.type == DecodedFrame::CuffPressure) {
        // The open exhaust ends at the first reading below the threshold.
        if (!seen.empty() && !seen.back().end && !inflated(frame.cuffPressure, deflated))
            seen.back().end = t;
    } else if (frame.type == DecodedFrame::Status
               && (!cycle.lastQuery || t < *cycle.lastQuery || t - *cycle.lastQuery > MeasurementCycle::answerWindow)) {
        // Any status frame but an answer may end a measurement: the step's
        // own, or, watching live, whichever is running.
        begin(t, QStringLiteral("status frame"));
    }
    return check(t);
}

LiveEvents RapidExhaustWatch::timePassed(double now)
{
    return check(now);
}

bool RapidExhaustWatch::finished() const
{
    // An exhaust that is still open also keeps the watch unfinished.
    return cycle.ended && cuffDown(cycle, deflated) && (seen.empty() || seen.back().end);
}

StepResult RapidExhaustWatch::result(double now) const
{
    StepResult r;
    r.procedure = name();
    QStringList incomplete;
    for (const Exhaust &e : seen) {
        addSpan(r, incomplete, QStringLiteral("exhaust time from %1 mmHg").arg(e.fromPressure),
                e.start, e.end, now, config.maxExhaustTime,
                QStringLiteral("the cuff is still deflating"));
    }
    // The low pressure shown is the one begin() kept, else the last reading, else 0.
    settleWatch(r, incomplete, finished(), cycle, seen.empty(),
                QStringLiteral("the measurement ended with the cuff at %1 mmHg, below %2 mmHg: no rapid exhaust to time")
                    .arg(endedLow.value_or(cycle.lastPressure.value_or(0)))
                    .arg(config.minimumStartPressure));
    return r;
}

// ---- MeasurementChecks

MeasurementChecks::MeasurementChecks(std::optional<OverpressureSettings> overpressure,
                                     std::optional<InflationTimeSettings> inflationTime,
                                     std::optional<RapidExhaustSettings> rapidExhaust, double deflatedPressure)
{
    // Watches are added in a fixed order (overpressure, inflation time, rapid exhaust), which is
    // also the order of their events and values. Only the rapid-exhaust settings give an end
    // pressure.
    if (overpressure)
        watches.push_back(std::make_unique<OverpressureWatch>(*overpressure, deflatedPressure));
    if (inflationTime)
        watches.push_back(std::make_unique<InflationTimeWatch>(*inflationTime, deflatedPressure));
    if (rapidExhaust) {
        watches.push_back(std::make_unique<RapidExhaustWatch>(*rapidExhaust, deflatedPressure));
        endAtPressure = rapidExhaust->endAtPressure;
    }
}

// The combined step asks its own cycle; the watches' commandDue() is not consulted.
std::optional<NibpCommand> MeasurementChecks::commandDue(double) const
{
    return cycle.commandDue(endAtPressure);
}

LiveEvents MeasurementChecks::commandSent(double t, NibpCommand command)
{
    cycle.commandSent(t, command);
    LiveEvents events;
    for (const auto &w : watches) {
        const LiveEvents e = w->commandSent(t, command);
        events.insert(events.end(), e.begin(), e.end());
    }
    return events;
}

LiveEvents MeasurementChecks::frameReceived(double t, const DecodedFrame &frame)
{
    cycle.frameReceived(t, frame);
    // One pressure trace is kept here for all watches, from the start command on; a part's samples
    // are not copied into the result.
    if (frame.type == DecodedFrame::CuffPressure && cycle.started)
        trace.push_back({t, double(frame.cuffPressure)});
    LiveEvents events;
    for (const auto &w : watches) {
        const LiveEvents e = w->frameReceived(t, frame);
        events.insert(events.end(), e.begin(), e.end());
    }
    return events;
}

LiveEvents MeasurementChecks::timePassed(double now)
{
    LiveEvents events;
    for (const auto &w : watches) {
        const LiveEvents e = w->timePassed(now);
        events.insert(events.end(), e.begin(), e.end());
    }
    return events;
}

// True only when every watch has finished, and at once when there are none.
bool MeasurementChecks::finished() const
{
    for (const auto &w : watches) {
        if (!w->finished())
            return false;
    }
    return true;
}

StepResult MeasurementChecks::result(double now) const
{
    StepResult r;
    r.procedure = name();
    r.samples = trace;
    QStringList incomplete;
    for (const auto &w : watches) {
        const StepResult part = w->result(now);
        r.values.insert(r.values.end(), part.values.begin(), part.values.end());
        // An incomplete part passes its whole reason. A failing part passes only what follows ";
        // also ", whose 7 characters are skipped: "release too slow; also the cuff is still
        // inflated" gives "the cuff is still inflated".
        if (part.verdict == Verdict::Incomplete)
            incomplete << part.reason;
        else if (part.verdict == Verdict::Fail) {
            // A failing part's reason may end with what is still missing.
            const int also = part.reason.indexOf(QStringLiteral("; also "));
            if (also >= 0)
                incomplete << part.reason.mid(also + 7);
        }
    }
    // A reason several watches share, such as "the measurement is still running", appears only
    // once.
    incomplete.removeDuplicates();
    settleVerdict(r, incomplete.join(QStringLiteral("; ")));
    return r;
}
