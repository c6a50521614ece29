#pragma once

#include "core/records.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QWidget>

class HolletModel;
class NativeOutline;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;
class WorkspaceView;

// One destination row of the sidebar: symbol, title and, on "Inbox", the count of pending
// reviews; drawn on a rounded rectangle filled with the accent colour when selected.
class DestinationRow : public QAbstractButton
{
    Q_OBJECT
public:
    DestinationRow(HolletModel *model, const QString &title, const QString &symbol,
                   QWidget *parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    // The badge, shown only while it has a count.
    QLabel *badge() const { return m_badge; }
    void updateBadge();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    HolletModel *m_model;
    QLabel *m_badge = nullptr;
    bool m_selected = false;
};

// The search results as rows of a list view. Taking a new list is a reset that copies nothing,
// so thousands of hits reach the view at once and the view lays them out a batch at a time.
class SearchResultsModel : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int snippetRole = Qt::UserRole + 1;
    static constexpr int idRole = Qt::UserRole;

    using QAbstractListModel::QAbstractListModel;

    void setResults(const QList<SearchItem> &results);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<SearchItem> m_results;
};

// The sidebar: nothing before the first snapshot, an invitation without a workspace, else the
// header, the search results or the page tree, the destination rows and the action bar.
class Sidebar : public QWidget
{
    Q_OBJECT
public:
    explicit Sidebar(WorkspaceView *view);

    NativeOutline *outline() const { return m_outline; }
    QListView *results() const { return m_results; }

private:
    void render();
    void updateResults();

    WorkspaceView *m_view;
    HolletModel *m_model;
    QWidget *m_empty;
    QWidget *m_workspace;
    QLabel *m_header;
    QPushButton *m_back;
    QStackedWidget *m_middle;
    QWidget *m_tree;
    QPushButton *m_allPages;
    NativeOutline *m_outline;
    QListView *m_results;
    SearchResultsModel *m_resultsModel;
    QList<DestinationRow *> m_rows;
};
