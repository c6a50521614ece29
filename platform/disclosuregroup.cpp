/*
 * Stacks an arrow button over an indented content widget. The button's checked state is the only
 * record of being expanded: a click and setExpanded() both change it, and its toggled signal
 * updates the arrow and the content.
 */
#include "platform/disclosuregroup.h"

#include <QVBoxLayout>

DisclosureGroup::DisclosureGroup(const QString &title, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_button = new QToolButton;
    m_button->setText(title);
    m_button->setAccessibleName(title);
    m_button->setCheckable(true);
    m_button->setAutoRaise(true);
    m_button->setArrowType(Qt::RightArrow);
    m_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    column->addWidget(m_button, 0, Qt::AlignLeft);
    m_content = new QWidget;
    m_layout = new QVBoxLayout(m_content);
    m_layout->setContentsMargins(18, 0, 0, 0);
    m_layout->setSpacing(4);
    // toggled fires only on a change, so the collapsed look is set by hand here to match the
    // unchecked button.
    m_content->setVisible(false);
    column->addWidget(m_content);
    connect(m_button, &QToolButton::toggled, this, [this](bool on) {
        m_button->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        m_content->setVisible(on);
    });
}
