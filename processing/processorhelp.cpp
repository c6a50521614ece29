/*
 * Offers the same processor descriptions twice: in a tooltip composed once in the constructor, and
 * in a popup built afresh each time it opens. Clicks and dismissals both end in setShowing, which
 * keeps m_showing and m_popup in step and announces the change. The popup reports its own hiding
 * through the event filter, so the button's state follows even when the user closes it elsewhere.
 */
#include "processing/processorhelp.h"

#include "platform/symbolicons.h"
#include "platform/textstyle.h"
#include "processing/processingcatalogue.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QTextDocument>
#include <QVBoxLayout>

// The argument has been moved from by the time the body runs, so the body reads m_processor
// instead.
ProcessorHelp::ProcessorHelp(std::optional<QString> processor, QWidget *parent)
    : QToolButton(parent), m_processor(std::move(processor))
{
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
    setIcon(SymbolIcons::icon(QStringLiteral("info.circle")));
    setAccessibleName(m_processor ? QStringLiteral("About ") + processorName(*m_processor)
                                  : QStringLiteral("About document processors"));
    QStringList entries;
    for (const QString &id : listed())
        entries.append(processorName(id) + QStringLiteral(": ") +
                       ProcessingCatalogue::description(id));
    // A tooltip that looks like markup is shown as rich text; an id from the core is shown as
    // written.
    const QString tip = entries.join(QStringLiteral("\n\n"));
    setToolTip(Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal)
                                        : tip);
    connect(this, &QToolButton::clicked, this, [this] { setShowing(!m_showing); });
}

QStringList ProcessorHelp::listed() const
{
    return m_processor ? QStringList{*m_processor} : ProcessingCatalogue::processors();
}

void ProcessorHelp::setShowing(bool showing)
{
    // Asking for the present state again neither builds a second popup nor emits the signal.
    if (showing == m_showing)
        return;
    m_showing = showing;
    if (showing) {
        m_popup = buildPopup();
        const QPoint below = mapToGlobal(QPoint(0, height()));
        QPoint at = below;
        if (const QScreen *screen = this->screen()) {
            const QRect room = screen->availableGeometry();
            // The layout has to settle the popup's size before its width can be used below.
            m_popup->adjustSize();
            // Shifts the popup left when it would cross the screen's right edge: with a room from
            // 0 to 1919 and a width of 360, a button at 1800 gives 1559. The inner max keeps the
            // upper bound from falling below the lower one, which std::clamp requires.
            at.setX(std::clamp(at.x(), room.left(),
                               std::max(room.left(), room.right() - m_popup->width())));
        }
        m_popup->move(at);
        m_popup->show();
    } else if (m_popup) {
        // The member is cleared and the filter removed before close(), so the Hide event this
        // causes cannot call back here. Deletion is deferred because this may run inside the
        // popup's own event delivery.
        QFrame *popup = m_popup;
        m_popup = nullptr;
        popup->removeEventFilter(this);
        popup->close();
        popup->deleteLater();
    }
    emit showingChanged(m_showing);
}

bool ProcessorHelp::eventFilter(QObject *watched, QEvent *event)
{
    // Dismissing the popup (a click outside, Escape) hides it.
    if (watched == m_popup && event->type() == QEvent::Hide)
        setShowing(false);
    return QToolButton::eventFilter(watched, event);
}

QFrame *ProcessorHelp::buildPopup()
{
    auto *popup = new QFrame(this, Qt::Popup);
    popup->setFrameShape(QFrame::StyledPanel);
    popup->setAccessibleName(accessibleName());
    // A click on the button while the popup is open only closes it.
    popup->setAttribute(Qt::WA_NoMouseReplay);
    popup->setFixedWidth(360);
    auto *column = new QVBoxLayout(popup);
    column->setSpacing(14);
    column->setContentsMargins(18, 18, 18, 18);
    auto plainLabel = [popup](const QString &text) {
        auto *label = new QLabel(text, popup);
        // Ids and descriptions appear literally, even if they contain markup.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        return label;
    };
    for (const QString &id : listed()) {
        auto *entry = new QVBoxLayout;
        entry->setSpacing(5);
        QLabel *name = plainLabel(processorName(id));
        name->setObjectName(QStringLiteral("processorName"));
        TextStyle::apply(name, TextStyle::Font::headline, QFont::DemiBold);
        QLabel *description = plainLabel(ProcessingCatalogue::description(id));
        description->setObjectName(QStringLiteral("processorDescription"));
        entry->addWidget(name);
        entry->addWidget(description);
        column->addLayout(entry);
    }
    QLabel *caption = plainLabel(ProcessingCatalogue::helpCaption());
    caption->setObjectName(QStringLiteral("processorCaption"));
    TextStyle::apply(caption, TextStyle::Font::caption, QFont::Normal,
                     TextStyle::Colour::secondary);
    column->addWidget(caption);
    // A top-level window does not ask its wrapped labels how tall they are at its width: each is
    // told its height at the width it gets, so that no description is cut short.
    const int textWidth = 360 - 2 * 18;
    for (QLabel *label : popup->findChildren<QLabel *>())
        label->setMinimumHeight(label->heightForWidth(textWidth));
    popup->installEventFilter(this);
    return popup;
}
