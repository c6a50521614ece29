/*
 * Runs two requests about disk edits: reading one's text and keeping it as a page. Both are
 * coroutines that may outlast this object or the model, so they hold guarded pointers and test
 * them after waiting. Reads are numbered and just the newest reply is passed on, while a second
 * keep is refused as long as one runs.
 */
#include "window/recovery.h"

#include "core/records.h"
#include "core/wire.h"
#include "model/holletmodel.h"

#include <QJsonObject>

namespace {

// The reply of "conflict.read".
struct DiskText
{
    QString body;

    static DiskText decode(const QJsonValue &value)
    {
        static constexpr std::array fields{
            WIRE_FIELD(DiskText, body),
        };
        return Wire::decodeFields(value, fields);
    }
};

} // namespace

Recovery::Recovery(HolletModel *model, QObject *parent) : QObject(parent), m_model(model) {}

void Recovery::read(const QString &id)
{
    // Drawn before the model is checked, so even a call that sends nothing makes an earlier read's
    // reply stale.
    const qint64 generation = m_read.next();
    if (!m_model || !m_model->holletID())
        return;
    detach(readTask(id, generation), this);
}

QCoro::Task<> Recovery::readTask(QString id, qint64 generation)
{
    const QPointer<Recovery> self = this;
    QPointer<HolletModel> model = m_model;
    // The coroutine runs at once up to its first co_await, so the workspace that read() has just
    // checked is still there.
    const QJsonObject params{{"holletId", *model->holletID()}, {"id", id}};
    const auto reply =
        co_await model->core()->attempt<DiskText>(QStringLiteral("conflict.read"), params);
    // A stale read's failure is dropped too and does not reach the model's error.
    if (!self || !model || !m_read.isCurrent(generation))
        co_return;
    if (reply)
        emit textRead(id, reply->body);
    else
        model->setError(reply.failure);
}

QCoro::Task<> Recovery::keepAsPage(QString id)
{
    const QPointer<Recovery> self = this;
    QPointer<HolletModel> model = m_model;
    if (m_keep.busy || !model || !model->holletID())
        co_return;
    m_keep.busy = true;
    const QJsonObject params{{"holletId", *model->holletID()}, {"id", id}};
    const auto created =
        co_await model->core()->attempt<Created>(QStringLiteral("conflict.keepAsPage"), params);
    if (!model)
        co_return;
    if (!created) {
        model->setError(created.failure);
        if (self)
            m_keep.busy = false;
        co_return;
    }
    // The page opens even when the sheet has gone meanwhile.
    co_await model->refresh();
    if (!model)
        co_return;
    // The new page opens on its own time.
    model->select(created->id, std::nullopt, false);
    if (self) {
        m_keep.busy = false;
        emit recovered();
    }
}
