#pragma once

// The test-only way into the model's private state: fixtures put the model into a state without
// driving every operation that leads there, and look at what it keeps. Product code never uses it.

#include "model/holletmodel.h"

struct HolletModelTestAccess
{
    static QMap<QString, Draft> &drafts(HolletModel &m) { return m.m_pages->allForTest(); }
    static QMap<QString, EditorBookmark> &bookmarks(HolletModel &m)
    {
        return m.m_recovery->bookmarksForTest();
    }
    static EditorRecoveryWriter &writer(HolletModel &m) { return m.m_recovery->writer(); }
    static void writeBookmarks(HolletModel &m) { m.m_recovery->writeBookmarks(); }
    static void saveTabs(HolletModel &m) { m.m_navigation->saveTabs(); }
    static bool hasTimer(const HolletModel &m) { return bool(m.m_timer); }

    // The observable fields, set as they are, without the bookkeeping of an operation.
    static void setInitialLoadError(HolletModel &m, std::optional<QString> v)
    {
        m.setInitialLoadError(std::move(v));
    }
    static void setSnapshot(HolletModel &m, std::optional<Snapshot> v)
    {
        // Not the core's reply: the next one is applied whatever it holds.
        m.m_snapshotDigest.clear();
        m.m_deltaBase.reset();
        m.setSnapshot(std::move(v));
    }
    static void setHolletID(HolletModel &m, std::optional<QString> v)
    {
        m.setHolletID(std::move(v));
    }
    static void setSelection(HolletModel &m, std::optional<QString> v)
    {
        m.m_navigation->setSelection(std::move(v));
    }
    static void setDocument(HolletModel &m, std::optional<Document> v)
    {
        m.setDocument(std::move(v));
    }
    static void setSourceMode(HolletModel &m, QString v)
    {
        m.m_navigation->setSourceMode(std::move(v));
    }
    static void setVerifyingFolders(HolletModel &m, TextSet v)
    {
        m.m_sources->setVerifyingFolders(std::move(v));
    }
    static void setCreatingNotes(HolletModel &m, bool v) { m.setCreatingNotes(v); }
    static void setHistoryMode(HolletModel &m, QString v)
    {
        m.m_navigation->setHistoryMode(std::move(v));
    }
    static void setDestination(HolletModel &m, QString v)
    {
        m.m_navigation->setDestination(std::move(v));
    }
    static void setInboxProposalID(HolletModel &m, std::optional<QString> v)
    {
        m.setInboxProposalID(std::move(v));
    }
    static void setPropertyDrafts(HolletModel &m, PropertyDraftMap v)
    {
        m.m_properties->setDrafts(std::move(v));
    }
    static void setPropertySaveErrors(HolletModel &m, TextMap v)
    {
        m.m_properties->setSaveErrors(std::move(v));
    }
    static void setNavigationGeneration(HolletModel &m, qint64 v)
    {
        m.m_navigation->setNavigationGeneration(v);
    }
    static void setTabSets(HolletModel &m, DocumentTabSets v)
    {
        m.m_navigation->setTabSets(std::move(v));
    }
    static void setSaveError(HolletModel &m, std::optional<QString> v, const QString &page = {})
    {
        m.m_pages->setSaveError(std::move(v), page);
    }
    static void setSaving(HolletModel &m, bool v) { m.m_pages->setSaving(v); }
};
