/*
 * Shows a document's properties as a form that keeps no values of its own beyond what its widgets
 * display. An edit takes the current set from values(), changes one field and passes the whole set
 * to the model through edit(). The model's signals lead back to showModel(), which writes values()
 * into the widgets again, and m_showing keeps that write from counting as a user's edit. Saving is
 * a separate step, started by Return in the title or by "Retry". A Properties object supplies the
 * read-only extra entries and an error text; it is given the node's revision on each refresh and
 * answers through detailsChanged.
 */
#include "panels/nativepropertiesbar.h"

#include "core/text.h"
#include "model/holletmodel.h"
#include "model/outlineindex.h"
#include "panels/properties.h"
#include "panels/propertychips.h"
#include "platform/symbolicons.h"
#include "platform/textstyle.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QToolButton>

namespace {

// A grid row's label on a faint rounded rectangle.
class PillLabel : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    // The pill hugs the text: its width plus 16, the two side margins of 8 set in propertyLabel(),
    // but no wider than the label. At the label width of 96, a 40 pixel text gets a 56 pixel pill,
    // and a 90 pixel text is capped at 96.
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QFontMetrics metrics(font());
        const QRectF pill(0, 0, std::min(width(), metrics.horizontalAdvance(text()) + 16),
                          height());
        QPainterPath path;
        path.addRoundedRect(pill, 5, 5);
        painter.fillPath(
            path, TextStyle::withOpacity(TextStyle::colour(TextStyle::Colour::secondary), 0.08));
        // QLabel::paintEvent opens its own painter on this widget, and Qt allows one active
        // painter per device, so this one has to end first. The text is then drawn over the pill.
        painter.end();
        QLabel::paintEvent(event);
    }
};

QLabel *captionLabel(TextStyle::Colour colour)
{
    auto *label = new QLabel;
    // These labels show error sentences and property values, which must appear literally even when
    // they contain markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    TextStyle::apply(label, TextStyle::Font::caption, QFont::Normal, colour);
    return label;
}

// For other kinds of node showModel() disables the title field alone; the remaining fields stay
// editable.
bool takesTitle(const HolletNode &node)
{
    return Text::same(node.kind, QStringLiteral("page")) ||
           Text::same(node.kind, QStringLiteral("note"));
}

// Return in the title and "Retry": the bar never waits for the save.
QCoro::Task<> saveInTask(QPointer<HolletModel> model, QString id)
{
    // The coroutine holds its own copies of the pointer and the id, so it does not need the bar
    // while the save runs.
    if (model)
        co_await model->saveProperties(id);
}

} // namespace

NativePropertiesBar::NativePropertiesBar(HolletModel *model, QString nodeID, QWidget *parent)
    : QWidget(parent), m_model(model), m_nodeID(std::move(nodeID)),
      m_properties(new Properties(model, m_nodeID, this))
{
    setAccessibleName(QStringLiteral("Properties"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 12, 24, 12);
    stack->setSpacing(8);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(1, 1);
    // Each row goes below the rows already there, so the order of the addRow calls is the order on
    // screen.
    const auto addRow = [grid](const QString &label, QWidget *editor) {
        const int row = grid->rowCount();
        grid->addWidget(propertyLabel(label), row, 0, Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(editor, row, 1);
    };
    m_title = new QLineEdit;
    m_title->setPlaceholderText(QStringLiteral("Title"));
    m_title->setAccessibleName(QStringLiteral("Document title"));
    // textEdited fires for typing but not for setText(), so the title needs no m_showing check.
    connect(m_title, &QLineEdit::textEdited, this, [this](const QString &text) {
        DocumentProperties next = values();
        next.title = text;
        edit(next);
    });
    connect(m_title, &QLineEdit::returnPressed, this, [this] { saveInTask(m_model, m_nodeID); });
    addRow(QStringLiteral("Title"), m_title);

    m_description = new QPlainTextEdit;
    m_description->setPlaceholderText(QStringLiteral("Add a description"));
    m_description->setAccessibleName(QStringLiteral("Document description"));
    m_description->setTabChangesFocus(true);
    m_description->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_description->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // QPlainTextEdit reports setPlainText() through textChanged as well, hence the m_showing test.
    // The height is fitted before that test because it must follow text from either source.
    connect(m_description, &QPlainTextEdit::textChanged, this, [this] {
        fitDescription();
        if (m_showing)
            return;
        DocumentProperties next = values();
        next.description = m_description->toPlainText();
        edit(next);
    });
    addRow(QStringLiteral("Description"), m_description);

    m_tags = new PropertyChips(QStringLiteral("tag"));
    // The chips hand over their complete list, which replaces the tags in the set; the other
    // fields come unchanged from values().
    connect(m_tags, &PropertyChips::valuesEdited, this, [this](const QStringList &list) {
        DocumentProperties next = values();
        next.tags = list;
        edit(next);
    });
    addRow(QStringLiteral("Tags"), m_tags);
    m_aliases = new PropertyChips(QStringLiteral("alias"));
    connect(m_aliases, &PropertyChips::valuesEdited, this, [this](const QStringList &list) {
        DocumentProperties next = values();
        next.aliases = list;
        edit(next);
    });
    addRow(QStringLiteral("Aliases"), m_aliases);
    stack->addLayout(grid);

    m_error = captionLabel(TextStyle::Colour::orange);
    m_error->setAccessibleName(QStringLiteral("Properties error"));
    stack->addWidget(m_error);

    // "Other properties": collapsed until opened.
    m_otherToggle = new QToolButton;
    m_otherToggle->setText(QStringLiteral("Other properties"));
    m_otherToggle->setAccessibleName(m_otherToggle->text());
    m_otherToggle->setAutoRaise(true);
    m_otherToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_otherToggle->setIcon(SymbolIcons::icon(QStringLiteral("chevron.right")));
    m_otherToggle->setIconSize(QSize(10, 10));
    m_otherToggle->setFont(TextStyle::font(TextStyle::Font::caption));
    m_other = new QWidget;
    m_otherRows = new QGridLayout(m_other);
    m_otherRows->setContentsMargins(14, 0, 0, 0);
    m_otherRows->setHorizontalSpacing(8);
    m_otherRows->setVerticalSpacing(4);
    m_otherRows->setColumnStretch(1, 1);
    m_other->hide();
    connect(m_otherToggle, &QToolButton::clicked, this, [this] {
        m_otherOpen = !m_otherOpen;
        m_other->setVisible(m_otherOpen);
        m_otherToggle->setIcon(SymbolIcons::icon(m_otherOpen ? QStringLiteral("chevron.down")
                                                             : QStringLiteral("chevron.right")));
    });
    stack->addWidget(m_otherToggle, 0, Qt::AlignLeft);
    stack->addWidget(m_other);

    // The last failed save, with its two ways out.
    m_saveErrorRow = new QWidget;
    {
        auto *row = new QHBoxLayout(m_saveErrorRow);
        row->setContentsMargins(0, 0, 0, 0);
        m_saveError = captionLabel(TextStyle::Colour::orange);
        m_saveError->setAccessibleName(QStringLiteral("Property save error"));
        auto *retry = new QPushButton(QStringLiteral("Retry"));
        retry->setAccessibleName(retry->text());
        // In a dialog an auto-default button could be pressed by Return in a field, which in the
        // title already means save.
        retry->setAutoDefault(false);
        connect(retry, &QPushButton::clicked, this, [this] { saveInTask(m_model, m_nodeID); });
        auto *discard = new QPushButton(QStringLiteral("Use saved properties"));
        discard->setAccessibleName(discard->text());
        discard->setAutoDefault(false);
        connect(discard, &QPushButton::clicked, this, [this] {
            if (m_model)
                m_model->discardProperties(m_nodeID);
        });
        row->addWidget(m_saveError, 1, Qt::AlignTop);
        row->addWidget(retry, 0, Qt::AlignTop);
        row->addWidget(discard, 0, Qt::AlignTop);
    }
    stack->addWidget(m_saveErrorRow);

    if (m_model) {
        // One loop can connect all four because the signals share one signature; a signal with
        // other parameters would need its own connect.
        for (auto signal :
             {&HolletModel::snapshotChanged, &HolletModel::holletIDChanged,
              &HolletModel::propertyDraftsChanged, &HolletModel::propertySaveErrorsChanged})
            connect(m_model, signal, this, &NativePropertiesBar::showModel);
    }
    // showModel() runs too, since the error line prefers the error in the details over the one in
    // the snapshot.
    connect(m_properties, &Properties::detailsChanged, this, [this] {
        updateDetailsView();
        showModel();
    });
    updateDetailsView();
    fitDescription();
    showModel();
}

QLabel *NativePropertiesBar::propertyLabel(const QString &text)
{
    auto *label = new PillLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setContentsMargins(8, 4, 8, 4);
    label->setFixedWidth(96);
    TextStyle::apply(label, TextStyle::Font::caption, QFont::Medium, TextStyle::Colour::secondary);
    return label;
}

// Gives a copy of the node, or nothing when there is no model, no open workspace or no node with
// this id.
std::optional<HolletNode> NativePropertiesBar::node() const
{
    if (!m_model)
        return std::nullopt;
    const std::optional<HolletInfo> hollet = m_model->hollet();
    if (!hollet)
        return std::nullopt;
    // The bar follows every snapshot and save: found through the model's index rather than a
    // walk of a large workspace's nodes. The id must match exactly; the index matches ids as
    // canonically equivalent text, so any other spelling is looked for in the list.
    if (const std::shared_ptr<const OutlineIndex> index = m_model->outlineIndex()) {
        // An id written with a single-character é may find a node whose id uses e plus a combining
        // accent. The exact comparison rejects that node, and the loop below goes on looking.
        if (const HolletNode *found = index->node(m_nodeID); found && found->id == m_nodeID)
            return *found;
    }
    for (const HolletNode &n : hollet->nodes) {
        if (n.id == m_nodeID)
            return n;
    }
    return std::nullopt;
}

// A draft wins over the snapshot, so unsaved edits survive a refresh. Next come the node's stored
// properties; a node without them gives a set with only its title, and a missing node an empty
// set.
DocumentProperties NativePropertiesBar::values() const
{
    if (m_model) {
        const auto draft = m_model->propertyDrafts().constFind(m_nodeID);
        if (draft != m_model->propertyDrafts().constEnd())
            return draft->values;
    }
    const std::optional<HolletNode> n = node();
    if (n && n->properties)
        return *n->properties;
    DocumentProperties titleOnly;
    if (n)
        titleOnly.title = n->title;
    return titleOnly;
}

// Takes the whole set, not a change to it, so callers must start from values() or they would drop
// the other fields.
void NativePropertiesBar::edit(DocumentProperties values)
{
    if (m_model)
        m_model->editProperties(m_nodeID, values);
}

void NativePropertiesBar::showModel()
{
    if (!m_model)
        return;
    const std::optional<HolletNode> n = node();
    setEnabled(n && !n->isDeleted());
    // Qt keeps a child disabled while its parent is, so a deleted page's title stays locked even
    // though this call enables it.
    m_title->setEnabled(n && takesTitle(*n));

    const DocumentProperties shown = values();
    m_showing = true;
    const QString title = shown.title.value_or(QString());
    // setText() moves the cursor to the end, so it is skipped when the text is already right, as
    // when the user's own typing comes back from the model.
    if (m_title->text() != title)
        m_title->setText(title);
    const QString description = shown.description.value_or(QString());
    if (m_description->toPlainText() != description) {
        // setPlainText() puts the cursor at the start and clears the undo history, so the position
        // is kept and limited to the new length: from 12, a five-character text puts it at 5.
        QTextCursor cursor = m_description->textCursor();
        const int position = cursor.position();
        m_description->setPlainText(description);
        cursor = m_description->textCursor();
        cursor.setPosition(std::min<int>(position, description.size()));
        m_description->setTextCursor(cursor);
    }
    m_showing = false;
    m_tags->setValues(shown.tags.value_or(QStringList()));
    m_aliases->setValues(shown.aliases.value_or(QStringList()));

    // The core's sentence about the properties: the loaded one, else the snapshot's.
    std::optional<QString> error;
    const std::optional<PropertyDetails> &details = m_properties->details();
    if (details && details->error)
        error = details->error;
    else if (n && n->properties_error)
        error = n->properties_error;
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(bool(error));

    // The iterator is read only if an entry was found; without one the whole row with its two
    // buttons is hidden.
    const auto saveError = m_model->propertySaveErrors().constFind(m_nodeID);
    const bool failed = saveError != m_model->propertySaveErrors().constEnd();
    m_saveError->setText(failed ? *saveError : QString());
    m_saveErrorRow->setVisible(failed);

    m_properties->follow(n ? n->revision : 0);
}

void NativePropertiesBar::fitDescription()
{
    // Grows with its text from one line to three; beyond that it scrolls.
    const int lines = std::clamp(int(m_description->document()->size().height()), 1, 3);
    // A QPlainTextEdit document gives its height in lines, not pixels, hence the multiplication.
    // Two lines with a spacing of 16, a margin of 4 and a frame of 1 make 32 + 8 + 2 + 2 = 44.
    const int height = lines * m_description->fontMetrics().lineSpacing() +
                       2 * int(m_description->document()->documentMargin()) +
                       2 * m_description->frameWidth() + 2;
    if (m_description->height() != height)
        m_description->setFixedHeight(height);
}

void NativePropertiesBar::updateDetailsView()
{
    const std::optional<PropertyDetails> &details = m_properties->details();
    const bool any = details && !details->other.isEmpty();
    m_otherToggle->setVisible(any);
    // The user's choice in m_otherOpen outlasts a time without entries, so the section comes back
    // open if it was open.
    m_other->setVisible(any && m_otherOpen);
    while (QLayoutItem *item = m_otherRows->takeAt(0)) {
        // takeAt() only removes the item from the layout; the label remains a child of m_other and
        // would stay on screen unless deleted. The widget has to be fetched before its item is
        // deleted.
        delete item->widget();
        delete item;
    }
    if (!any)
        return;
    // Counts from 0 on each rebuild, because a QGridLayout's rowCount() does not shrink when its
    // items are taken out.
    int row = 0;
    for (const PropertyDetails::Entry &entry : details->other) {
        QLabel *key = captionLabel(TextStyle::Colour::secondary);
        key->setText(entry.key);
        key->setFixedWidth(110);
        QLabel *value = captionLabel(TextStyle::Colour::primary);
        value->setText(entry.value);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_otherRows->addWidget(key, row, 0, Qt::AlignLeft | Qt::AlignTop);
        m_otherRows->addWidget(value, row, 1, Qt::AlignTop);
        ++row;
    }
}

void NativePropertiesBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The partly transparent fill lets the background behind the bar show through; child widgets
    // are painted after it, on top.
    painter.fillRect(rect(), TextStyle::withOpacity(palette().color(QPalette::Base), 0.45));
}
