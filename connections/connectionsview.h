#pragma once

#include "connections/connectionaccess.h"
#include "connections/connections.h"
#include "connections/editconnectionaccess.h"
#include "platform/appbundle.h"

#include <QDialog>
#include <QPointer>
#include <QProcessEnvironment>
#include <optional>

class HolletModel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class ConnectionAccessPicker;
class ConnectionPermissions;

// The agent connections: the endpoint's address and port, a new connection for the open
// workspace with its one-time token, and the existing connections.
class ConnectionsView : public QDialog
{
    Q_OBJECT
public:
    ConnectionsView(HolletModel *model, AppBundle bundle, QWidget *parent = nullptr);

    // A port text as an integer: an optional sign and ASCII digits only, within 64 bits.
    static std::optional<qint64> readPort(const QString &text);
    // The launcher configuration copied for an agent.
    static QString stdioConfiguration(const QString &command, const QString &token,
                                      const QProcessEnvironment &environment);
    void configurePort(std::optional<qint64> port);

    const ConnectionAccess &access() const { return m_access; }
    Connections *connections() const { return m_connections; }
    EditConnectionAccess *accessEditor() const { return m_editor; }

private:
    void rebuild();
    void rebuildRows();
    void updateStates();
    void holletChanged();
    void copyText(const QString &text);

    QPointer<HolletModel> m_model;
    AppBundle m_bundle;
    QString m_name = QStringLiteral("My agent");
    ConnectionAccess m_access;
    Connections *m_connections;
    std::optional<QString> m_holletID;
    QPointer<EditConnectionAccess> m_editor;

    QLabel *m_address;
    QLabel *m_httpError;
    QLineEdit *m_port;
    QPushButton *m_apply;
    QPushButton *m_retry;
    QWidget *m_newSection;
    QLabel *m_newHeading;
    QLineEdit *m_nameField;
    ConnectionAccessPicker *m_picker;
    ConnectionPermissions *m_permissions;
    QLabel *m_reviewCaption;
    QPushButton *m_create;
    QWidget *m_tokenSection;
    QLabel *m_token;
    QVBoxLayout *m_rows;
};
