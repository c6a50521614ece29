// Where navigation and saving hand over to property saving and to finishing editing. Until those
// are wired in, properties count as saved, and finishing writes the recovery files only: the
// work is safe when they were written or when nothing unsaved is left.

#include "holletmodel.h"

QCoro::Task<bool> HolletModel::savePropertiesBeforeLeaving(QString id)
{
    Q_UNUSED(id);
    co_return true;
}

QCoro::Task<bool> HolletModel::finishEditingBeforeSwitch()
{
    const QPointer<HolletModel> self(this);
    if (const QPointer<EditorController> editor = m_existingEditor) {
        co_await editor->flush();
        if (!self)
            co_return false;
    }
    const bool written = co_await flushRecovery();
    if (!self)
        co_return false;
    co_return written || (m_drafts.isEmpty() && m_propertyDrafts.isEmpty());
}

void HolletModel::schedulePropertyAutosaveAfterBody(const QString &id)
{
    Q_UNUSED(id);
}
