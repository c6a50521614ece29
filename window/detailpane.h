#pragma once

#include "panels/commentpanel.h"

#include <QPointer>
#include <QWidget>

class DocumentArea;
class DocumentTabBar;
class HolletModel;
class QLabel;
class QPushButton;
class QStackedWidget;
class WorkspaceView;
class WorkspaceLoading;

// The welcome frame: the first steps, by whether a workspace is open.
class Welcome : public QWidget
{
    Q_OBJECT
public:
    explicit Welcome(HolletModel *model, QWidget *parent = nullptr);

private:
    void render();

    HolletModel *m_model;
    QLabel *m_heading;
    QPushButton *m_createPage;
    QPushButton *m_attach;
    QPushButton *m_createWorkspace;
    QPushButton *m_openWorkspace;
};

// The detail column: up to three banners, the main content that the model's state picks, the
// comments panel of the open page and the strip of open tabs, stacked without spacing.
class DetailPane : public QWidget
{
    Q_OBJECT
public:
    explicit DetailPane(WorkspaceView *view);

    // The disk-edit banner's text for a number of disk edits, in the plural form it takes.
    static QString diskEditsText(qsizetype count);

    // The view that the main content shows now.
    QWidget *content() const;
    DocumentArea *documentArea() const { return m_document; }
    // The keyed views, none while they are not shown.
    QWidget *destinationView() const { return m_destinationView; }
    CommentPanel *commentPanel() const { return m_comments; }

signals:
    // "Review" on the disk-edit banner.
    void recoveryRequested();
    // "Agent connections" in the processing workspace.
    void connectionsRequested();

private:
    void render();
    void updateDestination(const QString &destination);
    void updateComments();

    HolletModel *m_model;
    QWidget *m_errorBanner;
    QLabel *m_errorText;
    QLabel *m_snapshotError;
    QWidget *m_diskBanner;
    QLabel *m_diskText;
    QStackedWidget *m_main;
    QWidget *m_loadError;
    QLabel *m_loadErrorText;
    WorkspaceLoading *m_loading;
    QWidget *m_trashEmpty;
    Welcome *m_welcome;
    DocumentArea *m_document;
    QWidget *m_destinationSlot;
    QPointer<QWidget> m_destinationView;
    QString m_destinationKey;
    QWidget *m_commentsSlot;
    QPointer<CommentPanel> m_comments;
    QString m_commentsKey;
    DocumentTabBar *m_tabs;
};
