#pragma once

#include "panels/sources.h"

#include <QDialog>
#include <QPointer>

class HolletModel;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

// The sheet where the owner chooses the source documents one page relies on: the chosen set, a
// browser of the workspace tree with a search by title, and one change that records the set.
// Built afresh each time it is shown; closes itself through done().
class SourcesView : public QDialog
{
    Q_OBJECT
public:
    // Starts loading at once.
    SourcesView(HolletModel *model, QString nodeID, QWidget *parent = nullptr);

    // The page's sources, the browser and the requests.
    Sources *sources() const { return m_sources; }
    const QString &nodeID() const { return m_sources->nodeID(); }

private:
    void showState();
    void showBusy();
    void showError();
    void showQuery(const QString &query);
    void showSelection();
    void showCandidates();

    QPointer<HolletModel> m_model;
    Sources *m_sources;

    QPushButton *m_save;
    QLabel *m_errorLabel;
    QScrollArea *m_chosenArea;
    QLabel *m_heading;
    QLabel *m_none;
    QVBoxLayout *m_chosenRows;
    QPushButton *m_toggle;
    QLabel *m_count;
    QWidget *m_browser;
    QLineEdit *m_queryField;
    QHBoxLayout *m_breadcrumb;
    QVBoxLayout *m_candidateRows;
    QLabel *m_noneFound;
    QPushButton *m_more;
    QProgressBar *m_progress;
};
