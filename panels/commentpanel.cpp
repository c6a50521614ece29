#include "commentpanel.h"

#include "coreclient.h"
#include "editorcontroller.h"
#include "holletmodel.h"
#include "textstyle.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include <QCoro/QCoroTask>

namespace {

const QString listMethod = QStringLiteral("comments.list");
const QString noPassage =
    QStringLiteral("Select a passage of up to 4,000 characters in the editor.");
const QString saveFirst = QStringLiteral("Save the document and select the passage again.");
constexpr int listHeight = 130;

// Runs a task to its end without anyone waiting for it.
void detach(QCoro::Task<> task, QObject *context)
{
    QCoro::connect(std::move(task), context, [] {});
}

// The quote: a flat, italic, one-line link that elides what does not fit.
class QuoteLink : public QPushButton
{
public:
    explicit QuoteLink(const QString &quote) : m_quote(quote)
    {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(quote);
        setToolTip(quote);
        QFont f = TextStyle::font(TextStyle::Font::callout);
        f.setItalic(true);
        setFont(f);
        setStyleSheet(
            QStringLiteral("QPushButton { text-align: left; border: none; padding: 0; color: %1; }"
                           "QPushButton:disabled { color: %2; }")
                .arg(TextStyle::colour(TextStyle::Colour::accent).name(),
                     TextStyle::colour(TextStyle::Colour::secondary).name()));
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        elide();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QPushButton::resizeEvent(event);
        elide();
    }
    QSize minimumSizeHint() const override { return {0, QPushButton::minimumSizeHint().height()}; }

private:
    void elide()
    {
        // One line: line breaks of the passage become spaces.
        QString line = m_quote;
        line.replace(u'\n', u' ').replace(u'\r', u' ').replace(u'\t', u' ');
        line.replace(u'&', QStringLiteral("&&")); // no mnemonic
        setText(QFontMetrics(font()).elidedText(line, Qt::ElideRight, std::max(width(), 40)));
    }
    QString m_quote;
};

// The list: as high as its rows, at most listHeight.
class CommentList : public QScrollArea
{
public:
    CommentList() { setMaximumHeight(listHeight); }
    QSize sizeHint() const override
    {
        const int rows = widget() ? widget()->sizeHint().height() : 0;
        return {QScrollArea::sizeHint().width(), std::min(rows + 2 * frameWidth(), listHeight)};
    }
};

QLabel *plainLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleName(text);
    return label;
}

} // namespace

CommentPanel::CommentPanel(HolletModel *model, QString hollet, HolletNode node, QWidget *parent)
    : QWidget(parent), m_model(model), m_hollet(std::move(hollet)), m_node(std::move(node))
{
    setAccessibleName(QStringLiteral("Comments"));
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(12, 8, 12, 8);
    rows->setSpacing(8);

    auto *header = new QHBoxLayout;
    auto *title = plainLabel(QStringLiteral("Comments"));
    TextStyle::apply(title, TextStyle::Font::headline, QFont::DemiBold);
    m_showResolvedBox = new QCheckBox(QStringLiteral("Show resolved"));
    m_showResolvedBox->setAccessibleName(m_showResolvedBox->text());
    connect(m_showResolvedBox, &QCheckBox::toggled, this, [this](bool on) {
        m_showResolved = on;
        rebuildRows();
        identityMaybeChanged();
    });
    m_close = new QPushButton(QStringLiteral("Close"));
    m_close->setAccessibleName(m_close->text());
    connect(m_close, &QPushButton::clicked, this, [this] { m_model->setCommentsOpen(false); });
    header->addWidget(title);
    header->addWidget(m_showResolvedBox);
    header->addStretch(1);
    header->addWidget(m_close);
    rows->addLayout(header);

    m_scroll = new CommentList;
    m_scroll->setAccessibleName(QStringLiteral("Comment list"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rowsHolder = new QWidget;
    m_rowsHolder->setAutoFillBackground(false);
    m_rowsLayout = new QVBoxLayout(m_rowsHolder);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(6);
    m_more = new QPushButton(QStringLiteral("More comments"));
    m_more->setAccessibleName(m_more->text());
    connect(m_more, &QPushButton::clicked, this, [this] {
        ++m_pageCount;
        identityMaybeChanged();
    });
    m_rowsLayout->addWidget(m_more, 0, Qt::AlignLeft);
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(m_rowsHolder);
    rows->addWidget(m_scroll);

    auto *composer = new QHBoxLayout;
    m_composer = new QLineEdit;
    m_composer->setPlaceholderText(QStringLiteral("Feedback on the selected passage"));
    m_composer->setAccessibleName(m_composer->placeholderText());
    connect(m_composer, &QLineEdit::textChanged, this, [this] { updateControls(); });
    m_add = new QPushButton(QStringLiteral("Add comment"));
    m_add->setAccessibleName(m_add->text());
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (m_add->isEnabled())
            detach(add(), this);
    });
    composer->addWidget(m_composer, 1);
    composer->addWidget(m_add);
    rows->addLayout(composer);

    m_errorLine = new QLabel;
    m_errorLine->setTextFormat(Qt::PlainText);
    m_errorLine->setWordWrap(true);
    m_errorLine->setAccessibleName(QStringLiteral("Comment error"));
    TextStyle::apply(m_errorLine, TextStyle::Font::caption, QFont::Normal, TextStyle::Colour::red);
    rows->addWidget(m_errorLine);

    connect(m_model, &HolletModel::snapshotChanged, this, [this] {
        // The node's revision follows each snapshot while it is the document shown.
        const std::optional<HolletNode> content = m_model->contentNode();
        if (content && content->id == m_node.id && m_model->holletID() == m_hollet)
            m_node = *content;
        identityMaybeChanged();
    });
    connect(m_model, &HolletModel::holletIDChanged, this, [this] { identityMaybeChanged(); });
    connect(m_model, &HolletModel::focusedCommentChanged, this, [this] {
        updateHighlight();
        if (m_model->focusedComment())
            scrollToFocused();
    });

    rebuildRows();
    updateControls();
    setError(std::nullopt);
    m_identity = loadIdentity();
    // The first load starts once the window has placed the panel.
    QTimer::singleShot(0, this, [this] { restartLoad(); });
}

CommentPanel::~CommentPanel()
{
    *m_alive = false;
}

QString CommentPanel::loadIdentity() const
{
    qint64 generation = 0;
    if (const std::optional<HolletInfo> current = m_model->hollet())
        generation = current->commentCounter();
    return QStringLiteral("%1-%2-%3-%4")
        .arg(m_node.revision)
        .arg(m_pageCount)
        .arg(m_showResolved ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(generation);
}

void CommentPanel::identityMaybeChanged()
{
    const QString identity = loadIdentity();
    if (identity == m_identity)
        return;
    m_identity = identity;
    restartLoad();
}

void CommentPanel::restartLoad()
{
    ++m_viewLoad;
    detach(load(true), this);
}

QCoro::Task<> CommentPanel::load(bool tiedToView)
{
    const std::shared_ptr<bool> alive = m_alive;
    const quint64 ticket = m_viewLoad;
    auto cancelled = [&] { return !*alive || (tiedToView && ticket != m_viewLoad); };
    const QString hollet = m_hollet;
    const QString id = m_node.id;
    const qint64 revision = m_node.revision;
    const bool showResolved = m_showResolved;
    const int pageCount = m_pageCount;
    CoreClient *core = m_model->core();

    // One request; none when the load is to stop (a failure has then been shown, if current).
    auto fetch = [&](qint64 offset, bool openOnly) -> QCoro::Task<std::optional<CommentPage>> {
        QJsonObject params{{QStringLiteral("holletId"), hollet},
                           {QStringLiteral("id"), id},
                           {QStringLiteral("offset"), offset}};
        if (openOnly)
            params.insert(QStringLiteral("openOnly"), true);
        CoreOutcome<CommentPage> outcome = co_await core->attempt<CommentPage>(listMethod, params);
        if (cancelled())
            co_return std::nullopt;
        if (!outcome) {
            setError(outcome.failure);
            co_return std::nullopt;
        }
        // A page of another revision: the load ends silently.
        if (outcome->revision != revision)
            co_return std::nullopt;
        co_return std::move(*outcome.value);
    };
    auto ended = [&] {
        if (*alive)
            emit loadEnded();
    };

    QList<InlineComment> open;
    std::optional<qint64> offset = 0;
    while (offset) {
        std::optional<CommentPage> page = co_await fetch(*offset, true);
        if (!page) {
            ended();
            co_return;
        }
        open += page->items;
        offset = page->next_offset;
    }

    QList<InlineComment> shown = open;
    bool hasMore = false;
    if (showResolved) {
        shown.clear();
        offset = 0;
        for (int request = 0; offset && request < pageCount; ++request) {
            std::optional<CommentPage> page = co_await fetch(*offset, false);
            if (!page) {
                ended();
                co_return;
            }
            shown += page->items;
            offset = page->next_offset;
        }
        hasMore = offset.has_value();
    }

    const std::optional<HolletNode> content = m_model->contentNode();
    if (cancelled() || !content || content->id != id || m_model->holletID() != hollet) {
        ended();
        co_return;
    }
    m_comments = shown;
    m_hasMore = hasMore;
    rebuildRows();
    QList<InlineComment> marks = open;
    if (showResolved) {
        for (const InlineComment &comment : std::as_const(shown)) {
            if (comment.isResolved())
                marks.append(comment);
        }
    }
    if (EditorController *editor = m_model->editor())
        editor->showComments(marks, hollet, id, revision);
    emit applied();
    ended();
}

QCoro::Task<> CommentPanel::add()
{
    const std::shared_ptr<bool> alive = m_alive;
    setBusy(true);
    const QString hollet = m_hollet;
    const QString id = m_node.id;
    std::optional<EditorController::Passage> passage;
    if (QPointer<EditorController> editor = m_model->editor())
        passage = co_await editor->passage(hollet, id);
    if (!*alive)
        co_return;
    if (!passage || passage->quote.isEmpty()) {
        setError(noPassage);
        setBusy(false);
        co_return;
    }
    const QString text = m_composer->text();

    const bool saved = co_await m_model->savePage();
    if (!*alive)
        co_return;
    const std::optional<HolletNode> content = m_model->contentNode();
    const std::optional<Document> &document = m_model->document();
    if (!saved || m_model->holletID() != hollet || !content || content->id != id || !document ||
        document->id != id) {
        setError(saveFirst);
        setBusy(false);
        co_return;
    }
    const QJsonObject params{{QStringLiteral("holletId"), hollet},
                             {QStringLiteral("id"), id},
                             {QStringLiteral("start"), passage->start},
                             {QStringLiteral("quote"), passage->quote},
                             {QStringLiteral("revision"), document->revision},
                             {QStringLiteral("message"), text}};
    const CoreOutcome<Created> outcome =
        co_await m_model->core()->attempt<Created>(QStringLiteral("comments.add"), params);
    if (!*alive)
        co_return;
    if (!outcome) {
        setError(outcome.failure);
        setBusy(false);
        co_return;
    }
    if (m_composer->text() == text)
        m_composer->clear();
    setError(std::nullopt);
    co_await load();
    if (!*alive)
        co_return;
    setBusy(false);
}

QCoro::Task<> CommentPanel::resolve(InlineComment comment)
{
    const std::shared_ptr<bool> alive = m_alive;
    setBusy(true);
    const QJsonObject params{{QStringLiteral("holletId"), m_hollet},
                             {QStringLiteral("id"), m_node.id},
                             {QStringLiteral("commentId"), comment.id},
                             {QStringLiteral("resolved"), !comment.isResolved()}};
    const CoreOutcome<Created> outcome =
        co_await m_model->core()->attempt<Created>(QStringLiteral("comments.resolve"), params);
    if (!*alive)
        co_return;
    if (!outcome) {
        setError(outcome.failure);
        setBusy(false);
        co_return;
    }
    setError(std::nullopt);
    co_await load();
    if (!*alive)
        co_return;
    setBusy(false);
}

void CommentPanel::reveal(const InlineComment &comment)
{
    EditorController *editor = m_model->editor();
    EditorBuffer *current = editor ? editor->current() : nullptr;
    if (!current || current->id() != m_node.id)
        return;
    editor->call(QStringLiteral("revealComment"),
                 QJsonObject{{QStringLiteral("token"), current->token()},
                             {QStringLiteral("id"), comment.id},
                             {QStringLiteral("quote"), comment.quote}});
}

void CommentPanel::setBusy(bool busy)
{
    const bool ended = m_busy && !busy;
    m_busy = busy;
    updateControls();
    if (ended)
        emit idle();
}

void CommentPanel::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    m_errorLine->setText(m_error.value_or(QString()));
    m_errorLine->setVisible(m_error.has_value());
}

void CommentPanel::updateControls()
{
    m_add->setEnabled(!m_busy && !m_composer->text().trimmed().isEmpty());
    for (QPushButton *button : std::as_const(m_resolveButtons))
        button->setEnabled(!m_busy);
}

void CommentPanel::rebuildRows()
{
    for (QWidget *row : std::as_const(m_rows))
        delete row;
    m_rows.clear();
    m_resolveButtons.clear();
    int at = 0;
    for (const InlineComment &comment : std::as_const(m_comments)) {
        if (comment.isResolved() && !m_showResolved)
            continue;
        QWidget *row = makeRow(comment);
        m_rows.insert(comment.id, row);
        m_rowsLayout->insertWidget(at++, row);
    }
    m_more->setVisible(m_hasMore);
    updateHighlight();
    updateControls();
    m_scroll->updateGeometry();
}

QWidget *CommentPanel::makeRow(const InlineComment &comment)
{
    auto *row = new QFrame;
    row->setObjectName(comment.id);
    row->setAccessibleName(QStringLiteral("Comment"));
    row->setAutoFillBackground(true);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(4, 4, 4, 4);
    auto *stack = new QVBoxLayout;
    stack->setSpacing(2);

    auto *quote = new QuoteLink(comment.quote);
    quote->setEnabled(comment.current_start.has_value());
    connect(quote, &QPushButton::clicked, this, [this, comment] { reveal(comment); });
    stack->addWidget(quote);
    if (!comment.current_start) {
        auto *changed =
            plainLabel(QStringLiteral("Passage changed since revision %1").arg(comment.revision));
        TextStyle::apply(changed, TextStyle::Font::caption);
        stack->addWidget(changed);
    }
    auto *message = plainLabel(comment.message);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    stack->addWidget(message);
    auto *author =
        plainLabel(comment.actor_name +
                   (comment.isAgent() ? QStringLiteral(" · Agent") : QStringLiteral(" · Human")));
    TextStyle::apply(author, TextStyle::Font::caption, QFont::Normal, TextStyle::Colour::secondary);
    stack->addWidget(author);

    line->addLayout(stack, 1);
    auto *resolve = new QPushButton(comment.isResolved() ? QStringLiteral("Reopen")
                                                         : QStringLiteral("Resolve"));
    resolve->setAccessibleName(resolve->text());
    connect(resolve, &QPushButton::clicked, this, [this, comment] {
        if (!m_busy)
            detach(this->resolve(comment), this);
    });
    m_resolveButtons.append(resolve);
    line->addWidget(resolve, 0, Qt::AlignTop);
    return row;
}

void CommentPanel::updateHighlight()
{
    const std::optional<QString> &focused = m_model->focusedComment();
    const QColor highlight = TextStyle::withOpacity(palette().color(QPalette::Highlight), 0.10);
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        QPalette p = it.value()->palette();
        p.setColor(QPalette::Window,
                   focused && *focused == it.key() ? highlight : QColor(Qt::transparent));
        it.value()->setPalette(p);
    }
}

void CommentPanel::scrollToFocused()
{
    // After the layout has placed the rows (the list may only now be on screen).
    QTimer::singleShot(0, this, [this] {
        const std::optional<QString> &focused = m_model->focusedComment();
        if (!focused || !isVisible())
            return;
        if (QWidget *row = m_rows.value(*focused)) {
            m_rowsHolder->adjustSize();
            m_scroll->ensureWidgetVisible(row, 0, 0);
        }
    });
}

void CommentPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_model->focusedComment())
        scrollToFocused();
}
