#pragma once

#include "core/sourcerecords.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class HolletModel;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class SourceCheck;
class SourceComparisonCard;

// A page whose tracked sources changed: each source with its comparison, and the form with which
// the owner records that the page was checked against them and needs no update. Its requests
// apply their replies as they arrive; a failure, once shown, stays until the view is made anew.
class ChangedSourceDetail : public QWidget
{
    Q_OBJECT
public:
    ChangedSourceDetail(HolletModel *model, QString pageID, QWidget *parent = nullptr);

    // Reads the page's source status (started once when the view is made).
    QCoro::Task<> load();
    // Records the check with the explanation as typed.
    QCoro::Task<> record();

    // The page's source status and the requests.
    SourceCheck *check() const { return m_check; }
    QString explanation() const;
    void setExplanation(const QString &text);

    // The card of each source by its key "<document_id>:<current>:<baseline>:<extraction>".
    const QMap<QString, QPointer<SourceComparisonCard>> &cards() const { return m_cards; }
    QPushButton *recordButton() const { return m_record; }

private:
    void render();
    void updateRecordButton();

    QPointer<HolletModel> m_model;
    SourceCheck *m_check;

    QVBoxLayout *m_column;
    QWidget *m_loading;
    QWidget *m_form;
    QLabel *m_title;
    QVBoxLayout *m_cardColumn;
    QMap<QString, QPointer<SourceComparisonCard>> m_cards;
    QPlainTextEdit *m_explanation;
    QPushButton *m_record;
    QLabel *m_errorLabel;
};
