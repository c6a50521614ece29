/*
 * Builds the pane as one vertical column: two banners and a snapshot error line above a stack of
 * main pages, then the comments slot and the tab bar. Nine model signals lead to one render, which
 * reads the whole state from the model again, so it does not matter which signal came or in what
 * order. Render picks the stack page, and views for the inbox, processing and audit destinations
 * are built on demand and deleted when another kind of page takes over. Those views and the
 * comments panel are each remembered by a key, so that a plain refresh leaves them alone. Buttons
 * change the model or emit a signal and leave the display to the next render.
 */
#include "window/detailpane.h"

#include "connections/auditworkspace.h"

#include "panels/commentpanel.h"
#include "processing/processingcomparison.h"
#include "processing/processingreview.h"
#include "processing/processingworkspace.h"
#include "review/proposaldetail.h"

#include "core/text.h"
#include "editor/documenttabbar.h"
#include "model/holletmodel.h"
#include "platform/symbolicons.h"
#include "platform/textstyle.h"
#include "platform/workspaceloading.h"
#include "review/inboxworkspace.h"
#include "window/documentarea.h"
#include "window/workspaceview.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

namespace {

// The label is returned without a parent; the layout row that takes it in gives it one and with it
// an owner. The pixmap is rendered once, at the size given.
QLabel *symbolLabel(const QString &symbol, int size)
{
    auto *label = new QLabel;
    label->setPixmap(SymbolIcons::icon(symbol).pixmap(size, size));
    return label;
}

// A banner row on orange at 0.12.
QWidget *banner()
{
    auto *widget = new QWidget;
    // A plain QWidget does not fill its background from the palette unless asked to.
    widget->setAutoFillBackground(true);
    widget->setBackgroundRole(QPalette::Window);
    QPalette palette = widget->palette();
    const QColor base = palette.color(QPalette::Base);
    const QColor orange = TextStyle::colour(TextStyle::Colour::orange);
    const qreal a = 0.12;
    // The two colours are mixed here into one opaque colour instead of using a translucent one.
    // Each channel is base * 0.88 + orange * 0.12: a base channel of 1.0 and an orange channel of
    // 0.5 give 0.94.
    palette.setColor(QPalette::Window,
                     QColor::fromRgbF(base.redF() * (1 - a) + orange.redF() * a,
                                      base.greenF() * (1 - a) + orange.greenF() * a,
                                      base.blueF() * (1 - a) + orange.blueF() * a));
    // The palette changed above is a copy, so it takes effect only once it is set back.
    widget->setPalette(palette);
    return widget;
}

// Destination values as the model reports them. Render lets only these three reach
// updateDestination, which tests for the first two and takes anything else to be the audit; a new
// name needs a branch in both.
const QString inboxName = QStringLiteral("inbox");
const QString processingName = QStringLiteral("processing");
const QString auditName = QStringLiteral("audit");

} // namespace

Welcome::Welcome(HolletModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(40, 40, 40, 40);
    auto *column = new QWidget;
    column->setMaximumWidth(530);
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(20);
    auto *icon = new QLabel;
    // The glyph in the secondary colour, at 42 points.
    QPixmap glyph = SymbolIcons::icon(QStringLiteral("books.vertical")).pixmap(42, 42);
    {
        // SourceIn keeps the alpha of the glyph and replaces its colour, so the filled rectangle
        // shows only in the shape of the symbol. The block ends the painter before the pixmap is
        // handed to the label.
        QPainter painter(&glyph);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(glyph.rect(), TextStyle::colour(TextStyle::Colour::secondary));
    }
    icon->setPixmap(glyph);
    // Left empty here; render sets the text, which depends on whether a workspace is open.
    m_heading = TextStyle::plainLabel();
    m_heading->setWordWrap(true);
    TextStyle::apply(m_heading, TextStyle::Font::largeTitle, QFont::DemiBold);
    auto *text = TextStyle::plainLabel(QStringLiteral("Write and connect ideas. Attach folders to make "
                                           "existing documents readable by you and your agents."));
    text->setWordWrap(true);
    TextStyle::apply(text, TextStyle::Font::title3, QFont::Normal, TextStyle::Colour::secondary);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    // Captures by reference, which is fine because it is called only within this constructor. The
    // button gets its parent when the finished layout is installed.
    const auto button = [&](const QString &label, bool prominent) {
        auto *b = new QPushButton(label);
        b->setAccessibleName(label);
        b->setDefault(prominent);
        b->setAutoDefault(false);
        if (prominent) {
            // The accent colour is written into the style sheet as a fixed value when the button
            // is made.
            const QColor accent = TextStyle::colour(TextStyle::Colour::accent);
            b->setStyleSheet(
                QStringLiteral("QPushButton { background-color: %1; color: white; "
                               "border: none; border-radius: 5px; padding: 5px 12px; }")
                    .arg(accent.name()));
        }
        buttons->addWidget(b);
        return b;
    };
    // All four buttons exist from the start and render shows two of them at a time, one prominent
    // and one plain, so the two prominent ones are not seen together.
    m_createPage = button(QStringLiteral("Create a page"), true);
    m_createWorkspace = button(QStringLiteral("Create Workspace…"), true);
    m_attach = button(QStringLiteral("Attach a folder…"), false);
    m_openWorkspace = button(QStringLiteral("Open Workspace…"), false);
    buttons->addStretch();
    connect(m_createPage, &QPushButton::clicked, this,
            [this] { m_model->create(std::nullopt, std::nullopt); });
    connect(m_attach, &QPushButton::clicked, this, [this] { m_model->attach(); });
    connect(m_createWorkspace, &QPushButton::clicked, this, [this] { m_model->openHollet(true); });
    connect(m_openWorkspace, &QPushButton::clicked, this, [this] { m_model->openHollet(false); });
    auto *caption = TextStyle::plainLabel(QStringLiteral("Local storage · Your files stay yours"));
    TextStyle::apply(caption, TextStyle::Font::caption, QFont::Normal, TextStyle::Colour::tertiary);
    stack->addWidget(icon);
    stack->addWidget(m_heading);
    stack->addWidget(text);
    stack->addLayout(buttons);
    stack->addWidget(caption);
    // The column takes up to 530 points of the width between two equal stretches, so that its
    // wrapped texts get their full width.
    auto *centred = new QHBoxLayout;
    centred->addStretch(1);
    // The factor of 100 against 1 and 1 lets the column grow first, up to its maximum width. Of
    // 1000 points it would claim about 980, is held at 530, and the stretches share the other 470
    // as 235 each. Of 400 it gets about 392.
    centred->addWidget(column, 100);
    centred->addStretch(1);
    outer->addStretch();
    outer->addLayout(centred);
    outer->addStretch();
    for (auto signal : {&HolletModel::snapshotChanged, &HolletModel::holletIDChanged})
        connect(model, signal, this, &Welcome::render);
    // The signals only tell of later changes, so the first state has to be drawn by hand.
    render();
}

void Welcome::render()
{
    // An open workspace offers page creation and attaching; without one, only creating or opening
    // a workspace makes sense. Each call sets every state-dependent widget, so repeated calls do
    // no harm.
    const bool open = bool(m_model->hollet());
    m_heading->setText(open ? QStringLiteral("Build your knowledge, one page at a time.")
                            : QStringLiteral("A place for what you know."));
    m_createPage->setVisible(open);
    m_attach->setVisible(open);
    m_createWorkspace->setVisible(!open);
    m_openWorkspace->setVisible(!open);
}

// The inbox shows a "document_text" proposal through the processing panel, which allows
// accepting only while it shows the proposed result.
static void installDocumentTextPanel()
{
    // The factory captures nothing, so it does not depend on the pane that installed it, and a
    // second pane merely installs an equal one.
    ProposalDetail::setDocumentTextFactory(
        [](HolletModel *model, const ReviewItem &item, ProposalDetail::AcceptableReport report) {
            auto *panel = new ProcessingReview(model, item);
            // The panel is also the context object, so the connection ends with the panel and
            // `report` is not called for one that is gone.
            QObject::connect(panel, &ProcessingReview::resultShownChanged, panel, report);
            // Reports the state at once: the signal covers changes only, and a panel that already
            // shows its result would otherwise not be known as acceptable.
            report(panel->resultShown());
            return panel;
        });
}

DetailPane::DetailPane(WorkspaceView *view) : m_model(view->model())
{
    // Has to come before the render at the end of this constructor, which may already build an
    // inbox view.
    installDocumentTextPanel();
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Error banner.
    m_errorBanner = banner();
    {
        auto *row = new QHBoxLayout(m_errorBanner);
        row->setContentsMargins(12, 12, 12, 12);
        m_errorText = TextStyle::plainLabel();
        m_errorText->setWordWrap(true);
        m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_errorText->setAccessibleName(QStringLiteral("Error"));
        TextStyle::apply(m_errorText, TextStyle::Font::callout);
        auto *close = new QToolButton;
        close->setIcon(SymbolIcons::icon(QStringLiteral("xmark")));
        close->setAutoRaise(true);
        close->setAccessibleName(QStringLiteral("Close"));
        close->setToolTip(QStringLiteral("Close"));
        // Clears the error in the model instead of hiding the banner. Render hides it when
        // errorChanged arrives, so model and display cannot disagree.
        connect(close, &QToolButton::clicked, this, [this] { m_model->setError(std::nullopt); });
        // Top alignment keeps the symbol and the close button beside the first line when a long
        // error wraps over several.
        row->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle"), 16), 0,
                       Qt::AlignTop);
        row->addWidget(m_errorText, 1, Qt::AlignTop);
        row->addWidget(close, 0, Qt::AlignTop);
    }
    layout->addWidget(m_errorBanner);

    // The first error of the snapshot.
    m_snapshotError = TextStyle::plainLabel();
    m_snapshotError->setAccessibleName(QStringLiteral("Workspace error"));
    m_snapshotError->setWordWrap(true);
    m_snapshotError->setContentsMargins(8, 8, 8, 8);
    TextStyle::apply(m_snapshotError, TextStyle::Font::caption, QFont::Normal,
                     TextStyle::Colour::orange);
    layout->addWidget(m_snapshotError);

    // Disk edits that need recovery.
    m_diskBanner = banner();
    {
        auto *row = new QHBoxLayout(m_diskBanner);
        row->setContentsMargins(12, 12, 12, 12);
        m_diskText = TextStyle::plainLabel();
        m_diskText->setAccessibleName(QStringLiteral("Disk edits"));
        auto *review = new QPushButton(QStringLiteral("Review"));
        review->setAccessibleName(review->text());
        // Passed on as a signal; the pane itself only announces that recovery was asked for.
        connect(review, &QPushButton::clicked, this, &DetailPane::recoveryRequested);
        row->addWidget(symbolLabel(QStringLiteral("doc.badge.exclamationmark"), 16));
        row->addWidget(m_diskText);
        row->addStretch();
        row->addWidget(review);
    }
    layout->addWidget(m_diskBanner);

    // Main content.
    m_main = new QStackedWidget;
    m_loadError = new QWidget;
    {
        auto *stack = new QVBoxLayout(m_loadError);
        stack->setSpacing(12);
        auto *heading = TextStyle::plainLabel(QStringLiteral("Couldn’t load workspaces"));
        TextStyle::apply(heading, TextStyle::Font::headline);
        m_loadErrorText = TextStyle::plainLabel();
        m_loadErrorText->setAccessibleName(QStringLiteral("Load error"));
        m_loadErrorText->setWordWrap(true);
        m_loadErrorText->setAlignment(Qt::AlignHCenter);
        m_loadErrorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto *retry = new QPushButton(QStringLiteral("Retry"));
        retry->setAccessibleName(retry->text());
        // The outcome comes back through the model's signals, and render then chooses between the
        // error, loading and content pages.
        connect(retry, &QPushButton::clicked, this, [this] { m_model->refresh(); });
        stack->addStretch();
        stack->addWidget(heading, 0, Qt::AlignHCenter);
        // Added without an alignment, unlike its neighbours, so that the wrapping label gets the
        // full width; its text is centred by the label's own alignment.
        stack->addWidget(m_loadErrorText);
        stack->addWidget(retry, 0, Qt::AlignHCenter);
        stack->addStretch();
    }
    m_loading = new WorkspaceLoading(QStringLiteral("Loading workspaces…"));
    m_trashEmpty = new QWidget;
    {
        auto *stack = new QVBoxLayout(m_trashEmpty);
        stack->setSpacing(12);
        auto *text =
            TextStyle::plainLabel(QStringLiteral("Select an item in Trash to inspect or restore it."));
        TextStyle::apply(text, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::secondary);
        auto *icon = new QLabel;
        QPixmap glyph = SymbolIcons::icon(QStringLiteral("trash")).pixmap(30, 30);
        {
            // Recoloured through its alpha, as the glyph on the welcome page is, and again
            // finished before the label takes the pixmap.
            QPainter painter(&glyph);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(glyph.rect(), TextStyle::colour(TextStyle::Colour::tertiary));
        }
        icon->setPixmap(glyph);
        stack->addStretch();
        stack->addWidget(icon, 0, Qt::AlignHCenter);
        text->setAlignment(Qt::AlignHCenter);
        text->setWordWrap(true);
        stack->addWidget(text);
        stack->addStretch();
    }
    // A permanent, empty stack page. Destination views come and go inside it, so the stack keeps
    // the same six pages throughout.
    m_destinationSlot = new QWidget;
    new QVBoxLayout(m_destinationSlot);
    m_destinationSlot->layout()->setContentsMargins(0, 0, 0, 0);
    m_document = new DocumentArea(view);
    m_welcome = new Welcome(m_model);
    // The casts give the braced list a single element type. Adding a page also makes the stack its
    // owner.
    for (QWidget *page : {m_loadError, static_cast<QWidget *>(m_loading), m_trashEmpty,
                          m_destinationSlot, static_cast<QWidget *>(m_welcome),
                          static_cast<QWidget *>(m_document)})
        m_main->addWidget(page);
    // The only item with a stretch factor, so spare height goes to the main content and not to the
    // banners, comments or tabs.
    layout->addWidget(m_main, 1);

    // Comments panel: a divider and the panel, keyed by workspace and page.
    m_commentsSlot = new QWidget;
    new QVBoxLayout(m_commentsSlot);
    m_commentsSlot->layout()->setContentsMargins(0, 0, 0, 0);
    m_commentsSlot->layout()->setSpacing(0);
    layout->addWidget(m_commentsSlot);

    m_tabs = new DocumentTabBar(m_model);
    layout->addWidget(m_tabs);

    // The list works because these signals share one member pointer type. One user action may
    // raise several of them and run render several times, so anything costly or holding state must
    // be guarded by a key there.
    for (auto signal : {&HolletModel::errorChanged, &HolletModel::snapshotChanged,
                        &HolletModel::initialLoadErrorChanged, &HolletModel::holletIDChanged,
                        &HolletModel::destinationChanged, &HolletModel::selectionChanged,
                        &HolletModel::historyModeChanged, &HolletModel::sourceModeChanged,
                        &HolletModel::commentsOpenChanged})
        connect(m_model, signal, this, &DetailPane::render);
    render();
}

QString DetailPane::diskEditsText(qsizetype count)
{
    // English has one plural form besides the singular.
    return count == 1 ? QStringLiteral("1 disk edit needs recovery")
                      : QStringLiteral("%1 disk edits need recovery").arg(count);
}

// Looks through the slot to the view inside it, so a caller gets the real destination view and not
// its container. The result is null if the slot is current but its view is gone.
QWidget *DetailPane::content() const
{
    return m_main->currentWidget() == m_destinationSlot ? m_destinationView.data()
                                                        : m_main->currentWidget();
}

void DetailPane::render()
{
    const std::optional<QString> &error = m_model->error();
    m_errorText->setText(error.value_or(QString()));
    m_errorBanner->setVisible(bool(error));

    const std::optional<Snapshot> &snapshot = m_model->snapshot();
    const bool snapshotError = snapshot && !snapshot->errors.isEmpty();
    // Only the first error is shown, however many the snapshot holds.
    m_snapshotError->setText(snapshotError ? snapshot->errors.first() : QString());
    m_snapshotError->setVisible(snapshotError);

    const std::optional<HolletInfo> hollet = m_model->hollet();
    const bool conflicts = hollet && !hollet->conflicts.isEmpty();
    if (conflicts)
        m_diskText->setText(
            diskEditsText(hollet->conflicts.size()));
    // Without conflicts the old text stays in the label, unseen, because the banner is hidden.
    m_diskBanner->setVisible(conflicts);

    const QString &destination = m_model->destination();
    QWidget *content = nullptr;
    // The order of these tests is the order of precedence. Without a snapshot, a load error wins
    // over the loading page; once there is a snapshot, an initial load error no longer matters. A
    // named destination wins over any selected page.
    if (!snapshot && m_model->initialLoadError()) {
        m_loadErrorText->setText(*m_model->initialLoadError());
        content = m_loadError;
    } else if (!snapshot) {
        content = m_loading;
    } else if (destination == inboxName || destination == processingName ||
               destination == auditName) {
        // Fills the slot before it becomes the current page.
        updateDestination(destination);
        content = m_destinationSlot;
    } else if (!m_model->selected()) {
        // With nothing selected, the trash has its own hint and every other mode falls back to the
        // welcome page.
        content =
            m_model->historyMode() == QLatin1String("trash") ? m_trashEmpty : m_welcome;
    } else {
        content = m_document;
    }
    if (content != m_destinationSlot && m_destinationView) {
        // The pointer clears itself when the view is destroyed, so the next visit to a destination
        // builds a new view; state kept only in the old one is lost.
        delete m_destinationView;
        m_destinationKey.clear();
    }
    m_main->setCurrentWidget(content);
    updateComments();
}

void DetailPane::updateDestination(const QString &destination)
{
    // A fresh view for another destination or workspace, never for a plain refresh.
    const QString key = destination + u'\n' + m_model->holletID().value_or(QString());
    // Both tests are needed: the key may still match although the view has been destroyed, and a
    // live view may belong to another destination or workspace. Moving from "inbox" to "audit" in
    // one workspace changes the key and so replaces the view.
    if (m_destinationView && key == m_destinationKey)
        return;
    // Deleting a null pointer is harmless, which covers the first visit.
    delete m_destinationView;
    if (destination == inboxName) {
        m_destinationView = new InboxWorkspace(m_model);
    } else if (destination == processingName) {
        auto *processing = new ProcessingWorkspace(m_model);
        connect(processing, &ProcessingWorkspace::connectionsRequested, this,
                &DetailPane::connectionsRequested);
        m_destinationView = processing;
    } else {
        // Reached for the audit alone, since render admits no fourth name.
        m_destinationView = new AuditWorkspace(m_model);
    }
    // The layout makes the slot the parent of the view, and so its owner.
    m_destinationSlot->layout()->addWidget(m_destinationView);
    m_destinationKey = key;
}

void DetailPane::updateComments()
{
    const std::optional<QString> &hollet = m_model->holletID();
    const std::optional<HolletNode> node = m_model->contentNode();
    // The tests for `hollet` and `node` stand before any use of their values. Comments apply to a
    // page, note or source that is not deleted, and only in the "document" destination.
    const bool applies = m_model->snapshot() &&
                         m_model->destination() == QLatin1String("document") && hollet && node &&
                         !node->isDeleted() &&
                         (Text::same(node->kind, QStringLiteral("page")) ||
                          Text::same(node->kind, QStringLiteral("note")) ||
                          Text::same(node->kind, QStringLiteral("source")));
    const QString key = applies ? *hollet + node->id : QString();
    // The panel is rebuilt only when the workspace or node changes. Whether comments are open is
    // not part of the key, so closing and reopening them keeps the same panel.
    if (key != m_commentsKey) {
        // Each page gets its own panel.
        qDeleteAll(m_commentsSlot->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
        // The old panel was just deleted with the divider as a direct child of the slot. The
        // layout is not a widget, so it survives and takes the new ones.
        m_comments = nullptr;
        if (applies) {
            m_commentsSlot->layout()->addWidget(TextStyle::divider());
            m_comments = new CommentPanel(m_model, *hollet, *node);
            m_comments->setProperty("key", key);
            m_commentsSlot->layout()->addWidget(m_comments);
        }
        // Stored even when empty: leaving a page for the inbox removes its panel, and coming back
        // finds a different key and builds a new one.
        m_commentsKey = key;
    }
    // The panel draws itself only while the comments are open.
    m_commentsSlot->setVisible(applies && m_model->commentsOpen());
}
