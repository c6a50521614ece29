#include "recoveryview.h"

#include "holletmodel.h"
#include "records.h"
#include "sheetparts.h"
#include "textstyle.h"
#include "wire.h"

#include <QComboBox>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The reply of "conflict.read".
struct DiskText
{
    QString body;

    static DiskText decode(const QJsonValue &value)
    {
        static constexpr std::array fields{
            WIRE_FIELD(DiskText, body),
        };
        return Wire::decodeFields(value, fields);
    }
};

} // namespace

struct RecoveryTasks
{
    // A reply is shown only while its disk edit is still the chosen one and no newer read
    // started, so one disk edit's text never stands under another's name.
    static QCoro::Task<> read(QPointer<RecoveryView> view, QString id, quint64 generation)
    {
        QPointer<HolletModel> model = view->m_model;
        const QJsonObject params{{"holletId", *model->holletID()}, {"id", id}};
        const auto reply =
            co_await model->core()->attempt<DiskText>(QStringLiteral("conflict.read"), params);
        if (!view || !model || view->m_readGeneration != generation || view->m_selected != id)
            co_return;
        if (reply)
            view->m_text->setPlainText(reply->body);
        else
            model->setError(reply.failure);
    }

    static QCoro::Task<> recover(QPointer<RecoveryView> view)
    {
        if (!view || view->m_recovering || !view->m_model)
            co_return;
        QPointer<HolletModel> model = view->m_model;
        if (!model->holletID() || !view->m_selected)
            co_return;
        view->m_recovering = true;
        const QJsonObject params{{"holletId", *model->holletID()}, {"id", *view->m_selected}};
        const auto created =
            co_await model->core()->attempt<Created>(QStringLiteral("conflict.keepAsPage"), params);
        if (!model) {
            co_return;
        }
        if (!created) {
            model->setError(created.failure);
            if (view)
                view->m_recovering = false;
            co_return;
        }
        co_await model->refresh();
        if (!model)
            co_return;
        // The new page opens on its own time; the sheet closes at once.
        model->select(created->id, std::nullopt, false);
        if (view) {
            view->m_recovering = false;
            view->done(QDialog::Accepted);
        }
    }
};

RecoveryView::RecoveryView(HolletModel *model, QWidget *parent) : QDialog(parent), m_model(model)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Recover disk edits"));
    // 720 wide; the layout, not a fixed size, keeps the height, so the sheet grows with its
    // content rather than squeezing the text.
    setMaximumWidth(720);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addStrut(720 - 2 * 24);
    column->addLayout(SheetParts::header(this, QStringLiteral("Recover disk edits"),
                                         TextStyle::Font::title2, QFont::Bold));
    column->addWidget(SheetParts::note(
        QStringLiteral("Corvel preserved both versions. Recover the disk text as a separate "
                       "authored page, then compare it with the saved document."),
        TextStyle::Font::body));

    m_picker = new QComboBox;
    m_picker->setAccessibleName(QStringLiteral("Disk edit"));
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    column->addLayout(SheetParts::labelled(QStringLiteral("Disk edit"), m_picker));
    connect(m_picker, &QComboBox::activated, this,
            [this](int index) { choose(m_picker->itemData(index).toString()); });

    m_text = SheetParts::readOnlyText(QStringLiteral("Disk text"));
    column->addWidget(m_text, 1);

    m_recover = new QPushButton(QStringLiteral("Recover as a separate page"));
    m_recover->setAccessibleName(m_recover->text());
    column->addWidget(m_recover, 0, Qt::AlignLeft);
    connect(m_recover, &QPushButton::clicked, this, [this] { recover(); });

    for (auto signal : {&HolletModel::snapshotChanged, &HolletModel::holletIDChanged})
        connect(model, signal, this, &RecoveryView::renderPicker);

    // Opening chooses the first disk edit.
    const std::optional<HolletInfo> hollet = model->hollet();
    renderPicker();
    if (hollet && !hollet->conflicts.isEmpty())
        choose(hollet->conflicts.first().id);
    render();
}

QString RecoveryView::text() const
{
    return m_text->toPlainText();
}

void RecoveryView::choose(const std::optional<QString> &id)
{
    if (id == m_selected)
        return;
    m_selected = id;
    // A failed read leaves the text empty rather than another disk edit's.
    m_text->clear();
    renderPicker();
    render();
    read();
}

QCoro::Task<> RecoveryView::recover()
{
    return RecoveryTasks::recover(this);
}

void RecoveryView::read()
{
    const quint64 generation = ++m_readGeneration;
    if (!m_model || !m_model->holletID() || !m_selected)
        return;
    RecoveryTasks::read(this, *m_selected, generation);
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
    m_picker->setCurrentIndex(chosen);
}

void RecoveryView::render()
{
    m_recover->setEnabled(m_selected.has_value());
}
