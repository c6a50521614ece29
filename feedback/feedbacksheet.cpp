/*
 * Shows the feedback form and, after a successful send, a thank-you face in the same dialog. Edits
 * go from the widgets to the model's setters; the model's changed() signal then leads to redraw(),
 * which copies the state back into the widgets and picks the face. A one-second timer refreshes
 * just the button row, because the wait runs out without any signal from the model. Closing and
 * discarding are held back while a send is under way.
 */
#include "feedback/feedbacksheet.h"

#include "feedback/feedbackmodel.h"
#include "platform/symbolicons.h"
#include "platform/textstyle.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroTask>

namespace {

QLabel *wrappedLabel(const QString &text, QWidget *parent)
{
    QLabel *label = TextStyle::plainLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// colour: the symbol's own colours when invalid, else its shape in that colour.
QLabel *symbolLabel(const QString &symbol, const QFont &font, QWidget *parent,
                    const QColor &colour = QColor())
{
    auto *label = new QLabel(parent);
    // The pixmap is as tall as a line of the given font, so the symbol matches the text beside it.
    const int size = QFontMetrics(font).height();
    QPixmap pixmap = SymbolIcons::icon(symbol).pixmap(size, size);
    if (colour.isValid()) {
        QPainter painter(&pixmap);
        // SourceIn keeps the alpha already in the pixmap and replaces its colour, so filling the
        // whole rectangle tints the shape and leaves the transparent parts empty.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), colour);
    }
    label->setPixmap(pixmap);
    return label;
}

// The message editor's surround: 6 px inset on the text-field background, rounded, a 1 px
// stroke. The window's own grey would make the field look disabled here, as a text area on this
// desktop is drawn on the base colour.
class EditorFrame : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset puts the centre of the 1 px stroke in the middle of a pixel: in a
        // frame 100 wide the outline runs from 0.5 to 99.5 and covers whole pixels at both edges.
        // Filling comes before stroking, or the fill would cover the inner half of the line.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.fillPath(path, palette().color(QPalette::Base));
        painter.setPen(
            QPen(TextStyle::withOpacity(palette().color(QPalette::WindowText), 0.18), 1));
        painter.drawPath(path);
    }
};

} // namespace

// Builds both faces once, side by side in one layout, then connects the signals and lets redraw()
// fill in the state. The model may be null, so each use of it here and in the handlers is guarded.
FeedbackSheet::FeedbackSheet(FeedbackModel *model, QWidget *parent)
    : QDialog(parent), m_model(model)
{
    setWindowTitle(QStringLiteral("Send feedback"));
    const QString name = model ? model->app().name : QString();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(0);
    // 560 wide with the inset inside; the height follows the face shown.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    // The inset is taken off both sides, so a 560 px sheet has faces 512 px wide. A fixed width
    // matters because the height of the wrapped labels depends on it.
    const int faceWidth = sheetWidth - 2 * 24;

    // The form face.
    m_form = new QWidget(this);
    m_form->setFixedWidth(faceWidth);
    auto *form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(16);

    auto *title = wrappedLabel(QStringLiteral("Send feedback"), m_form);
    TextStyle::apply(title, TextStyle::Font::title2, QFont::Bold);
    form->addWidget(title);

    m_subtitle = wrappedLabel(
        QStringLiteral("What could work better in ") + name + QStringLiteral("?"), m_form);
    TextStyle::apply(m_subtitle, TextStyle::Font::body, QFont::Normal,
                     TextStyle::Colour::secondary);
    form->addWidget(m_subtitle);

    auto *categoryRow = new QHBoxLayout();
    auto *categoryLabel = wrappedLabel(QStringLiteral("Category"), m_form);
    categoryLabel->setWordWrap(false);
    m_category = new QComboBox(m_form);
    m_category->setAccessibleName(QStringLiteral("Category"));
    // The items are added before currentIndexChanged is connected. Adding the first one selects
    // it, and with the connection in place that would overwrite the category of a draft held by
    // the model. The enum value is stored as an int, which is also what redraw() searches for.
    for (FeedbackCategory category : Feedback::allCategories)
        m_category->addItem(Feedback::title(category), int(category));
    categoryLabel->setBuddy(m_category);
    categoryRow->addWidget(categoryLabel);
    categoryRow->addWidget(m_category, 1);
    form->addLayout(categoryRow);

    // Only redraw() decides whether this note shows: it is visible while the security category is
    // chosen.
    m_securityNote = new QWidget(m_form);
    auto *noteRow = new QHBoxLayout(m_securityNote);
    noteRow->setContentsMargins(0, 0, 0, 0);
    auto *noteText = wrappedLabel(
        QStringLiteral("Security reports are sent privately to the Ondrel team."), m_securityNote);
    noteText->setObjectName(QStringLiteral("securityNote"));
    TextStyle::apply(noteText, TextStyle::Font::callout);
    noteRow->addWidget(symbolLabel(QStringLiteral("lock"), noteText->font(), m_securityNote));
    noteRow->addWidget(noteText, 1);
    form->addWidget(m_securityNote);

    auto *messageGroup = new QVBoxLayout();
    messageGroup->setSpacing(6);
    auto *messageLabel = wrappedLabel(QStringLiteral("Message"), m_form);
    messageGroup->addWidget(messageLabel);
    auto *editorFrame = new EditorFrame(m_form);
    auto *editorInset = new QVBoxLayout(editorFrame);
    editorInset->setContentsMargins(6, 6, 6, 6);
    m_message = new QPlainTextEdit(editorFrame);
    m_message->setAccessibleName(QStringLiteral("Feedback message"));
    m_message->setFrameShape(QFrame::NoFrame);
    m_message->setFixedHeight(170);
    // Tab moves on to the next field instead of entering a tab character, so the form can be
    // walked through by keyboard.
    m_message->setTabChangesFocus(true);
    m_message->setFont(TextStyle::font(TextStyle::Font::body));
    // The editor's own background is made transparent, and its frame is off, so that the rounded
    // surface painted by EditorFrame shows through with its corners intact.
    QPalette clear = m_message->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    m_message->setPalette(clear);
    messageLabel->setBuddy(m_message);
    editorInset->addWidget(m_message);
    messageGroup->addWidget(editorFrame);
    m_counter = wrappedLabel(QString(), m_form);
    m_counter->setObjectName(QStringLiteral("messageCounter"));
    m_counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    messageGroup->addWidget(m_counter);
    form->addLayout(messageGroup);

    auto *replyGroup = new QVBoxLayout();
    replyGroup->setSpacing(6);
    auto *replyLabel = wrappedLabel(QStringLiteral("Email for a reply (optional)"), m_form);
    replyGroup->addWidget(replyLabel);
    m_replyEmail = new QLineEdit(m_form);
    m_replyEmail->setPlaceholderText(QStringLiteral("name@example.com"));
    m_replyEmail->setAccessibleName(QStringLiteral("Email for a reply (optional)"));
    replyLabel->setBuddy(m_replyEmail);
    replyGroup->addWidget(m_replyEmail);
    form->addLayout(replyGroup);

    // Linux, not the platform the wording was first written for: the submission says "linux".
    QString disclosure;
    // Built from the same FeedbackApp that submit() copies its values from, so the version, build
    // and system named here are the ones sent. That record is constant in the model, so the text
    // is made once and redraw() leaves it alone.
    if (model) {
        const FeedbackApp &app = model->app();
        disclosure = QStringLiteral("Includes ") + app.name + QLatin1Char(' ') + app.version +
                     QStringLiteral(" (") + app.build + QStringLiteral(") and Linux ") +
                     app.osVersion +
                     QStringLiteral(". No logs or files are attached. Your message and optional "
                                    "email are sent to the Ondrel team.");
    }
    m_disclosure = wrappedLabel(disclosure, m_form);
    m_disclosure->setObjectName(QStringLiteral("disclosure"));
    TextStyle::apply(m_disclosure, TextStyle::Font::caption, QFont::Normal,
                     TextStyle::Colour::secondary);
    form->addWidget(m_disclosure);

    m_status = wrappedLabel(QString(), m_form);
    m_status->setObjectName(QStringLiteral("status"));
    form->addWidget(m_status);

    auto *buttons = new QHBoxLayout();
    m_copy = new QPushButton(QStringLiteral("Copy message"), m_form);
    m_discard = new QPushButton(QStringLiteral("Discard…"), m_form);
    m_close = new QPushButton(QStringLiteral("Close"), m_form);
    m_send = new QPushButton(m_form);
    m_send->setObjectName(QStringLiteral("sendButton"));
    // Keeps the button from shrinking around the small busy bar when its text is emptied during a
    // send.
    m_send->setMinimumWidth(120);
    m_busy = new QProgressBar(m_send);
    // An empty range makes the bar an endless busy indicator, as the send reports no progress. It
    // is a child of the button, centred by the layout below, and refreshButtonRow() shows and
    // hides it.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setAccessibleName(QStringLiteral("Sending"));
    m_busy->setFixedSize(48, 8);
    m_busy->hide();
    auto *sendInside = new QHBoxLayout(m_send);
    sendInside->setContentsMargins(0, 0, 0, 0);
    sendInside->addWidget(m_busy, 0, Qt::AlignCenter);
    // Push buttons in a dialog are auto-default unless told otherwise, so the one with focus would
    // take over Enter. Turning this off leaves Enter to the send button.
    for (QPushButton *button : {m_copy, m_discard, m_close})
        button->setAutoDefault(false);
    m_send->setDefault(true);
    buttons->addWidget(m_copy);
    buttons->addWidget(m_discard);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    buttons->addWidget(m_send);
    form->addLayout(buttons);
    outer->addWidget(m_form);

    // The success face.
    m_success = new QWidget(this);
    m_success->setFixedWidth(faceWidth);
    auto *success = new QVBoxLayout(m_success);
    success->setContentsMargins(0, 0, 0, 0);
    success->setSpacing(16);
    auto *submittedRow = new QHBoxLayout();
    auto *submitted = wrappedLabel(QStringLiteral("Feedback submitted"), m_success);
    TextStyle::apply(submitted, TextStyle::Font::title2, QFont::Bold, TextStyle::Colour::green);
    auto *check = symbolLabel(QStringLiteral("checkmark.circle.fill"), submitted->font(), m_success,
                              TextStyle::colour(TextStyle::Colour::green));
    submittedRow->addWidget(check);
    submittedRow->addWidget(submitted, 1);
    success->addLayout(submittedRow);
    m_thanks = wrappedLabel(
        QStringLiteral("Thanks for helping us improve ") + name + QStringLiteral("."), m_success);
    success->addWidget(m_thanks);
    auto *doneRow = new QHBoxLayout();
    m_done = new QPushButton(QStringLiteral("Done"), m_success);
    doneRow->addStretch(1);
    doneRow->addWidget(m_done);
    success->addLayout(doneRow);
    outer->addWidget(m_success);

    // Only the button row polls, once a second, so the wait counts down without input.
    m_tick = new QTimer(this);
    m_tick->setObjectName(QStringLiteral("buttonRowTick"));
    // The timer is not started here; redraw() starts it with the form face and stops it with the
    // success face.
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &FeedbackSheet::refreshButtonRow);

    // An index of -1 means that no item is selected and carries no category, so it is not passed
    // on.
    connect(m_category, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_model && index >= 0)
            m_model->setCategory(FeedbackCategory(m_category->itemData(index).toInt()));
    });
    connect(m_message, &QPlainTextEdit::textChanged, this, [this] {
        if (m_model)
            m_model->setMessage(m_message->toPlainText());
    });
    connect(m_replyEmail, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_model)
            m_model->setReplyEmail(text);
    });
    connect(m_copy, &QPushButton::clicked, this, &FeedbackSheet::copyMessage);
    connect(m_discard, &QPushButton::clicked, this, &FeedbackSheet::confirmDiscard);
    // Calls done() directly and so does not pass the check in reject(). What holds it back during
    // a send is that refreshButtonRow() disables this button.
    connect(m_close, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(m_send, &QPushButton::clicked, this, &FeedbackSheet::send);
    connect(m_done, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    // One signal stands for every field, so a single send leads to several redraws, some of them
    // between two steps of submit(). redraw() must therefore cope with any mix of values.
    if (model)
        connect(model, &FeedbackModel::changed, this, &FeedbackSheet::redraw);
    // Brings in what the model already holds, such as a draft or an error from an earlier sheet.
    redraw();
}

FeedbackSheet::~FeedbackSheet() = default;

void FeedbackSheet::reject()
{
    // Escape and the window's close button both end up in reject(), so returning here keeps the
    // sheet open until the send has finished.
    if (m_model && m_model->isSending())
        return;
    QDialog::reject();
}

void FeedbackSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // isHidden() tells which face redraw() chose, whether or not the dialog itself is on screen
    // yet.
    if (!m_form->isHidden())
        m_message->setFocus(Qt::OtherFocusReason);
}

void FeedbackSheet::redraw()
{
    if (!m_model)
        return;
    const FeedbackModel &model = *m_model;
    const bool submitted = model.didSubmit();
    // Read before the visibility changes below, so that the step from the success face back to the
    // form can be noticed and the focus moved once.
    const bool formWasHidden = m_form->isHidden();
    m_form->setVisible(!submitted);
    m_success->setVisible(submitted);
    if (submitted) {
        m_tick->stop();
        // Enter now closes the sheet. The default has to be handed back to the send button when
        // the form returns, which the form branch below does.
        m_done->setDefault(true);
        m_done->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Starting a running timer would begin its second anew, so steady typing, which redraws on
    // each change, could hold off the countdown.
    if (!m_tick->isActive())
        m_tick->start();
    m_send->setDefault(true);
    // Before the dialog is visible the focus is left to showEvent(). On ordinary redraws the form
    // was already showing, so the focus stays where the user put it.
    if (formWasHidden && isVisible())
        m_message->setFocus(Qt::OtherFocusReason);

    // Writing to the widgets here fires their change handlers, which call the setters again. The
    // value then equals the model's, so assign() returns without a signal and the round ends.
    const int index = m_category->findData(int(model.category()));
    if (index != m_category->currentIndex())
        m_category->setCurrentIndex(index);
    m_securityNote->setVisible(model.category() == FeedbackCategory::security);
    // Fields are written only when they differ, so typing keeps its cursor.
    if (m_message->toPlainText() != model.message())
        m_message->setPlainText(model.message());
    if (m_replyEmail->text() != model.replyEmail())
        m_replyEmail->setText(model.replyEmail());

    // The limit is spelled out in the counter text and in the model's too-long sentence, so both
    // must follow a change of maxMessageLength. Exactly 4,000 is still shown in the secondary
    // colour; 4,001 turns red.
    const qsizetype length = model.messageLength();
    m_counter->setText(QString::number(length) + QStringLiteral(" / 4,000"));
    TextStyle::apply(m_counter, TextStyle::Font::caption, QFont::Normal,
                     length > FeedbackModel::maxMessageLength ? TextStyle::Colour::red
                                                              : TextStyle::Colour::secondary);

    // One label serves two purposes, with an error taking precedence over a hint. The error stays
    // while the user edits, until the next submit or a discard clears it. A hint needs some text
    // in the message, so an empty form shows none, while a message of spaces alone does.
    const std::optional<QString> hint = model.validationMessage();
    if (model.errorMessage()) {
        m_status->setText(*model.errorMessage());
        m_status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        TextStyle::apply(m_status, TextStyle::Font::callout, QFont::Normal, TextStyle::Colour::red);
        m_status->show();
    } else if (!model.message().isEmpty() && hint) {
        m_status->setText(*hint);
        m_status->setTextInteractionFlags(Qt::NoTextInteraction);
        TextStyle::apply(m_status, TextStyle::Font::caption, QFont::Normal,
                         TextStyle::Colour::secondary);
        m_status->show();
    } else {
        m_status->clear();
        m_status->hide();
    }

    const bool sending = model.isSending();
    // Locked during a send because success empties these fields, and anything typed in the
    // meantime would be lost with them.
    for (QWidget *control : std::initializer_list<QWidget *>{m_category, m_message, m_replyEmail})
        control->setEnabled(!sending);
    refreshButtonRow();
}

// Runs from each redraw of the form and from the timer. It touches no input field, so a tick
// cannot disturb typing or the cursor.
void FeedbackSheet::refreshButtonRow()
{
    if (!m_model || m_form->isHidden())
        return;
    const FeedbackModel &model = *m_model;
    const bool sending = model.isSending();
    // Goes by the message as typed: spaces alone count as a draft, while an email address without
    // a message does not.
    const bool draft = !model.message().isEmpty();
    m_copy->setVisible(draft);
    m_discard->setVisible(draft);
    m_copy->setEnabled(!sending);
    m_discard->setEnabled(!sending);
    m_close->setEnabled(!sending);
    m_busy->setVisible(sending);
    if (sending) {
        m_send->setText(QString());
        m_send->setAccessibleName(QStringLiteral("Sending feedback"));
    } else {
        // After a successful send the 30-second cool-down shows up here: a form reopened 12
        // seconds later reads "Wait 18s" and counts down from there.
        const qint64 wait = model.remainingSeconds();
        m_send->setText(wait < 1 ? QStringLiteral("Send feedback")
                                 : QStringLiteral("Wait %1s").arg(wait));
        // Set again on each pass, since the name given during a send would otherwise stay on the
        // button afterwards.
        m_send->setAccessibleName(m_send->text());
    }
    // When the wait reaches 0, canSubmit() turns true without a signal from the model, so it is
    // the next tick that enables the button.
    m_send->setEnabled(!sending && model.canSubmit());
}

void FeedbackSheet::copyMessage()
{
    if (!m_model)
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Copies the text as typed, including outer blanks that submit() would trim.
    clipboard->setText(m_model->message());
}

void FeedbackSheet::confirmDiscard()
{
    // Allows one question at a time. The box deletes itself on closing, so this pointer has to
    // read as null afterwards for the question to be asked again.
    if (m_confirmDiscard)
        return;
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("confirmDiscard"));
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Discard this feedback?"));
    box->setText(QStringLiteral("Discard this feedback?"));
    box->setInformativeText(QStringLiteral("Your message and email address will be cleared."));
    box->setTextFormat(Qt::PlainText);
    QPushButton *discard = box->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    // Enter picks Cancel, so a hasty key press keeps the draft.
    box->setDefaultButton(QMessageBox::Cancel);
    // open() returns at once, so the answer arrives here later and the state is checked again.
    // During a send the model would ignore discard(), but done() would still close the sheet,
    // hence the early return.
    connect(box, &QMessageBox::buttonClicked, this, [this, discard](QAbstractButton *clicked) {
        if (clicked != discard || !m_model || m_model->isSending())
            return;
        m_model->discard();
        done(QDialog::Rejected);
    });
    m_confirmDiscard = box;
    box->open();
}

void FeedbackSheet::send()
{
    // The button reflects the last refresh, so the model is asked again at the click. submit()
    // runs up to its first suspension within this call, which means the sending flag is already
    // set when a second click could arrive.
    if (!m_model || !m_model->canSubmit())
        return;
    // The send belongs to the model, which outlives the sheet; the click returns at once.
    QCoro::connect(m_model->submit(), m_model.data(), [] {});
}
