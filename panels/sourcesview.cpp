/*
 * Builds the modal dialog in which the sources of a page are chosen, around a Sources object that
 * it owns. Clicks and typing call that object, and its signals lead back to the show methods,
 * which read its state afresh and rebuild the rows instead of patching them. The constructor
 * creates the widgets, connects the signals, draws once and starts load() last, because loading
 * reports its progress through those signals. A recorded set closes the dialog as accepted;
 * closing it in whatever way stops a search that is still waiting.
 */
#include "panels/sourcesview.h"

#include "core/text.h"
#include "model/holletmodel.h"
#include "platform/symbolicons.h"
#include "platform/textstyle.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

namespace {

// A push button inside a QDialog is auto-default unless told otherwise, so the dialog's buttons
// are made here to get the same treatment.
QPushButton *button(const QString &text)
{
    auto *b = new QPushButton(text);
    b->setAccessibleName(text);
    // Return in the search field must press nothing.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

// The text may be a shortened title, so the full name is passed separately and replaces the
// accessible name set by button().
QPushButton *linkButton(const QString &text, const QString &name)
{
    auto *b = button(text);
    b->setAccessibleName(name);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    QPalette palette = b->palette();
    palette.setColor(QPalette::ButtonText, TextStyle::colour(TextStyle::Colour::accent));
    b->setPalette(palette);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; }"));
    return b;
}

QLabel *iconLabel(const QString &symbol, int size = 14)
{
    auto *label = new QLabel;
    label->setPixmap(SymbolIcons::icon(symbol).pixmap(size, size));
    label->setFixedSize(size, size);
    return label;
}

// Decides between a checkbox and a plain folder row. A page cannot be its own source, and entries
// of other kinds can at most be browsed into.
bool choosable(const SourceCandidate &candidate, const QString &page)
{
    const bool kind = Text::same(candidate.kind, QStringLiteral("page")) ||
                      Text::same(candidate.kind, QStringLiteral("note")) ||
                      Text::same(candidate.kind, QStringLiteral("source"));
    return kind && candidate.id != page;
}

// A chosen source on a faint rounded rectangle.
class SourceRow : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        TextStyle::fillRounded(this, 7, TextStyle::Colour::secondary, 0.06);
    }
};

void clear(QLayout *layout)
{
    // takeAt() passes ownership of the item but not of its widget, so the two are disposed of
    // separately. Stretches have no widget and are just deleted.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Later: this may run inside a signal of one of its buttons.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

} // namespace

SourcesView::SourcesView(HolletModel *model, QString nodeID, QWidget *parent)
    : QDialog(parent), m_model(model), m_sources(new Sources(model, std::move(nodeID), this))
{
    // The nodeID parameter has been moved into the Sources object by now, so the id has to be read
    // back from there.
    const QString &page = m_sources->nodeID();
    setWindowTitle(QStringLiteral("Sources"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(680, 650);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);

    // Header.
    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    QLabel *sheetTitle = TextStyle::plainLabel(QStringLiteral("Sources"));
    TextStyle::apply(sheetTitle, TextStyle::Font::title2, QFont::Bold);
    // Stays as the title when there is no workspace or the page is not among its nodes. The title
    // is read once, when the dialog is built.
    QString pageTitle = QStringLiteral("Document");
    if (const std::optional<HolletInfo> hollet = m_model ? m_model->hollet() : std::nullopt) {
        for (const HolletNode &node : hollet->nodes) {
            if (node.id == page) {
                pageTitle = node.title;
                break;
            }
        }
    }
    QLabel *pageLabel = TextStyle::plainLabel(pageTitle);
    pageLabel->setAccessibleName(QStringLiteral("Page"));
    TextStyle::apply(pageLabel, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::secondary);
    titles->addWidget(sheetTitle);
    titles->addWidget(pageLabel);
    header->addLayout(titles, 1);
    m_save = button(QStringLiteral("Save sources"));
    // Prominent, without becoming the dialog's default button.
    TextStyle::makeProminent(m_save);
    // The click starts the coroutine and does not wait for it; the outcome arrives through the
    // errorChanged, busyChanged and saved signals.
    connect(m_save, &QPushButton::clicked, this, [this] { m_sources->save(); });
    header->addWidget(m_save, 0, Qt::AlignTop);
    stack->addLayout(header);

    QLabel *explanation = TextStyle::plainLabel(QStringLiteral(
        "Documents this page relies on. Links in the text do not automatically become sources."));
    explanation->setWordWrap(true);
    TextStyle::apply(explanation, TextStyle::Font::callout, QFont::Normal,
                     TextStyle::Colour::secondary);
    stack->addWidget(explanation);

    m_errorLabel = TextStyle::plainLabel();
    m_errorLabel->setAccessibleName(QStringLiteral("Error"));
    m_errorLabel->setWordWrap(true);
    // Lets the user select the message and copy it.
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    TextStyle::apply(m_errorLabel, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::red);
    m_errorLabel->hide();
    stack->addWidget(m_errorLabel);

    // The chosen sources.
    m_chosenArea = new QScrollArea;
    m_chosenArea->setFrameShape(QFrame::NoFrame);
    m_chosenArea->setWidgetResizable(true);
    m_chosenArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *chosen = new QWidget;
    auto *chosenStack = new QVBoxLayout(chosen);
    chosenStack->setContentsMargins(0, 0, 0, 0);
    chosenStack->setSpacing(8);
    m_heading = TextStyle::plainLabel();
    m_heading->setAccessibleName(QStringLiteral("Selected sources"));
    TextStyle::apply(m_heading, TextStyle::Font::headline, QFont::DemiBold);
    m_none = TextStyle::plainLabel(QStringLiteral("No sources selected."));
    m_none->setContentsMargins(0, 8, 0, 8);
    TextStyle::apply(m_none, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::secondary);
    chosenStack->addWidget(m_heading);
    chosenStack->addWidget(m_none);
    // The rows have a layout of their own, so clear() can empty it without removing the heading
    // and the "No sources selected." text above.
    m_chosenRows = new QVBoxLayout;
    m_chosenRows->setSpacing(8);
    chosenStack->addLayout(m_chosenRows);
    chosenStack->addStretch(1);
    m_chosenArea->setWidget(chosen);
    stack->addWidget(m_chosenArea, 1);

    stack->addWidget(TextStyle::divider());

    auto *browseRow = new QHBoxLayout;
    m_toggle = button(QStringLiteral("Add sources…"));
    connect(m_toggle, &QPushButton::clicked, this,
            [this] { m_sources->setBrowsing(!m_sources->browsing()); });
    m_count = TextStyle::plainLabel();
    m_count->setAccessibleName(QStringLiteral("Source count"));
    TextStyle::apply(m_count, TextStyle::Font::caption, QFont::Normal,
                     TextStyle::Colour::secondary);
    browseRow->addWidget(m_toggle);
    browseRow->addStretch(1);
    browseRow->addWidget(m_count);
    stack->addLayout(browseRow);

    // The browser.
    m_browser = new QWidget;
    {
        auto *browser = new QVBoxLayout(m_browser);
        browser->setContentsMargins(0, 0, 0, 0);
        browser->setSpacing(16);
        m_queryField = new QLineEdit;
        m_queryField->setPlaceholderText(QStringLiteral("Find a source by title"));
        m_queryField->setAccessibleName(m_queryField->placeholderText());
        // textChanged also fires when showQuery() sets the text. That is harmless, because
        // setQuery() returns at once for a query it already has.
        connect(m_queryField, &QLineEdit::textChanged, m_sources, &Sources::setQuery);
        browser->addWidget(m_queryField);
        auto *crumbs = new QWidget;
        crumbs->setAccessibleName(QStringLiteral("Breadcrumb"));
        // One line: what does not fit is cut off.
        crumbs->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        m_breadcrumb = new QHBoxLayout(crumbs);
        m_breadcrumb->setContentsMargins(0, 0, 0, 0);
        m_breadcrumb->setSpacing(4);
        browser->addWidget(crumbs);
        auto *area = new QScrollArea;
        area->setWidgetResizable(true);
        area->setMinimumHeight(180);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *list = new QWidget;
        auto *listStack = new QVBoxLayout(list);
        listStack->setContentsMargins(8, 4, 8, 4);
        listStack->setSpacing(6);
        // Kept apart from the "No sources found." text and the "Load more" button below, which
        // must survive each rebuild of the rows.
        m_candidateRows = new QVBoxLayout;
        m_candidateRows->setSpacing(6);
        listStack->addLayout(m_candidateRows);
        m_noneFound = TextStyle::plainLabel(QStringLiteral("No sources found."));
        TextStyle::apply(m_noneFound, TextStyle::Font::body, QFont::Normal,
                         TextStyle::Colour::secondary);
        listStack->addWidget(m_noneFound);
        m_more = button(QStringLiteral("Load more"));
        connect(m_more, &QPushButton::clicked, this, [this] { m_sources->browse(true); });
        listStack->addWidget(m_more, 0, Qt::AlignLeft);
        listStack->addStretch(1);
        area->setWidget(list);
        browser->addWidget(area, 1);
    }
    m_browser->hide();
    // With the browser open, the spare height is shared 1 to 2 between the chosen sources and the
    // browser, up to the height limit that showState() puts on the former.
    stack->addWidget(m_browser, 2);

    auto *bottom = new QHBoxLayout;
    QPushButton *cancel = button(QStringLiteral("Cancel"));
    // Rejecting discards the changed choice, since nothing is recorded before "Save sources" is
    // pressed.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_progress = new QProgressBar;
    m_progress->setAccessibleName(QStringLiteral("Busy"));
    // An empty range makes the bar show activity without a percentage, as the length of a request
    // is not known.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(48, 10);
    m_progress->hide();
    bottom->addWidget(cancel);
    bottom->addStretch(1);
    bottom->addWidget(m_progress);
    stack->addLayout(bottom);

    // finished comes after accepting, cancelling and Escape alike. The Sources object lives as
    // long as the dialog object, so without this a delayed search could still start after closing.
    connect(this, &QDialog::finished, m_sources, &Sources::stop);
    connect(m_sources, &Sources::busyChanged, this, &SourcesView::showBusy);
    connect(m_sources, &Sources::errorChanged, this, &SourcesView::showError);
    connect(m_sources, &Sources::queryChanged, this, &SourcesView::showQuery);
    connect(m_sources, &Sources::browsingChanged, this, [this] {
        showState();
        showSelection();
        showCandidates();
    });
    // The candidates depend on the choice as well: removing a chosen row must uncheck its box, and
    // crossing the limit enables or disables the others.
    connect(m_sources, &Sources::selectionChanged, this, [this] {
        showSelection();
        showCandidates();
    });
    connect(m_sources, &Sources::candidatesChanged, this, &SourcesView::showCandidates);
    connect(m_sources, &Sources::saved, this, [this] { done(QDialog::Accepted); });
    // Drawn once by hand, since no signal has been emitted yet. load() runs up to its first wait
    // within the call and sets busy there, so the connections must already exist.
    showSelection();
    showCandidates();
    showState();
    m_sources->load();
}

void SourcesView::showBusy()
{
    showState();
    // "No sources found." and "Load more" depend on busy, so the browser is redrawn too; while it
    // is closed, that work is skipped.
    if (m_browser->isVisible() || m_sources->browsing())
        showCandidates();
}

void SourcesView::showError()
{
    m_errorLabel->setText(m_sources->error().value_or(QString()));
    // Nothing hides the label again, in keeping with Sources, which never clears an error.
    m_errorLabel->show();
}

void SourcesView::showQuery(const QString &query)
{
    // While the user types, the texts are already equal and the cursor stays put. They differ when
    // opening a folder or a breadcrumb entry has emptied the query.
    if (m_queryField->text() != query)
        m_queryField->setText(query); // comes back to the sources through textChanged
}

void SourcesView::showState()
{
    const bool browsing = m_sources->browsing();
    // Off while a request runs, while no revision is known and while the choice equals the loaded
    // one.
    m_save->setEnabled(m_sources->canSave());
    m_progress->setVisible(m_sources->busy());
    m_toggle->setText(browsing ? QStringLiteral("Hide browser") : QStringLiteral("Add sources…"));
    // button() fixed the accessible name to the first text, so it has to follow each change of the
    // text.
    m_toggle->setAccessibleName(m_toggle->text());
    m_browser->setVisible(browsing);
    // Capped at 170 pixels to leave room for the browser; QWIDGETSIZE_MAX lifts the cap again.
    m_chosenArea->setMaximumHeight(browsing ? 170 : QWIDGETSIZE_MAX);
}

void SourcesView::showSelection()
{
    const QSet<QString> &selected = m_sources->selected();
    m_heading->setText(QStringLiteral("Selected sources (%1)").arg(selected.size()));
    m_none->setVisible(selected.isEmpty());
    m_count->setText(QStringLiteral("%1 of 100 sources").arg(selected.size()));
    // The rows are rebuilt from scratch, because one added or removed source can land anywhere in
    // the title order.
    clear(m_chosenRows);
    for (const QString &id : m_sources->orderedSelection()) {
        const QString title = m_sources->title(id);
        auto *row = new SourceRow;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->addWidget(iconLabel(QStringLiteral("doc.text")));
        QLabel *label = TextStyle::plainLabel(title);
        // Ignores the label's own width, so a long title cannot push the remove button out of the
        // row.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(label, 1);
        auto *removeButton = new QToolButton;
        removeButton->setAutoRaise(true);
        removeButton->setIcon(SymbolIcons::icon(QStringLiteral("xmark.circle")));
        removeButton->setAccessibleName(QStringLiteral("Remove source ") + title);
        // The id is copied into the handler, as the list it comes from is gone after the loop.
        // Removing rebuilds these rows during the click, which works because clear() deletes the
        // pressed button later.
        connect(removeButton, &QToolButton::clicked, this, [this, id] { m_sources->remove(id); });
        layout->addWidget(removeButton);
        m_chosenRows->addWidget(row);
    }
    // Comes last because the save button depends on whether the choice now differs from the loaded
    // one.
    showState();
}

// Redraws the breadcrumb and the candidate rows together. It runs after changes of the list, the
// path, the choice and the busy state, so it must not change any of them itself.
void SourcesView::showCandidates()
{
    // Breadcrumb.
    clear(m_breadcrumb);
    QPushButton *root = linkButton(QStringLiteral("Workspace"), QStringLiteral("Workspace"));
    connect(root, &QPushButton::clicked, m_sources, &Sources::showWorkspace);
    m_breadcrumb->addWidget(root);
    const QList<SourceCandidate> &path = m_sources->path();
    for (int i = 0; i < path.size(); ++i) {
        QLabel *slash = TextStyle::plainLabel(QStringLiteral("/"));
        TextStyle::apply(slash, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::tertiary);
        m_breadcrumb->addWidget(slash);
        // Limits an entry to 200 pixels by cutting out the middle, which keeps the start and the
        // end of the title readable.
        const QString elided = fontMetrics().elidedText(path[i].title, Qt::ElideMiddle, 200);
        QPushButton *entry = linkButton(elided, path[i].title);
        // The index stays valid because each change of the path emits candidatesChanged, which
        // rebuilds these buttons.
        connect(entry, &QPushButton::clicked, this, [this, i] { m_sources->showPathEntry(i); });
        m_breadcrumb->addWidget(entry);
    }
    m_breadcrumb->addStretch(1);

    clear(m_candidateRows);
    const QSet<QString> &selected = m_sources->selected();
    // With 99 chosen, 99 > 99 is false and one more box can be checked; with 100 the unchecked
    // boxes are disabled. setChosen() does not count, so the limit is kept here.
    const bool full = selected.size() > Sources::limit - 1;
    for (const SourceCandidate &candidate : m_sources->candidates()) {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 5, 0, 5);
        if (choosable(candidate, m_sources->nodeID())) {
            auto *box = new QCheckBox(candidate.title);
            box->setAccessibleName(candidate.title);
            const bool chosen = selected.contains(candidate.id);
            // Must come before toggled is connected: otherwise drawing a checked box would call
            // setChosen(), whose signal starts this redraw again.
            box->setChecked(chosen);
            // At the limit only removing is possible.
            box->setEnabled(chosen || !full);
            // The handler keeps its own copy of the candidate, because the next reply replaces the
            // list that the loop refers to.
            connect(box, &QCheckBox::toggled, this,
                    [this, candidate](bool on) { m_sources->setChosen(candidate, on); });
            layout->addWidget(box, 1);
        } else {
            layout->addWidget(iconLabel(QStringLiteral("folder")));
            QLabel *label = TextStyle::plainLabel(candidate.title);
            label->setAccessibleName(candidate.title);
            layout->addWidget(label, 1);
        }
        // Just adds a warning; a missing source can still be chosen or removed like the others.
        if (candidate.status == QLatin1String("missing")) {
            QLabel *warning = iconLabel(QStringLiteral("exclamationmark.triangle"));
            warning->setToolTip(
                QStringLiteral("Original unavailable; retained text is still available."));
            warning->setAccessibleName(warning->toolTip());
            layout->addWidget(warning);
        }
        // Independent of the checkbox: a page with children can be chosen as a source and also
        // opened as a folder.
        if (candidate.hasChildren) {
            auto *into = new QToolButton;
            into->setAutoRaise(true);
            into->setIcon(SymbolIcons::icon(QStringLiteral("chevron.right")));
            into->setAccessibleName(QStringLiteral("Browse ") + candidate.title);
            connect(into, &QToolButton::clicked, this,
                    [this, candidate] { m_sources->browseInto(candidate); });
            layout->addWidget(into);
        }
        m_candidateRows->addWidget(row);
    }
    // While a request runs, an empty list does not yet mean that nothing was found.
    m_noneFound->setVisible(m_sources->candidates().isEmpty() && !m_sources->busy());
    m_more->setVisible(bool(m_sources->nextOffset()));
    // Disabled during a request, so a second click cannot ask for the same page again before the
    // next offset is known.
    m_more->setEnabled(!m_sources->busy());
}
