// Stand-ins for the selection and saving operations, replaced when they land.

#include "holletmodel.h"

QCoro::Task<> HolletModel::selectCreated(QString id)
{
    ++m_navigationRequest;
    setSelection(id);
    setSelectedIDs({id});
    setDocument(std::nullopt);
    co_await loadDocument();
}

QCoro::Task<bool> HolletModel::saveBodyBeforeRename(QString, QString)
{
    co_return true;
}

void HolletModel::recordKeptTab() {}
