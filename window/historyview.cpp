#include "historyview.h"

#include "editorcontroller.h"
#include "holletmodel.h"
#include "sheetparts.h"
#include "text.h"
#include "textstyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString noRevisionsText = QStringLiteral("No saved revisions.");
const QString loadText = QStringLiteral("Load this version into the editor");
const QString saveFirstText = QStringLiteral("Save your draft before loading a revision");

bool editable(const HolletNode &node)
{
    return Text::same(node.kind, QStringLiteral("page")) ||
           Text::same(node.kind, QStringLiteral("note"));
}

} // namespace

// The sheet's tasks hold the sheet by a guarded pointer: a reply that arrives after it closed
// touches nothing.
struct HistoryTasks
{
    static QCoro::Task<> loadMore(QPointer<HistoryView> view)
    {
        if (!view || view->m_busy || !view->m_model)
            co_return;
        HolletModel *model = view->m_model;
        const std::optional<HolletNode> content = model->contentNode();
        if (!model->holletID() || !content)
            co_return;
        view->m_busy = true;
        view->render();
        const QJsonObject params{{"holletId", *model->holletID()},
                                 {"id", content->id},
                                 {"offset", view->m_historyOffset}};
        const auto reply = co_await model->core()->attempt<QList<RevisionInfo>>(
            QStringLiteral("page.history"), params);
        if (!view)
            co_return;
        if (reply) {
            // Ids listed before this page are dropped, but the offset moves past all of them.
            QSet<QString> known;
            for (const RevisionInfo &revision : view->m_revisions)
                known.insert(revision.id);
            for (const RevisionInfo &revision : *reply) {
                if (!known.contains(revision.id))
                    view->m_revisions.append(revision);
            }
            view->m_historyOffset += reply->size();
            view->m_hasMore = reply->size() == HistoryView::pageSize;
            if (!view->m_chosen && !view->m_revisions.isEmpty())
                view->m_chosen = view->m_revisions.first().id;
            view->m_error.reset();
        } else {
            view->m_error = reply.failure;
        }
        view->m_busy = false;
        view->renderPicker();
        view->render();
    }

    static QCoro::Task<> readRetention(QPointer<HistoryView> view)
    {
        if (!view || !view->m_model || !view->m_model->holletID())
            co_return;
        const QJsonObject params{{"holletId", *view->m_model->holletID()}};
        const auto reply = co_await view->m_model->core()->attempt<HistoryRetention>(
            QStringLiteral("history.retention"), params);
        if (!view)
            co_return;
        if (reply) {
            view->m_retention = *reply;
            view->m_keepAll->setChecked(!reply->limit);
            view->m_limit->setText(reply->limit ? QString::number(*reply->limit)
                                                : QStringLiteral("100"));
        } else {
            view->m_error = reply.failure;
        }
        view->render();
    }

    static QCoro::Task<> opening(QPointer<HistoryView> view)
    {
        co_await loadMore(view);
        co_await readRetention(view);
    }

    static QCoro::Task<> applyRetention(QPointer<HistoryView> view, bool confirmed)
    {
        if (!view || view->m_busy || !view->validLimit() || !view->m_model ||
            !view->m_model->holletID())
            co_return;
        const std::optional<qint64> limit = view->selectedLimit();
        view->m_busy = true;
        view->render();
        const QJsonObject params{{"holletId", *view->m_model->holletID()},
                                 {"confirmPruning", confirmed},
                                 {"limit", limit ? QJsonValue(*limit) : QJsonValue()}};
        const auto reply = co_await view->m_model->core()->attempt<std::optional<HistoryRetention>>(
            QStringLiteral("history.configure"), params);
        if (!view)
            co_return;
        if (reply) {
            view->m_retention = *reply;
            view->m_error.reset();
        } else {
            view->m_error = reply.failure;
        }
        view->m_busy = false;
        view->render();
    }

    static QCoro::Task<> loadIntoEditor(QPointer<HistoryView> view)
    {
        if (!view || !view->m_model)
            co_return;
        const std::optional<RevisionInfo> revision = view->current();
        QPointer<HolletModel> model = view->m_model;
        const std::optional<HolletNode> content = model->contentNode();
        if (!revision || !content || !model->holletID())
            co_return;
        const QString hollet = *model->holletID();
        const bool saved = co_await model->save();
        if (!view || !model || !saved)
            co_return;
        // The text goes into the page only while the editor shows that very page; otherwise it
        // could land in another page and be saved over it.
        EditorController *editor = model->editor();
        bool replaced = false;
        if (editor)
            replaced = co_await editor->replaceBody(hollet, content->id, revision->body);
        if (!view)
            co_return;
        if (replaced) {
            view->done(QDialog::Accepted);
            co_return;
        }
        view->m_error = HistoryView::notShowingText;
        view->render();
    }
};

HistoryView::HistoryView(HolletModel *model, QWidget *parent) : QDialog(parent), m_model(model)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Revision history"));
    // 720 wide; the layout, not a fixed size, keeps the height, so the sheet grows with its
    // content rather than squeezing the text.
    setMaximumWidth(720);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addStrut(720 - 2 * 24);
    column->addLayout(SheetParts::header(this, QStringLiteral("Revision history"),
                                         TextStyle::Font::title2, QFont::Bold));

    m_picker = new QComboBox;
    m_picker->setAccessibleName(QStringLiteral("Revision"));
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    column->addLayout(SheetParts::labelled(QStringLiteral("Revision"), m_picker));
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        m_chosen = m_picker->itemData(index).toString();
        render();
    });

    m_loadOlder = new QPushButton(QStringLiteral("Load older revisions"));
    m_loadOlder->setAccessibleName(m_loadOlder->text());
    column->addWidget(m_loadOlder, 0, Qt::AlignLeft);
    connect(m_loadOlder, &QPushButton::clicked, this, [this] { loadMore(); });

    m_text = SheetParts::readOnlyText(QStringLiteral("Revision text"));
    column->addWidget(m_text, 1);

    m_loadIntoEditor = new QPushButton(loadText);
    m_loadIntoEditor->setAccessibleName(loadText);
    column->addWidget(m_loadIntoEditor, 0, Qt::AlignLeft);
    connect(m_loadIntoEditor, &QPushButton::clicked, this, [this] { loadIntoEditor(); });

    column->addWidget(TextStyle::divider());

    // The retention section, once the core reported the workspace's retention.
    m_retentionSection = new QWidget;
    auto *section = new QVBoxLayout(m_retentionSection);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(14);
    m_disclosure = new QToolButton;
    m_disclosure->setText(QStringLiteral("History retention for this workspace"));
    m_disclosure->setAccessibleName(m_disclosure->text());
    m_disclosure->setCheckable(true);
    m_disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosure->setArrowType(Qt::RightArrow);
    m_disclosure->setAutoRaise(true);
    section->addWidget(m_disclosure, 0, Qt::AlignLeft);

    m_retentionContent = new QWidget;
    auto *content = new QVBoxLayout(m_retentionContent);
    content->setContentsMargins(0, 8, 0, 0);
    content->setSpacing(10);
    content->addWidget(SheetParts::note(
        QStringLiteral("Applies to every document in this workspace. The default for new "
                       "workspaces is 100 saved checkpoints per document; existing workspaces "
                       "keep all until you choose a limit."),
        TextStyle::Font::callout));
    m_keepAll = new QCheckBox(QStringLiteral("Keep all history"));
    m_keepAll->setAccessibleName(m_keepAll->text());
    content->addWidget(m_keepAll);
    auto *row = new QHBoxLayout;
    m_limit = new QLineEdit(QStringLiteral("100"));
    m_limit->setPlaceholderText(QStringLiteral("Checkpoints per document"));
    m_limit->setAccessibleName(QStringLiteral("Checkpoints per document"));
    m_limit->setFixedWidth(180);
    row->addWidget(m_limit);
    row->addWidget(SheetParts::note(QStringLiteral("1–10,000"), TextStyle::Font::body));
    row->addStretch(1);
    m_apply = new QPushButton(QStringLiteral("Apply retention"));
    m_apply->setAccessibleName(m_apply->text());
    row->addWidget(m_apply);
    content->addLayout(row);
    content->addWidget(SheetParts::note(
        QStringLiteral("Oldest saved checkpoints beyond the limit are permanently removed when "
                       "each document next finishes a checkpoint. Current content, unsaved "
                       "drafts and conflict copies are preserved. Active autosave checkpoints "
                       "may temporarily exceed the limit."),
        TextStyle::Font::callout));
    m_retentionContent->setVisible(false);
    section->addWidget(m_retentionContent);

    m_status = SheetParts::note(QString(), TextStyle::Font::caption);
    m_status->setAccessibleName(QStringLiteral("Retention status"));
    section->addWidget(m_status);
    column->addWidget(m_retentionSection);

    m_errorLine = SheetParts::errorLine();
    column->addWidget(m_errorLine);

    connect(m_disclosure, &QToolButton::toggled, this, [this](bool open) {
        m_disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_retentionContent->setVisible(open);
        // Wrapped notes need their height for the sheet's width, which a window's minimum size
        // does not count: grow to it once the layout has taken the change.
        QTimer::singleShot(0, this, [this] {
            layout()->activate();
            const int needed = layout()->hasHeightForWidth()
                                   ? layout()->totalHeightForWidth(width())
                                   : sizeHint().height();
            if (height() < needed)
                resize(width(), needed);
        });
    });
    connect(m_keepAll, &QCheckBox::toggled, this, &HistoryView::render);
    connect(m_limit, &QLineEdit::textChanged, this, &HistoryView::render);
    connect(m_apply, &QPushButton::clicked, this, &HistoryView::pressApply);
    for (auto signal : {&HolletModel::draftStateChanged, &HolletModel::selectionChanged,
                        &HolletModel::snapshotChanged, &HolletModel::sourceModeChanged})
        connect(model, signal, this, &HistoryView::render);

    renderPicker();
    render();
    opening();
}

std::optional<qint64> HistoryView::readLimit(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

bool HistoryView::keepAll() const
{
    return m_keepAll->isChecked();
}

std::optional<qint64> HistoryView::selectedLimit() const
{
    if (keepAll())
        return std::nullopt;
    return readLimit(m_limit->text());
}

bool HistoryView::validLimit() const
{
    if (keepAll())
        return true;
    const std::optional<qint64> limit = readLimit(m_limit->text());
    return limit && *limit >= 1 && *limit <= 10000;
}

std::optional<RevisionInfo> HistoryView::current() const
{
    if (!m_chosen)
        return std::nullopt;
    for (const RevisionInfo &revision : m_revisions) {
        if (revision.id == *m_chosen)
            return revision;
    }
    return std::nullopt;
}

QCoro::Task<> HistoryView::loadMore()
{
    return HistoryTasks::loadMore(this);
}

QCoro::Task<> HistoryView::applyRetention(bool confirmed)
{
    return HistoryTasks::applyRetention(this, confirmed);
}

QCoro::Task<> HistoryView::loadIntoEditor()
{
    return HistoryTasks::loadIntoEditor(this);
}

QCoro::Task<> HistoryView::opening()
{
    return HistoryTasks::opening(this);
}

void HistoryView::renderPicker()
{
    const QSignalBlocker blocker(m_picker);
    m_picker->clear();
    int chosenIndex = -1;
    for (const RevisionInfo &revision : m_revisions) {
        if (m_chosen && revision.id == *m_chosen)
            chosenIndex = m_picker->count();
        m_picker->addItem(revision.historyLine(), revision.id);
    }
    m_picker->setCurrentIndex(chosenIndex);
}

void HistoryView::render()
{
    m_loadOlder->setVisible(m_hasMore);
    m_loadOlder->setEnabled(!m_busy);

    const std::optional<RevisionInfo> shown = current();
    const QString body = shown ? shown->body : noRevisionsText;
    if (m_text->toPlainText() != body)
        m_text->setPlainText(body);

    const std::optional<HolletNode> content = m_model ? m_model->contentNode() : std::nullopt;
    const bool dirty = m_model && m_model->dirty();
    m_loadIntoEditor->setVisible(content && editable(*content) && shown);
    m_loadIntoEditor->setText(dirty ? saveFirstText : loadText);
    m_loadIntoEditor->setAccessibleName(m_loadIntoEditor->text());
    m_loadIntoEditor->setEnabled(!dirty);

    m_retentionSection->setVisible(m_retention.has_value());
    if (m_retention)
        m_status->setText(m_retention->statusText());
    m_limit->setEnabled(!keepAll());
    std::optional<qint64> known;
    if (m_retention)
        known = m_retention->limit;
    m_apply->setEnabled(!m_busy && validLimit() && selectedLimit() != known);

    m_errorLine->setVisible(m_error.has_value());
    m_errorLine->setText(m_error.value_or(QString()));
}

void HistoryView::pressApply()
{
    const std::optional<qint64> limit = selectedLimit();
    std::optional<qint64> known;
    if (m_retention)
        known = m_retention->limit;
    // Lowering the limit removes history for good, so it is asked first.
    if (limit && (!known || *limit < *known)) {
        askToPrune();
        return;
    }
    applyRetention(false);
}

void HistoryView::askToPrune()
{
    const qint64 limit = selectedLimit().value_or(100);
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Limit saved history?"));
    box->setText(QStringLiteral("Limit saved history?"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(
        QStringLiteral("Keep the newest ") + QString::number(limit) +
        QStringLiteral(" finalized checkpoints per document in this workspace. Older history, "
                       "including existing versions, will be permanently removed as documents "
                       "finish new checkpoints. Removed versions cannot be restored. Current "
                       "content and recovery data are preserved."));
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton *apply =
        box->addButton(QStringLiteral("Apply limit"), QMessageBox::DestructiveRole);
    cancel->setAccessibleName(cancel->text());
    apply->setAccessibleName(apply->text());
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, apply](QAbstractButton *button) {
        if (button == apply)
            applyRetention(true);
    });
    m_alert = box;
    box->open();
}
