#pragma once

#include "core/reviewrecords.h"
#include "processing/processingrecords.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class DisclosureGroup;
class HolletModel;
class ProcessingComparison;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

// A "document_text" proposal in the inbox: the proposed result beside the original pages, the
// text it would replace, and a way back to the processing workspace. The proposal may be
// accepted only while its result is on screen (resultShown()).
class ProcessingReview : public QWidget
{
    Q_OBJECT
public:
    static inline const QString unavailableSentence =
        QStringLiteral("The proposed result is unavailable.");

    ProcessingReview(HolletModel *model, ReviewItem item, QWidget *parent = nullptr);
    ~ProcessingReview() override;

    // Another proposal restarts the load; the same one changes nothing.
    void setItem(ReviewItem item);
    const ReviewItem &item() const { return m_item; }

    // The payload's text "candidate_id"; none when the payload is absent, unreadable or has
    // none.
    static std::optional<QString> candidateID(const ReviewItem &item);

    const std::optional<ProcessingResult> &result() const { return m_result; }
    const std::optional<QString> &error() const { return m_error; }
    bool loading() const { return m_loading; }
    // True only while a result with an extraction is shown.
    bool resultShown() const { return m_resultShown; }

    QLabel *errorLabel() const { return m_errorLabel; }
    QLabel *notice() const { return m_notice; }
    // None unless a result with an extraction is shown.
    ProcessingComparison *comparison() const { return m_comparison; }
    DisclosureGroup *previousGroup() const { return m_previous; }
    QPlainTextEdit *previousText() const { return m_previousText; }
    QPushButton *tryAnother() const { return m_tryAnother; }

signals:
    void resultShownChanged(bool shown);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void load();
    QCoro::Task<> fetch(QString candidate, quint64 generation);
    void render();
    void showPrevious();

    QPointer<HolletModel> m_model;
    ReviewItem m_item;
    std::optional<ProcessingResult> m_result;
    std::optional<QString> m_error;
    bool m_loading = false;
    // No readable "candidate_id", or a null reply: nothing can be shown.
    bool m_missing = false;
    bool m_resultShown = false;
    bool m_shown = false;
    quint64 m_generation = 0;

    QVBoxLayout *m_column;
    QLabel *m_errorLabel;
    QLabel *m_notice;
    QPointer<ProcessingComparison> m_comparison;
    DisclosureGroup *m_previous;
    QPlainTextEdit *m_previousText;
    QPushButton *m_tryAnother;
};
