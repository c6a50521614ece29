/*
 * Builds the revision history sheet: a picker with the chosen revision's text, a button that loads
 * it into the editor, and a folding section for the retention limit. History does the requests and
 * holds the results; this dialog keeps just the chosen revision id and the state of its input
 * fields. Signals from History, the model and the inputs lead to render(), which works out
 * visibility, texts and enabled states afresh, while renderPicker() refills the list when
 * revisions arrive. The first requests start at the end of the constructor.
 */
#include "window/historyview.h"

#include "core/text.h"
#include "model/holletmodel.h"
#include "platform/textstyle.h"
#include "window/sheetparts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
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

// Only these two kinds have text a revision can be loaded into; for other nodes render() hides the
// load button.
bool editable(const HolletNode &node)
{
    return Text::same(node.kind, QStringLiteral("page")) ||
           Text::same(node.kind, QStringLiteral("note"));
}

} // namespace

HistoryView::HistoryView(HolletModel *model, QWidget *parent)
    : QDialog(parent), m_model(model), m_history(new History(model, this))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Revision history"));
    // 720 wide; the layout, not a fixed size, keeps the height, so the sheet grows with its
    // content rather than squeezing the text.
    setMaximumWidth(720);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    // Holds the column at least 720 - 48 = 672 pixels wide. With the two margins of 24 that makes
    // 720, which is also the maximum, so the sheet's width is fixed while its height can vary.
    column->addStrut(720 - 2 * 24);
    column->addLayout(SheetParts::header(this, QStringLiteral("Revision history"),
                                         TextStyle::Font::title2, QFont::Bold));

    m_picker = new QComboBox;
    m_picker->setAccessibleName(QStringLiteral("Revision"));
    // Keeps long revision lines from setting the picker's width and pushing against the sheet's
    // fixed width.
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    column->addLayout(SheetParts::labelled(QStringLiteral("Revision"), m_picker));
    // This signal comes only from the user's choice, not from refilling the list, so m_chosen
    // changes here only on purpose.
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
    // Starts folded, to match the unchecked disclosure button and its right arrow.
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
            // If the text needs 760 pixels at this width and the sheet is 600 high, it grows to
            // 760. It never shrinks here, so folding the section again leaves the height the user
            // has.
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
    connect(m_history, &History::changed, this, &HistoryView::render);
    // The first page selects its first revision. Later pages leave the choice alone, so loading
    // older revisions doesn't move the reader. The changed signal that follows renders the text
    // for it.
    connect(m_history, &History::revisionsChanged, this, [this] {
        if (!m_chosen && !m_history->revisions().isEmpty())
            m_chosen = m_history->revisions().first().id;
        renderPicker();
    });
    // Fills the inputs from a reading only, not after a change is applied. A limit of 250 unticks
    // the box and shows 250; no limit ticks it and leaves 100 in the field as a starting value.
    connect(m_history, &History::retentionRead, this, [this](const HistoryRetention &retention) {
        m_keepAll->setChecked(!retention.limit);
        m_limit->setText(retention.limit ? QString::number(*retention.limit)
                                         : QStringLiteral("100"));
    });
    for (auto signal : {&HolletModel::draftStateChanged, &HolletModel::selectionChanged,
                        &HolletModel::snapshotChanged, &HolletModel::sourceModeChanged})
        connect(model, signal, this, &HistoryView::render);

    renderPicker();
    render();
    // Comes last because the task starts running at the call and may emit changed before it first
    // waits, so the widgets and connections must be in place.
    opening();
}

std::optional<qint64> HistoryView::readLimit(const QString &text)
{
    // The pattern admits an optional sign and plain digits, which shuts out the surrounding spaces
    // toLongLong() would accept. So "+50" gives 50 and "-5" gives -5, while "1,000" and an empty
    // field give none.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    // Digits alone don't make a usable number: a value too large for 64 bits passes the pattern
    // but fails here.
    if (!ok)
        return std::nullopt;
    return value;
}

bool HistoryView::keepAll() const
{
    return m_keepAll->isChecked();
}

// None has two meanings here: keep all history, or a field that holds no number. Check
// validLimit() first, or unreadable text would be taken as a wish to keep everything.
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
    // Both ends count: 1 and 10000 pass, 0 and 10001 don't.
    return limit && *limit >= 1 && *limit <= 10000;
}

std::optional<RevisionInfo> HistoryView::current() const
{
    if (!m_chosen)
        return std::nullopt;
    // Looks the id up each time and returns a copy, so no pointer into the list is held while more
    // revisions are appended.
    for (const RevisionInfo &revision : m_history->revisions()) {
        if (revision.id == *m_chosen)
            return revision;
    }
    return std::nullopt;
}

QCoro::Task<> HistoryView::loadMore()
{
    return m_history->loadMore();
}

QCoro::Task<> HistoryView::applyRetention(bool confirmed)
{
    // Checked again here because the call may come from the confirmation box, some time after the
    // button was enabled. The limit sent is the one in the field at this moment.
    if (m_history->busy() || !validLimit())
        co_return;
    co_await m_history->configure(selectedLimit(), confirmed);
}

QCoro::Task<> HistoryView::loadIntoEditor()
{
    const QPointer<HistoryView> self = this;
    const std::optional<RevisionInfo> revision = current();
    if (!revision)
        co_return;
    const bool replaced = co_await m_history->loadIntoEditor(*revision);
    // Closes the sheet only when the text really went into the editor. Otherwise it stays open,
    // and an error set by the history appears in the error line. The dialog may also have been
    // closed during the wait.
    if (self && replaced)
        done(QDialog::Accepted);
}

QCoro::Task<> HistoryView::opening()
{
    const QPointer<History> history = m_history;
    // One after the other, so the revisions appear first. The retention is read even if they could
    // not be loaded. The history is a child of this dialog, and the weak pointer tells whether
    // both still exist.
    co_await history->loadMore();
    if (history)
        co_await history->readRetention();
}

void HistoryView::renderPicker()
{
    // Blocks the index changes that clearing and refilling cause, so listeners don't see passing
    // states.
    const QSignalBlocker blocker(m_picker);
    m_picker->clear();
    int chosenIndex = -1;
    for (const RevisionInfo &revision : m_history->revisions()) {
        if (m_chosen && revision.id == *m_chosen)
            chosenIndex = m_picker->count();
        m_picker->addItem(revision.historyLine(), revision.id);
    }
    // Needed even when nothing is chosen: a combo box selects its first item by itself when
    // filled, and -1 takes that back.
    m_picker->setCurrentIndex(chosenIndex);
}

void HistoryView::render()
{
    m_loadOlder->setVisible(m_history->hasMore());
    m_loadOlder->setEnabled(!m_history->busy());

    const std::optional<RevisionInfo> shown = current();
    const QString body = shown ? shown->body : noRevisionsText;
    // Setting the text resets the scroll position and selection, and render() runs on every
    // keystroke in the limit field, so it is set only when it differs.
    if (m_text->toPlainText() != body)
        m_text->setPlainText(body);

    // Without a model there is no content and no draft, so the load button is hidden.
    const std::optional<HolletNode> content = m_model ? m_model->contentNode() : std::nullopt;
    const bool dirty = m_model && m_model->dirty();
    m_loadIntoEditor->setVisible(content && editable(*content) && shown);
    m_loadIntoEditor->setText(dirty ? saveFirstText : loadText);
    m_loadIntoEditor->setAccessibleName(m_loadIntoEditor->text());
    // Loading replaces the editor's text, so it waits until the draft is saved; the label changes
    // to say so.
    m_loadIntoEditor->setEnabled(!dirty);

    const std::optional<HistoryRetention> &retention = m_history->retention();
    m_retentionSection->setVisible(retention.has_value());
    if (retention)
        m_status->setText(retention->statusText());
    m_limit->setEnabled(!keepAll());
    std::optional<qint64> known;
    if (retention)
        known = retention->limit;
    // Enabled only for a valid value that differs from the stored one. With 100 stored, 250
    // enables it and 100 doesn't. Keep all matches a stored retention without a limit, as both are
    // none.
    m_apply->setEnabled(!m_history->busy() && validLimit() && selectedLimit() != known);

    const std::optional<QString> &error = m_history->error();
    m_errorLine->setVisible(error.has_value());
    m_errorLine->setText(error.value_or(QString()));
}

void HistoryView::pressApply()
{
    const std::optional<qint64> limit = selectedLimit();
    std::optional<qint64> known;
    if (m_history->retention())
        known = m_history->retention()->limit;
    // Lowering the limit removes history for good, so it is asked first.
    if (limit && (!known || *limit < *known)) {
        askToPrune();
        return;
    }
    applyRetention(false);
}

void HistoryView::askToPrune()
{
    // The caller asks only when a limit is set, so the fallback of 100 just satisfies the
    // optional.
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
    // Both Enter and Escape lead to Cancel, so removing history takes a deliberate choice of the
    // other button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // open() below returns at once, so the answer arrives here. Only the apply button sends the
    // change, now marked as confirmed; closing the box any other way leaves the retention as it
    // is.
    connect(box, &QMessageBox::buttonClicked, this, [this, apply](QAbstractButton *button) {
        if (button == apply)
            applyRetention(true);
    });
    m_alert = box;
    box->open();
}
