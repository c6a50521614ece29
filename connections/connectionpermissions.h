#pragma once

#include "connections/connectionaccess.h"

#include <QHash>
#include <QObject>

class QBoxLayout;
class QCheckBox;
class QGroupBox;
class QWidget;

// The four permission groups of a connection, placed in the host's layout. They write the host's
// ConnectionAccess in place and emit edited(); they send nothing.
class ConnectionPermissions : public QObject
{
    Q_OBJECT
public:
    ConnectionPermissions(ConnectionAccess *access, QBoxLayout *layout, QWidget *parent);

    // Rights with one right set or cleared; clearing a right also clears the rights that need it.
    static QSet<QString> withRight(QSet<QString> rights, const QString &right, bool on);

    // Shows the host's values again (after the host changed them).
    void reload();

Q_SIGNALS:
    void edited();

private:
    QCheckBox *toggle(QWidget *group, const QString &label, int indent = 0);

    ConnectionAccess *m_access;
    QHash<QString, QCheckBox *> m_boxes; // by label
    QWidget *m_inboxChildren = nullptr;
};
