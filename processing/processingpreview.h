#pragma once

#include "processing/processingtrial.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

class BusyIndicator;
class HolletModel;
class ProcessingComparison;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QScreen;
class QWidget;

// The trial sheet: runs processors on one document, compares their text with the original pages
// and lets the user keep a result. Replies apply in the order they arrive; once the sheet is
// closed, late replies touch nothing.
class ProcessingPreview : public QDialog
{
    Q_OBJECT
public:
    static inline const QString captionSentence =
        QStringLiteral("Trials leave active document text unchanged. Compare results, then choose "
                       "which text to use.");
    static inline const QString busySentence = QStringLiteral("Processing all pages…");

    ProcessingPreview(HolletModel *model, QString nodeID, QString title,
                      std::optional<QString> initialCandidate, QWidget *parent = nullptr);
    ~ProcessingPreview() override;

    // min(W − 100, 1280) × min(H − 120, 820) for a screen's available W × H; 1280 × 820 without.
    static QSize sheetSize(std::optional<QSize> available);

    ProcessingTrial *trial() const { return m_trial; }
    bool review() const;

    // Chooses a result, as the "Saved results" picker does; a non-empty choice is read.
    void setSelection(const QString &selection);

    ProcessingComparison *comparison() const { return m_comparison; }
    QPushButton *basicButton() const { return m_basic; }
    // None while the document-layout processor is unavailable.
    QPushButton *layoutButton() const { return m_layout; }
    QPushButton *doneButton() const { return m_done; }
    QPushButton *useButton() const { return m_use; }
    QCheckBox *reviewToggle() const { return m_review; }
    QComboBox *savedResults() const { return m_picker; }
    QWidget *controls() const { return m_controls; }
    QLabel *busyLabel() const { return m_busyLabel; }
    QLabel *errorLabel() const { return m_errorLabel; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void renderState();
    void syncPicker();
    void updateUse();

    QPointer<HolletModel> m_model;
    QString m_nodeID;
    QString m_title;
    std::optional<QString> m_initialCandidate;
    ProcessingTrial *m_trial;
    bool m_opened = false;

    QWidget *m_controls;
    QPushButton *m_basic;
    QPushButton *m_layout = nullptr;
    BusyIndicator *m_busyIndicator;
    QLabel *m_busyLabel;
    QWidget *m_pickerBox;
    QComboBox *m_picker;
    QLabel *m_errorLabel;
    ProcessingComparison *m_comparison;
    QCheckBox *m_review;
    QPushButton *m_use;
    QPushButton *m_done;
};
