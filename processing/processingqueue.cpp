/*
 * Keeps the list of jobs for one state current by polling the core, and sends cancel, start and
 * settings requests. Raising m_pollRound ends an older polling round at its next check. The
 * requests are coroutines, so the queue may be gone after a co_await, and they test for that
 * before touching members again. Polling takes the settings from the first list only; later they
 * change through setSettings() and reloadSettings().
 */
#include "processing/processingqueue.h"

#include "core/coreclient.h"
#include "model/holletmodel.h"
#include "processing/processingqueueview.h"

#include <QJsonArray>
#include <QPointer>

ProcessingQueue::ProcessingQueue(HolletModel *model, QObject *parent)
    : QObject(parent), m_model(model)
{
}

ProcessingQueue::~ProcessingQueue()
{
    // Ends the polling round: its next wake finds the queue gone.
    ++m_pollRound;
}

// m_state must be set before startPolling(), because the coroutine runs at once up to its first
// wait and load() reads the state there. Setting the same state again leaves the current round
// running.
void ProcessingQueue::setState(const QString &state)
{
    if (state == m_state)
        return;
    m_state = state;
    startPolling();
    emit changed();
}

QCoro::Task<> ProcessingQueue::load(std::optional<quint64> pollRound)
{
    const std::optional<QString> hollet = m_model->holletID();
    if (!hollet)
        co_return;
    const QPointer<ProcessingQueue> self = this;
    const qint64 request = m_list.next();
    const QString status = m_state;
    // An error left from another state's list is removed at once. One for the state already loaded
    // stays until a reply succeeds.
    if ((!m_loadedStatus || *m_loadedStatus != status) && m_listError) {
        m_listError.reset();
        emit changed();
    }
    CoreClient *core = m_model->core();
    HolletModel *model = m_model;
    std::optional<ProcessingList> list;
    QString failure;
    try {
        list = co_await ProcessingQueueView::list(core, *hollet, status);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Only poll() passes a round; the loads after cancel() and start() pass none and so outlast a
    // change of round.
    if (!self || (pollRound && *pollRound != m_pollRound))
        co_return;
    // Drops results and failures alike when they belong to another hollet, another state or a
    // request that is no longer the latest.
    if (model->holletID() != hollet || m_state != status || !m_list.isCurrent(request))
        co_return;
    if (list) {
        apply(std::move(*list), status);
    } else {
        m_listError = failure;
        emit changed();
    }
}

// Compares before assigning, so a reply equal to the last one emits nothing.
void ProcessingQueue::apply(ProcessingList list, const QString &status)
{
    bool changed = false;
    if (m_rows != list.items) {
        m_rows = std::move(list.items);
        changed = true;
    }
    if (m_total != list.total) {
        m_total = list.total;
        changed = true;
    }
    if (m_listError) {
        m_listError.reset();
        changed = true;
    }
    if (m_loadedStatus != status) {
        m_loadedStatus = status;
        changed = true;
    }
    if (!m_initialized) {
        // Set before the setSettings() call, which then finds no difference and does not send the
        // value back to the core. Later lists skip this block, so a poll cannot overwrite an edit.
        m_savedSettings = list.settings;
        m_initialized = true;
        setSettings(list.settings);
        changed = true;
    }
    if (changed)
        emit this->changed();
}

// Each load finishes before the sleep begins, so loads of one round never overlap. If round 4 is
// asleep when startPolling() raises the number to 5, it wakes, sees 5 and returns.
QCoro::Task<> ProcessingQueue::poll(quint64 round)
{
    const QPointer<ProcessingQueue> self = this;
    Clock *clock = m_model->clock();
    co_await load(round);
    while (self && self->m_pollRound == round) {
        co_await clock->sleep(pollInterval);
        if (!self || self->m_pollRound != round)
            co_return;
        co_await self->load(round);
    }
}

void ProcessingQueue::startPolling()
{
    const quint64 round = ++m_pollRound;
    detach(poll(round), this);
}

QCoro::Task<> ProcessingQueue::cancel(QString job)
{
    const QPointer<ProcessingQueue> self = this;
    const QJsonObject params{{QStringLiteral("holletId"), m_model->holletID().value_or(QString())},
                             {QStringLiteral("id"), job}};
    const CoreOutcome<ResultOK> outcome =
        co_await m_model->core()->attempt<ResultOK>(QStringLiteral("processing.cancel"), params);
    if (!self)
        co_return;
    if (!outcome) {
        m_request.error = outcome.failure;
        emit changed();
        co_return;
    }
    co_await load();
}

// After a successful request, busy stays set until the list has been loaded again; a failure ends
// it at once.
QCoro::Task<> ProcessingQueue::start(QSet<QString> ids, QString processor, bool review)
{
    const QPointer<ProcessingQueue> self = this;
    m_request.busy = true;
    emit changed();
    QJsonArray list;
    for (const QString &id : ids)
        list.append(id);
    const QJsonObject params{{QStringLiteral("holletId"), m_model->holletID().value_or(QString())},
                             {QStringLiteral("ids"), list},
                             {QStringLiteral("processor"), processor},
                             {QStringLiteral("review"), review}};
    const CoreOutcome<ResultOK> outcome =
        co_await m_model->core()->attempt<ResultOK>(QStringLiteral("processing.start"), params);
    if (!self)
        co_return;
    if (outcome) {
        m_request.error.reset();
        emit changed();
        co_await load();
        if (!self)
            co_return;
    } else {
        m_request.error = outcome.failure;
    }
    m_request.busy = false;
    emit changed();
}

// Adopts the value in any case, but saves it only when a first list has arrived, no settings error
// stands and it differs from the saved one.
void ProcessingQueue::setSettings(ProcessingSettings settings)
{
    m_settings = std::move(settings);
    // What a change of the defaults does.
    if (!m_initialized || m_settingsError || m_settings == m_savedSettings) {
        emit settingsChanged();
        return;
    }
    m_savingSettings = true;
    emit settingsChanged();
    detach(configure(m_settings), this);
}

// Records the settings that were sent, since m_settings may have changed during the wait. After a
// failure it is unknown whether the core stored them, so they are read back.
QCoro::Task<> ProcessingQueue::configure(ProcessingSettings settings)
{
    const QPointer<ProcessingQueue> self = this;
    const QJsonObject params{{QStringLiteral("holletId"), m_model->holletID().value_or(QString())},
                             {QStringLiteral("settings"), settings.encode()}};
    const CoreOutcome<ResultOK> outcome =
        co_await m_model->core()->attempt<ResultOK>(QStringLiteral("processing.settings"), params);
    if (!self)
        co_return;
    if (outcome) {
        m_savedSettings = settings;
        m_settingsError.reset();
        m_request.error.reset();
        m_savingSettings = false;
        emit changed();
        co_return;
    }
    const QString text = QStringLiteral("Could not confirm that changes were saved. Reload "
                                        "settings before making another change. ") +
                         outcome.failure;
    m_settingsError = text;
    m_request.error = text;
    emit changed();
    co_await reloadSettings();
    if (!self)
        co_return;
    m_savingSettings = false;
    emit changed();
}

// Uses only the settings in the reply; the rows and the total stay as they are.
QCoro::Task<> ProcessingQueue::reloadSettings()
{
    const QPointer<ProcessingQueue> self = this;
    m_savingSettings = true;
    emit changed();
    const QJsonObject params{{QStringLiteral("holletId"), m_model->holletID().value_or(QString())}};
    const CoreOutcome<ProcessingList> outcome = co_await m_model->core()->attempt<ProcessingList>(
        QStringLiteral("processing.list"), params);
    if (!self)
        co_return;
    if (outcome) {
        m_savedSettings = outcome->settings;
        setSettings(outcome->settings);
        m_settingsError.reset();
        m_request.error.reset();
    } else {
        const QString text = QStringLiteral("Could not reload settings. ") + outcome.failure;
        m_settingsError = text;
        m_request.error = text;
    }
    m_savingSettings = false;
    emit changed();
}
