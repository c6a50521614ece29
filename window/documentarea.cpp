/*
 * Lays out the open item from header to editor and keeps it in step with the model. The fixed
 * widgets are built once in the constructor; after that a click changes the model or the view, the
 * model signals, and render() reads the state again and sets texts, visibility and enabled state.
 * Two nodes drive it: the selected one gives title, breadcrumb and folder view, while the content
 * node, which may be absent, gives save state, properties and editor. The editor is made when
 * first needed and then kept, under a cover whenever the loaded document is not the content
 * node's.
 */
#include "window/documentarea.h"

#include "core/text.h"
#include "editor/webparts.h"
#include "model/holletmodel.h"
#include "model/pagedrafts.h"
#include "panels/nativepropertiesbar.h"
#include "platform/symbolicons.h"
#include "platform/textstyle.h"
#include "platform/workspaceloading.h"
#include "window/folderview.h"
#include "window/workspaceview.h"

#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>

namespace {

// Compares through Text::same and stops at the first match; an empty list gives false. The names
// are read as Latin-1, so they must stay plain literals of that range.
bool isKind(const HolletNode &node, std::initializer_list<const char *> kinds)
{
    for (const char *kind : kinds) {
        if (Text::same(node.kind, QString::fromLatin1(kind)))
            return true;
    }
    return false;
}

// One constant serves both as the picker segment's stored mode and as the value that render()
// compares with the model's sourceMode(), so the two can't drift apart.
const QString notesMode = QStringLiteral("notes");
const QString conflictText =
    QStringLiteral("This page was saved elsewhere after your draft began, so the draft can’t be "
                   "saved over it. Compare in history, or save your draft as a separate page.");

// The sources sheet opens only once the page's properties are saved.
QCoro::Task<> openSources(QPointer<WorkspaceView> view, QPointer<HolletModel> model, QString id)
{
    // The arguments are taken by value, so they live in the coroutine's frame across the wait; the
    // QPointers turn null if the view or the model is destroyed meanwhile.
    if (!model)
        co_return;
    // The view is tested after the wait, since it may have gone by then. The model is not used
    // again, so its one test before the call is enough. A false result leaves the sheet closed.
    const bool saved = co_await model->saveProperties(id);
    if (saved && view)
        view->setProperties(true);
}

} // namespace

// Adds the blocks in the order they appear from top to bottom, and leaves what is shown to the
// render() call at the end. Signals are connected just before that call, so a change made during
// construction is picked up by it.
DocumentArea::DocumentArea(WorkspaceView *view) : m_view(view), m_model(view->model())
{
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    // Header.
    auto *header = new QHBoxLayout;
    header->setContentsMargins(24, 16, 24, 16);
    // Its own spacing: a nested layout would take the rows' zero and the controls would touch.
    header->setSpacing(8);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    m_breadcrumb = TextStyle::plainLabel();
    m_breadcrumb->setAccessibleName(QStringLiteral("Breadcrumb"));
    TextStyle::apply(m_breadcrumb, TextStyle::Font::caption, QFont::Normal,
                     TextStyle::Colour::secondary);
    // An ignored width lets a long path be cut instead of forcing the whole column to be at least
    // as wide as the text, which a label without word wrap would otherwise ask for.
    m_breadcrumb->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title = TextStyle::plainLabel();
    m_title->setAccessibleName(QStringLiteral("Title"));
    m_title->setWordWrap(true);
    m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    TextStyle::apply(m_title, TextStyle::Font::title2, QFont::DemiBold);
    // Room for two lines and two spare pixels: with a line spacing of 20 the limit is 42, and a
    // longer title is cut. It must follow the call that sets the font, because the metrics come
    // from the font in force.
    m_title->setMaximumHeight(m_title->fontMetrics().lineSpacing() * 2 + 2);
    titles->addWidget(m_breadcrumb);
    titles->addWidget(m_title);
    header->addLayout(titles, 1);
    m_saveState = TextStyle::plainLabel();
    m_saveState->setAccessibleName(QStringLiteral("Save state"));
    TextStyle::apply(m_saveState, TextStyle::Font::caption, QFont::Normal,
                     TextStyle::Colour::secondary);
    const auto button = [](const QString &text) {
        auto *b = new QPushButton(text);
        b->setAccessibleName(text);
        b->setAutoDefault(false);
        return b;
    };
    // With an empty text the button shows its icon alone and takes the help text as its accessible
    // name. So the history button is announced as "Revision history", while the comments button
    // keeps "Comments" and uses the help for its tooltip.
    const auto toolButton = [](const QString &symbol, const QString &text, const QString &help) {
        auto *b = new QToolButton;
        b->setIcon(SymbolIcons::icon(symbol));
        b->setAccessibleName(text.isEmpty() ? help : text);
        b->setToolTip(help);
        if (!text.isEmpty()) {
            b->setText(text);
            b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        }
        return b;
    };
    m_retry = button(QStringLiteral("Retry"));
    connect(m_retry, &QPushButton::clicked, this, [this] {
        // Sent again it would only be refused again, and nothing would seem to happen.
        if (inConflict())
            m_model->setError(conflictText);
        else
            m_model->save();
    });
    m_sources = button(QStringLiteral("Sources"));
    // The content node is asked for at the click, not remembered from the last render. The
    // returned task is dropped on purpose: a QCoro task starts at the call and runs on without its
    // handle.
    connect(m_sources, &QPushButton::clicked, this, [this] {
        if (const std::optional<HolletNode> content = m_model->contentNode())
            openSources(m_view, m_model, content->id);
    });
    m_comments = toolButton(QStringLiteral("text.bubble"), QStringLiteral("Comments"),
                            QStringLiteral("Comments on selected text"));
    // The focused comment is cleared before the panel is toggled, so that whatever reacts to the
    // open state already finds no single comment picked out.
    connect(m_comments, &QToolButton::clicked, this, [this] {
        m_model->setFocusedComment(std::nullopt);
        m_model->setCommentsOpen(!m_model->commentsOpen());
    });
    m_raw = new QToolButton;
    m_raw->setText(QStringLiteral("Raw Markdown"));
    m_raw->setAccessibleName(m_raw->text());
    m_raw->setCheckable(true);
    // toggled() also fires when code sets the check mark, not just on a click. The comparison ends
    // the circle: a click sets the model, the model signals, render() finds the button already
    // right, and nothing is sent twice.
    connect(m_raw, &QToolButton::toggled, this, [this](bool on) {
        if (on != m_model->rawMarkdown())
            m_model->setRawMarkdown(on);
    });
    m_original = button(QStringLiteral("Original"));
    // Works on the selected node, not on the content node, and looks the original up afresh in
    // case it has gone since the button was enabled. A PDF opens within the view; another kind of
    // file is passed to the model's reveal().
    connect(m_original, &QPushButton::clicked, this, [this] {
        const std::optional<HolletNode> selected = m_model->selected();
        const std::optional<SourceOriginal> original =
            selected ? m_model->original(*selected) : std::nullopt;
        if (!original)
            return;
        if (original->isPDF())
            m_view->setOriginal(true);
        else
            m_model->reveal(*selected);
    });
    m_history = toolButton(QStringLiteral("clock.arrow.circlepath"), QString(),
                           QStringLiteral("Revision history"));
    connect(m_history, &QToolButton::clicked, this, [this] { m_view->setHistory(true); });
    header->addWidget(m_saveState);
    header->addWidget(m_retry);
    // The save state stands apart from the page's commands, as a toolbar's groups do.
    header->addSpacing(8);
    for (QWidget *w : {static_cast<QWidget *>(m_sources), static_cast<QWidget *>(m_comments),
                       static_cast<QWidget *>(m_raw), static_cast<QWidget *>(m_original),
                       static_cast<QWidget *>(m_history)})
        header->addWidget(w);
    rows->addLayout(header);
    rows->addWidget(TextStyle::divider());

    // Properties of the open page, keyed by its id.
    m_propertiesRow = new QWidget;
    {
        auto *layout = new QVBoxLayout(m_propertiesRow);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // The divider is the row's one lasting item. render() inserts the properties bar at index
        // 0, which puts it above the divider.
        layout->addWidget(TextStyle::divider());
    }
    rows->addWidget(m_propertiesRow);

    // Source block.
    m_sourceBlock = new QWidget;
    {
        auto *layout = new QVBoxLayout(m_sourceBlock);
        layout->setContentsMargins(0, 12, 0, 0);
        layout->setSpacing(0);
        auto *picker = new QWidget;
        picker->setAccessibleName(QStringLiteral("Document content"));
        picker->setFixedWidth(240);
        auto *segments = new QHBoxLayout(picker);
        segments->setContentsMargins(0, 0, 0, 0);
        segments->setSpacing(0);
        m_picker = new QButtonGroup(this);
        m_picker->setExclusive(true);
        const QList<std::pair<QString, QString>> choices{
            {QStringLiteral("Extracted text"), QStringLiteral("extracted")},
            {QStringLiteral("Notes"), notesMode}};
        for (const auto &[label, value] : choices) {
            auto *segment = new QToolButton;
            segment->setText(label);
            segment->setAccessibleName(label);
            segment->setCheckable(true);
            // The button carries its own mode, so the click handler and render() need no table
            // from button to mode; a further choice needs just another entry in the list above.
            segment->setProperty("mode", value);
            segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            m_picker->addButton(segment);
            segments->addWidget(segment);
        }
        // buttonClicked() is not sent when render() sets a check mark, so there is no feedback to
        // guard against here. The comparison is for a click on the segment that is already chosen,
        // which would otherwise ask for the same mode again.
        connect(m_picker, &QButtonGroup::buttonClicked, this, [this](QAbstractButton *segment) {
            const QString mode = segment->property("mode").toString();
            if (mode != m_model->sourceMode())
                m_model->showSourceMode(mode);
        });
        layout->addWidget(picker, 0, Qt::AlignHCenter);
        layout->addSpacing(12);
        m_notesExplanation = TextStyle::plainLabel(QStringLiteral(
            "Your notes are stored separately in Corvel and kept when this document changes."));
        m_notesExplanation->setWordWrap(true);
        m_notesExplanation->setContentsMargins(24, 0, 24, 0);
        TextStyle::apply(m_notesExplanation, TextStyle::Font::caption, QFont::Normal,
                         TextStyle::Colour::secondary);
        layout->addWidget(m_notesExplanation);
    }
    rows->addWidget(m_sourceBlock);

    // The folder view scrolls vertically, its scroll bar always shown.
    m_folderScroll = new QScrollArea;
    m_folderScroll->setAccessibleName(QStringLiteral("Folder view"));
    m_folderScroll->setFrameShape(QFrame::NoFrame);
    m_folderScroll->setWidgetResizable(true);
    m_folderScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_folderScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rows->addWidget(m_folderScroll, 1);

    // Status line.
    m_statusLine = new QWidget;
    {
        auto *layout = new QHBoxLayout(m_statusLine);
        layout->setContentsMargins(24, 10, 24, 10);
        m_statusIcon = new QLabel;
        m_statusText = TextStyle::plainLabel();
        m_statusText->setAccessibleName(QStringLiteral("Status"));
        m_statusText->setWordWrap(true);
        TextStyle::apply(m_statusText, TextStyle::Font::caption, QFont::Normal,
                         TextStyle::Colour::secondary);
        layout->addWidget(m_statusIcon);
        layout->addWidget(m_statusText, 1);
    }
    rows->addWidget(m_statusLine);

    // Newer-version warning.
    m_warning = new QWidget;
    {
        auto *layout = new QVBoxLayout(m_warning);
        layout->setContentsMargins(0, 0, 0, 12);
        layout->setSpacing(0);
        auto *text = TextStyle::plainLabel(QStringLiteral("A newer saved version exists. Your draft is "
                                               "preserved. Compare in history or save your draft "
                                               "separately."));
        text->setAccessibleName(QStringLiteral("Newer version"));
        text->setWordWrap(true);
        text->setContentsMargins(12, 12, 12, 12);
        TextStyle::apply(text, TextStyle::Font::callout, QFont::Normal, TextStyle::Colour::orange);
        auto *saveAside = button(QStringLiteral("Save draft as a separate page"));
        connect(saveAside, &QPushButton::clicked, this, [this] { m_model->saveDraftAsPage(); });
        layout->addWidget(text);
        layout->addWidget(saveAside, 0, Qt::AlignHCenter);
    }
    rows->addWidget(m_warning);

    // Prompt to add notes to a source.
    m_addNotes = new QWidget;
    {
        auto *layout = new QVBoxLayout(m_addNotes);
        layout->setContentsMargins(32, 32, 32, 32);
        layout->setSpacing(16);
        auto *text = TextStyle::plainLabel(
            QStringLiteral("Add your observations, questions, or a summary of this document."));
        text->setWordWrap(true);
        // Centred inside a label as wide as the stack: a label the layout aligns gets its size
        // hint, and its wrapped lines were cut to one line's height.
        text->setAlignment(Qt::AlignHCenter);
        TextStyle::apply(text, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::secondary);
        m_addNotesButton = button(QStringLiteral("Add notes"));
        connect(m_addNotesButton, &QPushButton::clicked, this, [this] { m_model->addNotes(); });
        layout->addStretch();
        layout->addWidget(text);
        layout->addWidget(m_addNotesButton, 0, Qt::AlignHCenter);
        layout->addStretch();
    }
    rows->addWidget(m_addNotes, 1);

    // The editor lies under a cover while another page loads: it stays in place and is never
    // hidden, so the page it holds is not told it went away.
    m_editorLayer = new QWidget;
    m_editorStack = new QStackedLayout(m_editorLayer);
    m_editorStack->setStackingMode(QStackedLayout::StackAll);
    m_cover = new QWidget;
    // A plain widget paints no background of its own, and in this stack the editor beneath stays
    // visible, so without the fill the old page would show through.
    m_cover->setAutoFillBackground(true);
    m_cover->setBackgroundRole(QPalette::Base);
    m_cover->setAccessibleName(QStringLiteral("Loading page"));
    {
        auto *layout = new QVBoxLayout(m_cover);
        layout->setContentsMargins(32, 32, 32, 32);
        m_busy = new BusyIndicator(24);
        layout->addWidget(m_busy, 0, Qt::AlignCenter);
        m_unread = TextStyle::plainLabel();
        m_unread->setAccessibleName(QStringLiteral("Page unavailable"));
        m_unread->setWordWrap(true);
        m_unread->setAlignment(Qt::AlignCenter);
        TextStyle::apply(m_unread, TextStyle::Font::body, QFont::Normal,
                         TextStyle::Colour::secondary);
        layout->addWidget(m_unread);
    }
    // Keys typed while the editor steps aside (another page loads, or can't be read) are held
    // here, not handed to whichever control comes next in the window.
    m_cover->setFocusPolicy(Qt::ClickFocus);
    m_editorStack->addWidget(m_cover);
    rows->addWidget(m_editorLayer, 1);

    // One slot for all of them is enough because render() takes no argument and rebuilds its
    // result from the model alone; several signals in a row just repeat the work. Whatever new
    // model state render() comes to read needs its signal in this list, or the area will show it
    // late.
    for (auto signal : {&HolletModel::snapshotChanged, &HolletModel::holletIDChanged,
                        &HolletModel::selectionChanged, &HolletModel::documentChanged,
                        &HolletModel::draftStateChanged, &HolletModel::savingChanged,
                        &HolletModel::saveErrorChanged, &HolletModel::propertySaveErrorsChanged,
                        &HolletModel::propertyDraftsChanged, &HolletModel::rawMarkdownChanged,
                        &HolletModel::creatingNotesChanged, &HolletModel::sourceModeChanged,
                        &HolletModel::destinationChanged, &HolletModel::unreadPageChanged})
        connect(m_model, signal, this, &DocumentArea::render);
    render();
}

// The first match wins, so the order is the rule: a running save, then a failed save, then unsaved
// properties, then a conflict, and after those the pending drafts. For example, a changed page in
// conflict is dirty too, but reports the failure, because the conflict is tested before dirty().
// "Saved" is what remains when none applies.
QString DocumentArea::saveState() const
{
    const std::optional<HolletNode> content = m_model->contentNode();
    // Empty without a content node. render() asks for the text just when there is one, so the
    // lookups below then get a real id.
    const QString id = content ? content->id : QString();
    if (m_model->saving())
        return QStringLiteral("Saving…");
    // A failed save shows on its own page only.
    if (const std::optional<QString> failed = m_model->saveErrorOf(id))
        return *failed;
    if (content && m_model->propertySaveErrors().contains(id))
        return QStringLiteral("Properties not saved");
    // A draft behind a newer saved version is not being saved, however often it is tried.
    if (inConflict())
        return PageDrafts::saveFailedText;
    if (m_model->dirty())
        return QStringLiteral("Saving changes…");
    if (content && m_model->propertyDrafts().contains(id))
        return QStringLiteral("Saving changes…");
    return QStringLiteral("Saved");
}

// Null until render() has shown the editor layer for the first time; callers must allow for that.
// Without the web module it is the label with the error.
QWidget *DocumentArea::editorWidget() const
{
    return m_editor;
}

// A draft begun on revision 4 conflicts with a loaded revision 6, and one begun on 6 does not. The
// ids must match first: while another page loads, the document may still be the previous page's,
// and its revision says nothing about this draft. A missing draft, document or content node means
// no conflict.
bool DocumentArea::inConflict() const
{
    // Known only once the page's own document is loaded.
    const std::optional<Draft> draft = m_model->currentDraft();
    const std::optional<Document> &document = m_model->document();
    const std::optional<HolletNode> content = m_model->contentNode();
    return draft && document && content && Text::same(document->id, content->id) &&
           document->revision != draft->baseRevision;
}

// The failure counts just for the page it belongs to, and no longer once that page's document is
// loaded. A true result also guarantees that unreadPage() holds a value, which the callers rely on
// when they read from it.
bool DocumentArea::contentUnread() const
{
    const std::optional<HolletNode> content = m_model->contentNode();
    const std::optional<UnreadPage> &unread = m_model->unreadPage();
    return content && unread && Text::same(unread->id, content->id) && !editorReady();
}

// Compares what should be shown with what is loaded. Both absent counts as ready, as there is
// nothing to wait for; one without the other does not. With content "b" and document "a" still
// loaded the answer is false, and the cover stays up until "b" arrives.
bool DocumentArea::editorReady() const
{
    const std::optional<HolletNode> content = m_model->contentNode();
    const std::optional<Document> &document = m_model->document();
    if (!content || !document)
        return !content && !document;
    return Text::same(document->id, content->id);
}

// Safe to call at any time and any number of times: it compares before it rebuilds the costly
// parts. Without a selection it returns at once and leaves the widgets as they were.
void DocumentArea::render()
{
    const std::optional<HolletNode> selected = m_model->selected();
    if (!selected)
        return; // the pane shows something else
    const std::optional<HolletNode> content = m_model->contentNode();
    // A deleted page can still be open. Its save state and comments button are then hidden, and
    // its sources button stays visible but disabled.
    const bool contentLive = content && !content->isDeleted();
    const bool contentPageOrNote = content && isKind(*content, {"page", "note"});

    m_breadcrumb->setText(m_view->breadcrumb(*selected));
    m_title->setText(selected->title);

    // A page whose text could not be read has nothing saved or unsaved to report.
    const bool showSaveState = contentPageOrNote && contentLive && !contentUnread();
    m_saveState->setText(showSaveState ? saveState() : QString());
    m_saveState->setVisible(showSaveState);
    // Offered for a failed save of the text or a conflict, not for properties that failed to save.
    // The id may be read here because showSaveState is true just when there is a content node.
    m_retry->setVisible(showSaveState && (m_model->saveErrorOf(content->id) || inConflict()));
    m_sources->setVisible(contentPageOrNote);
    m_sources->setEnabled(contentLive);
    m_comments->setVisible(content && contentLive && isKind(*content, {"page", "note", "source"}));
    m_raw->setVisible(bool(content));
    if (m_raw->isChecked() != m_model->rawMarkdown()) {
        const QSignalBlocker blocker(m_raw);
        m_raw->setChecked(m_model->rawMarkdown());
    }
    const bool source = isKind(*selected, {"source"});
    m_original->setVisible(source);
    m_original->setEnabled(source && m_model->original(*selected));
    m_history->setVisible(isKind(*selected, {"page", "source"}));
    m_history->setEnabled(bool(content));

    // A new properties row for every page.
    const QString propertiesKey = content ? content->id : QString();
    if (propertiesKey != m_propertiesKey) {
        delete m_properties;
        if (content) {
            m_properties = new NativePropertiesBar(m_model, propertiesKey);
            static_cast<QVBoxLayout *>(m_propertiesRow->layout())->insertWidget(0, m_properties);
        }
        m_propertiesKey = propertiesKey;
    }
    m_propertiesRow->setVisible(bool(content));

    m_sourceBlock->setVisible(source);
    // The mode belongs to the model, not to the selected node, and may still say notes when a page
    // is selected. That is why it is combined with source wherever it decides what is shown.
    const bool notes = m_model->sourceMode() == notesMode;
    for (QAbstractButton *segment : m_picker->buttons()) {
        const bool on = segment->property("mode").toString() == m_model->sourceMode();
        // In an exclusive group Qt refuses to uncheck the checked button directly. On a change
        // from extracted text to notes, the first pass therefore leaves "Extracted text" checked,
        // and checking "Notes" in the next pass releases it.
        if (segment->isChecked() != on) {
            const QSignalBlocker blocker(segment);
            segment->setChecked(on);
        }
    }
    m_notesExplanation->setVisible(source && notes);

    const bool folder = isKind(*selected, {"attachment", "folder"});
    // One folder view per folder node: made anew when another folder is selected, and dropped
    // for any other node, so that a hidden view does not follow thousands of rows.
    if (!folder || !m_folderView || m_folderView->nodeID() != selected->id) {
        // Later: a click on one of its rows may be what changed the selection.
        if (QWidget *old = m_folderScroll->takeWidget()) {
            // takeWidget() gives up ownership, so the old view has to be deleted here; it stays
            // hidden until the event loop gets to it.
            old->hide();
            old->deleteLater();
        }
        m_folderView = nullptr;
        if (folder) {
            m_folderView = new FolderView(m_model, selected->id);
            m_folderScroll->setWidget(m_folderView);
        }
    }
    m_folderScroll->setVisible(folder);
    const bool status = !folder && selected->showsStatusLine();
    if (status) {
        // The symbol last drawn is remembered, so the pixmap is made again just when it changes
        // and not at each render.
        if (m_statusSymbol != selected->statusLineSymbol()) {
            m_statusSymbol = selected->statusLineSymbol();
            m_statusIcon->setPixmap(SymbolIcons::icon(m_statusSymbol).pixmap(14, 14));
        }
        m_statusText->setText(selected->statusLineText());
    }
    m_statusLine->setVisible(status);

    const std::optional<Draft> draft = m_model->currentDraft();
    const std::optional<Document> &document = m_model->document();
    const std::optional<qint64> base =
        draft ? std::optional<qint64>(draft->baseRevision) : std::nullopt;
    const std::optional<qint64> loaded =
        document ? std::optional<qint64>(document->revision) : std::nullopt;
    // A page the core could not be asked for has no newer version to speak of: the cover says
    // what is known, and saving the draft aside would only make a duplicate.
    const bool unreachable = contentUnread() && !m_model->unreadPage()->refused;
    // The revisions are compared as optionals, so a missing one differs from a number: a draft on
    // revision 4 with no document loaded passes this test. That matters for a page whose reading
    // was refused, where the draft can still be saved aside.
    m_warning->setVisible(!folder && m_model->dirty() && base != loaded && !unreachable);

    const bool addNotes = !folder && source && notes && !content;
    m_addNotes->setVisible(addNotes);
    m_addNotesButton->setText(m_model->creatingNotes() ? QStringLiteral("Creating…")
                                                       : QStringLiteral("Add notes"));
    // Disabled while the notes are being made, so that a second click can't ask for them twice.
    m_addNotesButton->setEnabled(!m_model->creatingNotes());
    // Exactly one of the folder view, the notes prompt and the editor layer is visible at a time.
    // Each has a stretch of 1 in the column, so the one shown takes all the height that is left.
    m_editorLayer->setVisible(!folder && !addNotes);
    if (!folder && !addNotes)
        updateEditor(content);
}

// Makes the editor if there is none yet, then decides between editor and cover. The readiness
// tests ask the model themselves, so the argument is not needed.
void DocumentArea::updateEditor(const std::optional<HolletNode> &)
{
    if (!m_editor) {
        // Made once, on first use, over the host the model makes and keeps; without the web
        // module, a sentence that says what failed.
        if (const WebParts *parts = WebModule::parts()) {
            m_editor = parts->editorView(m_model, nullptr);
        } else {
            // The label takes the editor's place for good: m_editor is set from here on, so the
            // module is not asked for again at the next render.
            auto *failed = TextStyle::plainLabel(WebModule::error());
            failed->setAccessibleName(QStringLiteral("Editor unavailable"));
            failed->setWordWrap(true);
            failed->setAlignment(Qt::AlignCenter);
            failed->setContentsMargins(32, 32, 32, 32);
            TextStyle::apply(failed, TextStyle::Font::body, QFont::Normal,
                             TextStyle::Colour::secondary);
            m_editor = failed;
        }
        // Index 0 puts it beneath the cover, which was added first and stays the current item of
        // the stack.
        m_editorStack->insertWidget(0, m_editor);
    }
    const bool ready = editorReady();
    const bool unread = contentUnread();
    if (unread)
        m_unread->setText(QStringLiteral("This page’s text can’t be read.") +
                          (m_model->dirty() ? QStringLiteral(" Your draft is kept.") : QString()) +
                          u'\n' + m_model->unreadPage()->sentence);
    m_unread->setVisible(unread);
    // Either the spinner or the sentence is shown, never both. An unread page is by definition not
    // ready, so the sentence can't be hidden by a cover that is down.
    m_busy->setVisible(!unread);
    // Disabling the editor would send its keyboard focus on to the next control in the window
    // (the outline), where the writer's next keys would move the selection: the cover takes it.
    QWidget *focused = QApplication::focusWidget();
    // Has to be worked out before the editor is disabled below, since that moves the focus away.
    // The focus may sit on a widget inside the editor, hence the test for an ancestor.
    const bool editorFocused =
        focused && (focused == m_editor || m_editor->isAncestorOf(focused));
    m_cover->setVisible(!ready);
    if (!ready) {
        m_cover->raise();
        if (editorFocused)
            m_cover->setFocus(Qt::OtherFocusReason);
    }
    // Comes after the cover has been shown and has taken the focus. While disabled, the editor
    // accepts neither keys nor clicks, so nothing can be typed into a page that is no longer the
    // selected one.
    m_editor->setEnabled(ready);
    if (ready && m_cover->hasFocus()) {
        // The page the keys were meant for is shown now.
        m_editor->setFocus(Qt::OtherFocusReason);
    }
}
