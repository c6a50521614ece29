#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class HolletModel;
class Inbox;
class InboxListModel;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
struct ReviewItem;

// The review inbox pane: its filters, the list of proposals or changed pages beside the open
// proposal or page, as its Inbox holds them. The window builds it afresh for each workspace and
// each time the inbox is shown; the inbox starts reading once the pane is on screen.
class InboxWorkspace : public QWidget
{
    Q_OBJECT

public:
    explicit InboxWorkspace(HolletModel *model, QWidget *parent = nullptr);
    ~InboxWorkspace() override;

    Inbox *inbox() const { return m_inbox; }
    const InboxListModel *listModel() const { return m_list; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QHBoxLayout *buildHeader();
    QWidget *buildList();
    QWidget *buildDetailArea();
    void render();
    void renderRows();
    void renderDetail();

    Inbox *m_inbox;
    bool m_syncing = false;

    QComboBox *m_kindPicker;
    QComboBox *m_statePicker;
    QToolButton *m_refresh;
    QLabel *m_message;
    QStackedWidget *m_main;
    QWidget *m_listColumn;
    QListView *m_listView;
    InboxListModel *m_list;
    QLabel *m_empty;
    QPushButton *m_loadOlder;
    QVBoxLayout *m_detailLayout;
    QWidget *m_placeholder;
    QLabel *m_placeholderText;
    QPointer<QWidget> m_detailView;
    QString m_detailKey;
};
