#pragma once

#include "window/opensourcenotice.h"

#include <QWidget>

#include <optional>

class LicenseTextView;
class QLabel;
class QLineEdit;
class QListWidget;
class QSplitter;

// The licences window: the components that ship with the application in a searchable list, and
// the licence text of the selected one. Everything is read from the Licenses folder when the
// window comes on screen.
class OpenSourceLicensesView : public QWidget
{
    Q_OBJECT
public:
    static inline const QString windowTitleText = QStringLiteral("Open Source Licenses");
    static inline const QString introText =
        QStringLiteral("Third-party notices distributed with Ondrel Corvel. These licenses apply "
                       "to their respective components.");
    static inline const QString placeholderText =
        QStringLiteral("Select a component to read its license.");
    static inline const QString unavailableText =
        QStringLiteral("License notices are unavailable in this build. Please reinstall Ondrel "
                       "Corvel.");
    static inline const QString unreadableText =
        QStringLiteral("This license notice could not be read. Please reinstall Ondrel Corvel.");

    // The Licenses folder of the application's resources.
    static std::optional<QString> defaultDirectory();

    explicit OpenSourceLicensesView(std::optional<QString> directory = defaultDirectory(),
                                    QWidget *parent = nullptr);

    // Shows the one licences window, raising it when it is open already; a new opening makes
    // its content afresh.
    static OpenSourceLicensesView *present(std::optional<QString> directory = defaultDirectory());
    // The open licences window, if any.
    static OpenSourceLicensesView *current();

    const QList<OpenSourceNotice> &notices() const { return m_notices; }
    const std::optional<QString> &selectedID() const { return m_selectedID; }
    const QString &search() const { return m_search; }
    const QString &text() const { return m_text; }
    const std::optional<QString> &error() const { return m_error; }

    void setSelectedID(const std::optional<QString> &id);
    void setSearch(const QString &search);
    // The notices the list shows for the search text, in index order.
    QList<OpenSourceNotice> filtered() const;

    QListWidget *list() const { return m_list; }
    LicenseTextView *textView() const { return m_textView; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Sizes and places a new window inside the free area of the screen it opens on.
    void fitToScreen();
    void load();
    void showNotice();
    void fillList();
    void applyFilter();
    // Keeps the selection on a notice that the filter shows.
    void followFilter();
    void syncListSelection();

    std::optional<QString> m_directory;
    QList<OpenSourceNotice> m_notices;
    std::optional<QString> m_selectedID;
    QString m_search;
    QString m_text = placeholderText;
    std::optional<QString> m_error;

    QLabel *m_errorLabel = nullptr;
    QSplitter *m_split = nullptr;
    QLineEdit *m_searchField = nullptr;
    QListWidget *m_list = nullptr;
    LicenseTextView *m_textView = nullptr;
};
