/*
 * Builds four groups of check boxes over one ConnectionAccess and keeps them in step with it. A
 * click writes its field or right, reload() then shows every value again, and edited() tells the
 * host last, so the host finds both data and boxes up to date. Boxes are found by their label
 * text, which ties the strings in the constructor to those in reload(). Settings that depend on
 * another one are hidden or disabled when it is off, while the plain fields behind them keep their
 * values.
 */
#include "connections/connectionpermissions.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGroupBox>

#include <span>

namespace {

struct RightToggle
{
    const char *right;
    const char *label;
};

// In both tables the first entry is the read right that the later ones depend on. The constructor
// picks entries by position, so the order matters.
const RightToggle commentRights[] = {{"comments.read", "Read document comments"},
                                     {"comments.write", "Add and resolve comments"}};
const RightToggle inboxRights[] = {
    {"inbox.read", "Access Inbox"},
    {"inbox.content", "Content changes"},
    {"inbox.document_text", "Document text"},
    {"inbox.source_check", "Source checks"},
    {"inbox.decide", "Accept or reject proposals in selected categories"}};

// Gives the box a layout at once because toggle() adds to group->layout() without a check. Adding
// the box to the host layout puts the groups on the page in the order they are made.
QGroupBox *group(QBoxLayout *host, const QString &title)
{
    auto *box = new QGroupBox(title);
    box->setAccessibleName(title);
    auto *layout = new QVBoxLayout(box);
    layout->setSpacing(8);
    layout->setContentsMargins(6, 6, 6, 6);
    host->addWidget(box);
    return box;
}

} // namespace

// Works on its own copy and returns it. Setting a right adds just that one and not the read right
// it depends on; the boxes see to that by showing the dependent rights only while the read right
// is held.
QSet<QString> ConnectionPermissions::withRight(QSet<QString> rights, const QString &right, bool on)
{
    if (on) {
        rights.insert(right);
        return rights;
    }
    rights.remove(right);
    if (right == QLatin1String("comments.read"))
        rights.remove(QStringLiteral("comments.write"));
    if (right == QLatin1String("inbox.read")) {
        // Goes by prefix, so an inbox right without a check box is cleared too. From inbox.read,
        // inbox.content and comments.read, clearing inbox.read leaves comments.read. erase()
        // returns the next iterator, so only the other branch steps forward.
        for (auto it = rights.begin(); it != rights.end();) {
            if (it->startsWith(QLatin1String("inbox.")))
                it = rights.erase(it);
            else
                ++it;
        }
    }
    return rights;
}

QCheckBox *ConnectionPermissions::toggle(QWidget *group, const QString &label, int indent)
{
    auto *box = new QCheckBox(label);
    box->setAccessibleName(label);
    if (indent > 0) {
        // A layout can't indent one of its items, so the box gets a row widget whose left margin
        // does it. reload() recognises that row by its single item.
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(indent, 0, 0, 0);
        layout->addWidget(box);
        group->layout()->addWidget(row);
    } else {
        group->layout()->addWidget(box);
    }
    // Labels must be unique across the groups, as a second box with the same label would replace
    // the first one here.
    m_boxes.insert(label, box);
    return box;
}

ConnectionPermissions::ConnectionPermissions(ConnectionAccess *access, QBoxLayout *layout,
                                             QWidget *parent)
    : QObject(parent), m_access(access)
{
    // Ties a box to one bool through a pointer to member. It listens to clicked, which
    // setChecked() in reload() doesn't emit, so showing values never writes them back.
    const auto boolean = [this](QCheckBox *box, bool ConnectionAccess::*field) {
        connect(box, &QCheckBox::clicked, this, [this, field](bool on) {
            m_access->*field = on;
            reload();
            Q_EMIT edited();
        });
    };
    const auto right = [this](QCheckBox *box, const QString &name) {
        connect(box, &QCheckBox::clicked, this, [this, name](bool on) {
            m_access->rights = withRight(m_access->rights, name, on);
            reload();
            Q_EMIT edited();
        });
    };

    QGroupBox *authored = group(layout, QStringLiteral("Authored pages and sources"));
    boolean(toggle(authored, QStringLiteral("Allow edits to authored pages")),
            &ConnectionAccess::write);
    boolean(toggle(authored, QStringLiteral("Review content changes")),
            &ConnectionAccess::reviewContent);
    boolean(toggle(authored, QStringLiteral("Review source checks")),
            &ConnectionAccess::reviewSources);

    QGroupBox *originals = group(layout, QStringLiteral("Originals and document processing"));
    boolean(toggle(originals, QStringLiteral("Allow original document access")),
            &ConnectionAccess::original);
    // Kept in a variable because it needs a tooltip: this box is disabled, not hidden, without
    // original access, and the tooltip tells why.
    QCheckBox *process = toggle(originals, QStringLiteral("Allow document processing"));
    process->setToolTip(
        QStringLiteral("Document processing also requires access to the original PDF."));
    boolean(process, &ConnectionAccess::process);
    boolean(toggle(originals, QStringLiteral("Review document text")),
            &ConnectionAccess::reviewProcessing);

    QGroupBox *comments = group(layout, QStringLiteral("Comments"));
    right(toggle(comments, QString::fromUtf8(commentRights[0].label)),
          QString::fromUtf8(commentRights[0].right));
    right(toggle(comments, QString::fromUtf8(commentRights[1].label), 16),
          QString::fromUtf8(commentRights[1].right));

    QGroupBox *inbox = group(layout, QStringLiteral("Inbox review"));
    right(toggle(inbox, QString::fromUtf8(inboxRights[0].label)),
          QString::fromUtf8(inboxRights[0].right));
    // The dependent inbox rights share one container, so a single setVisible() in reload() shows
    // or hides them together.
    m_inboxChildren = new QWidget;
    auto *children = new QVBoxLayout(m_inboxChildren);
    children->setContentsMargins(16, 0, 0, 0);
    inbox->layout()->addWidget(m_inboxChildren);
    // Skips the first entry, inbox.read, which already has its box above the container.
    for (const RightToggle &r : std::span(inboxRights).subspan(1))
        right(toggle(m_inboxChildren, QString::fromUtf8(r.label)), QString::fromUtf8(r.right));
    reload();
}

// Sets every box, since one click can change several: clearing inbox.read also unticks its
// children.
void ConnectionPermissions::reload()
{
    const ConnectionAccess &a = *m_access;
    // The label must be one given to toggle(); any other finds no box, and the pointer would be
    // null.
    const auto set = [this](const char *label, bool checked, bool visible = true) {
        QCheckBox *box = m_boxes.value(QString::fromUtf8(label));
        box->setChecked(checked);
        // An indented toggle sits in a row of its own.
        QWidget *shown = box->parentWidget() && box->parentWidget()->layout()->count() == 1 &&
                                 box->parentWidget() != m_inboxChildren
                             ? box->parentWidget()
                             : box;
        if (qobject_cast<QGroupBox *>(shown))
            shown = box;
        shown->setVisible(visible);
    };
    set("Allow edits to authored pages", a.write);
    set("Review content changes", a.reviewContent, a.write);
    set("Review source checks", a.reviewSources, a.write);
    set("Allow original document access", a.original);
    set("Allow document processing", a.process);
    // The tick stays as stored, so turning original access on again brings the earlier choice
    // back. The review toggle below needs both values.
    m_boxes.value(QStringLiteral("Allow document processing"))->setEnabled(a.original);
    set("Review document text", a.reviewProcessing, a.process && a.original);
    const auto has = [&](const char *right) { return a.rights.contains(QString::fromUtf8(right)); };
    set("Read document comments", has("comments.read"));
    set("Add and resolve comments", has("comments.write"), has("comments.read"));
    set("Access Inbox", has("inbox.read"));
    m_inboxChildren->setVisible(has("inbox.read"));
    for (const RightToggle &r : std::span(inboxRights).subspan(1))
        set(r.label, has(r.right));
}
