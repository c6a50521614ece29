/*
 * Lets the user pick a disk edit, see its text and turn it into a page of its own. Picker and
 * constructor both go through choose(), which stores the choice, redraws and starts a read; the
 * reply comes back by signal and is shown only if the choice is still the same. m_selected holds
 * the choice, and the picker is rebuilt from it when the model changes. Recovery sends the
 * requests, and its recovered signal closes the dialog as accepted.
 */
#include "window/recoveryview.h"

#include "model/holletmodel.h"
#include "platform/textstyle.h"
#include "window/recovery.h"
#include "window/sheetparts.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

RecoveryView::RecoveryView(HolletModel *model, QWidget *parent)
    : QDialog(parent), m_model(model), m_recovery(new Recovery(model, this))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Recover disk edits"));
    // 720 wide; the layout, not a fixed size, keeps the height, so the sheet grows with its
    // content rather than squeezing the text.
    setMaximumWidth(720);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    // Keeps the column at least 672 wide, 720 less two margins of 24. With the maximum above this
    // settles the width and leaves the height free.
    column->addStrut(720 - 2 * 24);
    column->addLayout(SheetParts::header(this, QStringLiteral("Recover disk edits"),
                                         TextStyle::Font::title2, QFont::Bold));
    column->addWidget(SheetParts::note(
        QStringLiteral("Corvel preserved both versions. Recover the disk text as a separate "
                       "authored page, then compare it with the saved document."),
        TextStyle::Font::body));

    m_picker = new QComboBox;
    m_picker->setAccessibleName(QStringLiteral("Disk edit"));
    // The size hint then does not follow the longest path, which could otherwise press against the
    // fixed width.
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    column->addLayout(SheetParts::labelled(QStringLiteral("Disk edit"), m_picker));
    // The activated signal comes from the user's choice alone, so filling the picker in code does
    // not lead back into choose().
    connect(m_picker, &QComboBox::activated, this,
            [this](int index) { choose(m_picker->itemData(index).toString()); });

    m_text = SheetParts::readOnlyText(QStringLiteral("Disk text"));
    column->addWidget(m_text, 1);

    m_recover = new QPushButton(QStringLiteral("Recover as a separate page"));
    m_recover->setAccessibleName(m_recover->text());
    column->addWidget(m_recover, 0, Qt::AlignLeft);
    connect(m_recover, &QPushButton::clicked, this, [this] { recover(); });

    // A reply stands only under its own disk edit's name, never under another's.
    connect(m_recovery, &Recovery::textRead, this, [this](const QString &id, const QString &body) {
        if (m_selected == id)
            m_text->setPlainText(body);
    });
    connect(m_recovery, &Recovery::recovered, this, [this] { done(QDialog::Accepted); });
    for (auto signal : {&HolletModel::snapshotChanged, &HolletModel::holletIDChanged})
        connect(model, signal, this, &RecoveryView::renderPicker);

    // Opening chooses the first disk edit.
    const std::optional<HolletInfo> hollet = model->hollet();
    renderPicker();
    if (hollet && !hollet->conflicts.isEmpty())
        choose(hollet->conflicts.first().id);
    // Needed when there is no disk edit: choose() has not run then, and this disables the button.
    render();
}

QString RecoveryView::text() const
{
    return m_text->toPlainText();
}

void RecoveryView::choose(const std::optional<QString> &id)
{
    // Picking the current edit again neither clears its text nor reads it anew.
    if (id == m_selected)
        return;
    m_selected = id;
    // A failed read leaves the text empty rather than another disk edit's.
    m_text->clear();
    renderPicker();
    render();
    if (m_selected)
        m_recovery->read(*m_selected);
    else
        m_recovery->forgetRead();
}

QCoro::Task<> RecoveryView::recover()
{
    if (m_selected)
        co_await m_recovery->keepAsPage(*m_selected);
}

// The picker lists the live disk edits; rebuilding it never changes the choice.
void RecoveryView::renderPicker()
{
    const QSignalBlocker blocker(m_picker);
    const std::optional<HolletInfo> hollet = m_model ? m_model->hollet() : std::nullopt;
    m_picker->clear();
    int chosen = -1;
    if (hollet) {
        for (const ConflictInfo &conflict : hollet->conflicts) {
            if (m_selected && conflict.id == *m_selected)
                chosen = m_picker->count();
            m_picker->addItem(conflict.path, conflict.id);
        }
    }
    // Adding the first entry to an empty combo box makes it current, so the index is set last.
    // With −1 the picker shows no entry, as when the chosen edit has left the list; m_selected
    // keeps its value even then.
    m_picker->setCurrentIndex(chosen);
}

void RecoveryView::render()
{
    m_recover->setEnabled(m_selected.has_value());
}
