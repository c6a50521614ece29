/*
 * Shows a list of strings as editable chips in a strip that scrolls sideways, and turns what the
 * user does into a new list. Typing in a chip, removing one or adding one copies m_values, changes
 * the copy and hands it to edit(), which just emits it. m_values itself changes only in
 * setValues(), so a change takes hold once the owner passes a list back. setValues() keeps the
 * fields while the count is the same and rebuilds the chips when it differs; the click and typing
 * handlers rely on that, because each holds the index of its chip.
 */
#include "panels/propertychips.h"

#include "platform/symbolicons.h"
#include "platform/textstyle.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QToolButton>

namespace {

// One chip: a field and its remove button on a faint accent rounded rectangle.
class ChipFrame : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        TextStyle::fillRounded(this, 6, TextStyle::Colour::accent, 0.07);
    }
};

// The button has no parent yet, so the caller must put it into a widget's layout, which then owns
// it. With Qt::TabFocus it is reached by Tab, while a click leaves the focus in the field being
// edited.
QToolButton *symbolButton(const QString &symbol, const QString &name, int size)
{
    auto *button = new QToolButton;
    button->setAutoRaise(true);
    button->setIcon(SymbolIcons::icon(symbol));
    button->setIconSize(QSize(size, size));
    button->setAccessibleName(name);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

PropertyChips::PropertyChips(QString label, QWidget *parent)
    : QScrollArea(parent), m_label(std::move(label))
{
    setFixedHeight(30);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // "Tags", "Aliases": the row's name.
    setAccessibleName(capitalized() + (m_label.endsWith(u's') ? QStringLiteral("es")
                                                              : QStringLiteral("s")));
    viewport()->setAutoFillBackground(false);

    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    content->setFont(TextStyle::font(TextStyle::Font::callout));
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_chips = new QWidget;
    m_row = new QHBoxLayout(m_chips);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(6);
    row->addWidget(m_chips);

    m_add = symbolButton(QStringLiteral("plus"), QStringLiteral("Add ") + m_label, 14);
    m_add->setToolTip(m_add->accessibleName());
    connect(m_add, &QToolButton::clicked, this, [this] { setAdding(true); });
    row->addWidget(m_add);

    m_newRow = new QWidget;
    auto *newRow = new QHBoxLayout(m_newRow);
    newRow->setContentsMargins(0, 0, 0, 0);
    newRow->setSpacing(4);
    m_new = new QLineEdit;
    m_new->setPlaceholderText(QStringLiteral("New ") + m_label);
    m_new->setAccessibleName(m_new->placeholderText());
    m_new->setFixedWidth(130);
    connect(m_new, &QLineEdit::returnPressed, this, [this] { add(); });
    auto *confirm =
        symbolButton(QStringLiteral("checkmark"), QStringLiteral("Confirm new ") + m_label, 14);
    connect(confirm, &QToolButton::clicked, this, [this] { add(); });
    auto *cancel =
        symbolButton(QStringLiteral("xmark"), QStringLiteral("Cancel new ") + m_label, 14);
    connect(cancel, &QToolButton::clicked, this, [this] {
        m_new->clear();
        setAdding(false);
    });
    newRow->addWidget(m_new);
    newRow->addWidget(confirm);
    newRow->addWidget(cancel);
    m_newRow->hide();
    row->addWidget(m_newRow);
    // Takes up the spare width, so the chips and the add control stay at the left.
    row->addStretch(1);
    setWidget(content);
    // The scroll area paints what it holds; the chips lie on the bar's own background.
    content->setAutoFillBackground(false);
    updateAddControl();
}

QString PropertyChips::capitalized() const
{
    return m_label.isEmpty() ? m_label : m_label.left(1).toUpper() + m_label.mid(1);
}

// A text 50 pixels wide gives 54, one of 10 is raised to 24 and one of 300 is cut to 220; longer
// text scrolls inside its field.
int PropertyChips::chipWidth(const QString &text)
{
    const QFontMetrics metrics(QGuiApplication::font());
    return std::clamp(metrics.horizontalAdvance(text) + 4, minimumChipWidth, maximumChipWidth);
}

int PropertyChips::characterCount(const QString &text)
{
    // The finder starts at 0 and returns -1 past the end, so an empty text counts 0. A letter
    // followed by a combining accent is two QChars but counts 1.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

void PropertyChips::setValues(const QStringList &values)
{
    if (values.size() != m_fields.size()) {
        m_values = values;
        rebuildChips();
    } else {
        m_values = values;
        for (int i = 0; i < values.size(); ++i) {
            // setText() moves the cursor to the end, hence the comparison. It emits textChanged
            // but not textEdited, so showing values reports no edit.
            if (m_fields[i]->text() != values[i])
                m_fields[i]->setText(values[i]);
            m_fields[i]->setFixedWidth(chipWidth(values[i]));
        }
    }
    updateAddControl();
}

void PropertyChips::rebuildChips()
{
    // Old chips go later: this may run inside a signal of one of their buttons.
    while (QLayoutItem *item = m_row->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting that item does not delete its widget.
        delete item;
    }
    m_fields.clear();
    for (int i = 0; i < m_values.size(); ++i) {
        auto *chip = new ChipFrame;
        auto *layout = new QHBoxLayout(chip);
        layout->setContentsMargins(8, 4, 8, 4);
        layout->setSpacing(4);
        auto *field = new QLineEdit(m_values[i]);
        field->setFrame(false);
        field->setStyleSheet(QStringLiteral("background: transparent"));
        field->setPlaceholderText(capitalized());
        field->setAccessibleName(capitalized() + u' ' + QString::number(i + 1));
        field->setFixedWidth(chipWidth(m_values[i]));
        connect(field, &QLineEdit::textEdited, this, [this, i](const QString &text) {
            // A chip waiting for deletion still holds its old index, which may lie past the end of
            // a list that has since become shorter.
            if (i >= m_values.size())
                return;
            QStringList next = m_values;
            next[i] = text;
            edit(next);
        });
        auto *remove =
            symbolButton(QStringLiteral("xmark"),
                         QStringLiteral("Remove ") + m_label + u' ' + QString::number(i + 1), 9);
        connect(remove, &QToolButton::clicked, this, [this, i] {
            if (i >= m_values.size())
                return;
            QStringList next = m_values;
            next.removeAt(i);
            edit(next);
        });
        layout->addWidget(field);
        layout->addWidget(remove);
        m_row->addWidget(chip);
        m_fields.append(field);
    }
}

// Leaves m_values alone: until the owner answers with setValues(), values() still returns the old
// list.
void PropertyChips::edit(QStringList values)
{
    emit valuesEdited(values);
}

// Text already typed for a new value is kept here; clearing it is left to the cancel button and
// add().
void PropertyChips::setAdding(bool adding)
{
    m_adding = adding;
    m_add->setVisible(!adding);
    m_newRow->setVisible(adding);
    if (adding)
        m_new->setFocus();
}

QString PropertyChips::newValue() const
{
    return m_new->text();
}

void PropertyChips::setNewValue(const QString &text)
{
    m_new->setText(text);
}

bool PropertyChips::add()
{
    const QString text = m_new->text().trimmed();
    // With 99 values 99 > 99 is false and the hundredth is appended; with 100 it is refused. A
    // refusal leaves the typed text and the open row as they are. Duplicates are not checked here.
    if (text.isEmpty() || characterCount(text) > maximumCharacters ||
        m_values.size() > maximumAdded - 1)
        return false;
    QStringList next = m_values;
    next.append(text);
    // The field is emptied and closed before the list is reported, so the receiver already finds
    // the add row finished.
    m_new->clear();
    setAdding(false);
    edit(next);
    return true;
}

void PropertyChips::updateAddControl()
{
    m_add->setEnabled(m_values.size() <= maximumAdded - 1);
}
