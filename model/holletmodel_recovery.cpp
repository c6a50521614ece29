// The recovery files, through their collaborator.

#include "model/holletmodel.h"

// Hands drafts and reading positions to m_recovery, which does the work.
void HolletModel::persistDrafts()
{
    m_recovery->persistDrafts();
}

QCoro::Task<bool> HolletModel::flushRecovery()
{
    return m_recovery->flush();
}

QCoro::Task<> HolletModel::journalDrafts()
{
    return m_recovery->journal();
}

void HolletModel::remember(const QString &hollet, const QString &id, qint64 revision,
                           const EditorPosition &position)
{
    // The key joins both ids, so "w1" and "p2" give "w1:p2"; forgetBookmark must build it the same
    // way.
    m_recovery->remember(hollet + u':' + id, revision, position);
}

void HolletModel::forgetBookmark(const QString &hollet, const QString &id)
{
    m_recovery->forgetBookmark(hollet + u':' + id);
}
