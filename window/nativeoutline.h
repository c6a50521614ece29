#pragma once

#include "window/holletoutlineview.h"

#include <QWidget>

#include <memory>

class HolletModel;
class QSettings;

// The page tree of the open workspace in the sidebar: the nodes nested as the core arranges them
// under the focus root, or the deleted nodes as one flat list in the trash. Selection flows both
// ways, expansion is remembered per workspace, titles are edited in place, and rows can be
// dragged within the tree.
class NativeOutline : public QWidget
{
    Q_OBJECT
public:
    class Coordinator;

    // settings keeps the expanded rows; none: the application's own settings.
    explicit NativeOutline(HolletModel *model, QSettings *settings = nullptr,
                           QWidget *parent = nullptr);
    ~NativeOutline() override;

    HolletOutlineView *view() const { return m_view; }
    Coordinator *coordinator() const { return m_coordinator; }
    // The row of a node, invalid when it has none.
    QModelIndex indexOf(const QString &id) const;

private:
    HolletOutlineView *m_view;
    Coordinator *m_coordinator;
    std::unique_ptr<QSettings> m_ownSettings;
};
