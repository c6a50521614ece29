#pragma once

#include <QDialog>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <optional>

class HolletModel;
class QComboBox;
class Recovery;
class QPlainTextEdit;
class QPushButton;

// The disk edits of the current workspace: pick one, read its disk text, and keep that text as
// a separate page, which then opens. Nothing here overwrites or merges the saved page.
class RecoveryView : public QDialog
{
    Q_OBJECT
public:
    RecoveryView(HolletModel *model, QWidget *parent = nullptr);

    const std::optional<QString> &selected() const { return m_selected; }
    QString text() const;
    // Chooses a disk edit as the picker does, and reads its text.
    void choose(const std::optional<QString> &id);
    // "Recover as a separate page"; a press while a recovery runs sends nothing.
    QCoro::Task<> recover();

private:
    void renderPicker();
    void render();

    QPointer<HolletModel> m_model;
    Recovery *m_recovery;
    std::optional<QString> m_selected;

    QComboBox *m_picker;
    QPlainTextEdit *m_text;
    QPushButton *m_recover;
};
