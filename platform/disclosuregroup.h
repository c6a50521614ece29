#pragma once

#include <QToolButton>
#include <QWidget>

class QVBoxLayout;

// A titled group whose content is hidden until its arrow button is checked; collapsed at first.
class DisclosureGroup : public QWidget
{
    Q_OBJECT
public:
    explicit DisclosureGroup(const QString &title, QWidget *parent = nullptr);

    QToolButton *button() const { return m_button; }
    QWidget *content() const { return m_content; }
    QVBoxLayout *contentLayout() const { return m_layout; }
    bool expanded() const { return m_button->isChecked(); }
    void setExpanded(bool expanded) { m_button->setChecked(expanded); }

private:
    QToolButton *m_button;
    QWidget *m_content;
    QVBoxLayout *m_layout;
};
