#pragma once

#include "connections/connectionaccess.h"
#include "connections/connections.h"

#include <QDialog>
#include <QPointer>

class HolletModel;
class QLabel;
class QPushButton;
class ConnectionAccessPicker;
class ConnectionPermissions;

// What one connection may reach and do in one workspace. Seeded once from the grant; nothing
// reaches the core until "Save access" sends it all in one "grant.update".
class EditConnectionAccess : public QDialog
{
    Q_OBJECT
public:
    EditConnectionAccess(HolletModel *model, GrantInfo grant, QString holletID,
                         QWidget *parent = nullptr);

    // The state the sheet starts from.
    static ConnectionAccess seed(const GrantInfo &grant, const QString &holletID);
    const ConnectionAccess &access() const { return m_access; }
    Connections *connections() const { return m_connections; }

private:
    void updateStates();
    void save();

    QPointer<HolletModel> m_model;
    GrantInfo m_grant;
    QString m_holletID;
    ConnectionAccess m_access;
    Connections *m_connections;
    ConnectionAccessPicker *m_picker = nullptr;
    ConnectionPermissions *m_permissions = nullptr;
    QLabel *m_reviewNote = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_save = nullptr;
};
