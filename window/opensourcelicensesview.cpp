/*
 * Reads an index of licence notices from a folder when the window is shown, lists their titles and
 * displays the text of the selected one. m_selectedID and m_search hold the state, and the list
 * widget mirrors them: user input goes through setSelectedID and setSearch, which update the state
 * first and then the widgets. Changes the code makes to the widgets itself run with their signals
 * blocked, so they don't come back as user input. After a load or a new search the rows are
 * filtered first, and only then is the selection moved to a visible row.
 */
#include "window/opensourcelicensesview.h"

#include "platform/appbundle.h"
#include "platform/textstyle.h"
#include "window/licensetextview.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QWindow>
#include <QSignalBlocker>
#include <QSplitter>

namespace {

// The QPointer becomes null by itself when the window is destroyed, so a later present() builds a
// new one instead of using a dead pointer.
QPointer<OpenSourceLicensesView> &theWindow()
{
    static QPointer<OpenSourceLicensesView> window;
    return window;
}

// Each row carries its notice's id here, because the visible text is only the title and the
// selection is tracked by id.
constexpr int idRole = Qt::UserRole;

} // namespace

// Gives nullopt when there is no resources folder. The returned path is not checked for existence;
// load() finds that out when it opens the index.
std::optional<QString> OpenSourceLicensesView::defaultDirectory()
{
    const QString resources = AppBundle::fromExecutable().resourcesDir();
    if (resources.isEmpty())
        return std::nullopt;
    return resources + QStringLiteral("/Licenses");
}

OpenSourceLicensesView::OpenSourceLicensesView(std::optional<QString> directory, QWidget *parent)
    : QWidget(parent), m_directory(std::move(directory))
{
    setWindowTitle(windowTitleText);
    setMinimumSize(760, 500);
    resize(880, 600);

    auto *title = new QLabel(windowTitleText);
    title->setTextFormat(Qt::PlainText);
    TextStyle::apply(title, TextStyle::Font::title2, QFont::Bold);
    auto *intro = new QLabel(introText);
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    TextStyle::apply(intro, TextStyle::Font::body, QFont::Normal, TextStyle::Colour::secondary);

    m_errorLabel = new QLabel;
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    TextStyle::apply(m_errorLabel, TextStyle::Font::body, QFont::Normal,
                     TextStyle::Colour::secondary);
    m_errorLabel->hide();

    m_searchField = new QLineEdit;
    m_searchField->setPlaceholderText(QStringLiteral("Search components"));
    m_searchField->setAccessibleName(QStringLiteral("Search components"));
    m_searchField->setClearButtonEnabled(true);
    connect(m_searchField, &QLineEdit::textChanged, this, &OpenSourceLicensesView::setSearch);

    m_list = new QListWidget;
    m_list->setAccessibleName(QStringLiteral("Components"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // A long title is cut short with an ellipsis rather than scrolled to.
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setTextElideMode(Qt::ElideRight);
    // Fires for the user's own choices only, since fillList() and syncListSelection() block the
    // list's signals.
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem *> selected = m_list->selectedItems();
        setSelectedID(selected.isEmpty()
                          ? std::nullopt
                          : std::optional<QString>(selected.first()->data(idRole).toString()));
    });

    auto *left = new QWidget;
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(m_searchField);
    leftLayout->addWidget(m_list, 1);
    left->setMinimumWidth(220);
    left->setMaximumWidth(360);

    m_textView = new LicenseTextView;
    m_textView->setMinimumWidth(360);
    // m_text already holds the placeholder from its member initialiser, so the pane shows the
    // prompt until a notice is chosen.
    m_textView->setText(m_text);

    m_split = new QSplitter(Qt::Horizontal);
    m_split->setChildrenCollapsible(false);
    m_split->addWidget(left);
    m_split->addWidget(m_textView);
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    // The right pane gets what is left of the initial width: 880 less two margins of 20 less 260
    // for the list, which is 580.
    m_split->setSizes({260, 880 - 40 - 260});

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(title);
    layout->addWidget(intro);
    // The error label and the splitter share the same stretch because they take turns filling this
    // space: load() shows the label and hides the splitter when the index can't be read.
    layout->addWidget(m_errorLabel, 1);
    layout->addWidget(m_split, 1);

    // A window without buttons: Escape and the desktop's close keys close it.
    for (const QKeySequence &keys : QKeySequence::keyBindings(QKeySequence::Close) +
                                        QList<QKeySequence>{QKeySequence(Qt::Key_Escape)}) {
        auto *shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
}

// The directory matters only when a window is created; one that already exists keeps the directory
// it was built with.
OpenSourceLicensesView *OpenSourceLicensesView::present(std::optional<QString> directory)
{
    QPointer<OpenSourceLicensesView> &window = theWindow();
    if (!window) {
        window = new OpenSourceLicensesView(std::move(directory));
        window->setAttribute(Qt::WA_DeleteOnClose);
        // Made first, so that the fitting knows the frame around it.
        window->create();
        window->fitToScreen();
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void OpenSourceLicensesView::fitToScreen()
{
    // The screen of the window the user works in, where the window will show.
    QScreen *screen = nullptr;
    if (QWidget *active = QApplication::activeWindow())
        screen = active->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect free = screen->availableGeometry();
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    // A smaller screen gets a smaller window, its minimum included, rather than one whose edges
    // lie off screen where they cannot be reached.
    const QSize size = this->size().boundedTo(free.size().shrunkBy(frame));
    // The minimum has to drop before the resize, which would otherwise be held at the old minimum.
    // With 1024x600 free and a 30 pixel title bar as the only frame, 880x600 becomes 880x570 and
    // the 760x500 minimum stays.
    setMinimumSize(minimumSize().boundedTo(size));
    resize(size);
    const QSize outer = size.grownBy(frame);
    // move() places the outer frame, so the centring uses the size with the frame. In the same
    // example the outer size is 880x600, giving offsets of 72 and 0.
    move(free.x() + (free.width() - outer.width()) / 2,
         free.y() + (free.height() - outer.height()) / 2);
}

OpenSourceLicensesView *OpenSourceLicensesView::current()
{
    return theWindow();
}

void OpenSourceLicensesView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Read again whenever the window comes on screen, not when the desktop merely re-exposes it.
    if (!event->spontaneous())
        load();
}

// A missing directory, an index that won't open and a read error all leave decoded empty and lead
// to the error text. An index with no notices is not an error and gives an empty list.
void OpenSourceLicensesView::load()
{
    std::optional<QList<OpenSourceNotice>> decoded;
    if (m_directory) {
        QFile index(*m_directory + QStringLiteral("/index.json"));
        if (index.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = index.readAll();
            if (index.error() == QFileDevice::NoError)
                decoded = OpenSourceNotice::decodeIndex(bytes);
        }
    }
    if (!decoded) {
        // Stays until the window's content is made again.
        m_error = unavailableText;
        m_errorLabel->setText(unavailableText);
        m_errorLabel->show();
        m_split->hide();
        return;
    }
    m_notices = *decoded;
    fillList();
    const std::optional<QString> first =
        m_notices.isEmpty() ? std::nullopt : std::optional<QString>(m_notices.first().id);
    // setSelectedID() returns early for an unchanged id, so the text has to be read again directly
    // here.
    if (first && first == m_selectedID)
        showNotice(); // the files may have changed since the last reading
    else
        setSelectedID(first);
    // A search kept from an earlier showing may hide the first notice, so the selection is checked
    // against the filter last.
    followFilter();
}

void OpenSourceLicensesView::fillList()
{
    // Clearing a list with a selected row would otherwise report an empty selection and wipe
    // m_selectedID, which syncListSelection() needs below.
    const QSignalBlocker blocker(m_list);
    m_list->clear();
    for (const OpenSourceNotice &notice : std::as_const(m_notices)) {
        auto *item = new QListWidgetItem(notice.title, m_list);
        item->setData(idRole, notice.id);
    }
    // New rows start out visible, so the current search has to be applied to them again.
    applyFilter();
    syncListSelection();
}

void OpenSourceLicensesView::setSelectedID(const std::optional<QString> &id)
{
    if (id == m_selectedID)
        return;
    // Stored before the two calls below, as both read m_selectedID.
    m_selectedID = id;
    syncListSelection();
    showNotice();
}

void OpenSourceLicensesView::showNotice()
{
    if (!m_directory || !m_selectedID)
        return;
    const auto notice =
        std::find_if(m_notices.cbegin(), m_notices.cend(),
                     [&](const OpenSourceNotice &n) { return n.id == *m_selectedID; });
    if (notice == m_notices.cend())
        return;
    // A notice whose text can't be read shows a message in the text pane only; the list stays
    // usable.
    m_text = notice->text(*m_directory).value_or(unreadableText);
    m_textView->setText(m_text);
}

// Serves both typing and calls from code. When typed, the field already holds the text and is left
// alone, which keeps the cursor in place; otherwise it is filled in silently.
void OpenSourceLicensesView::setSearch(const QString &search)
{
    if (search == m_search)
        return;
    m_search = search;
    if (m_searchField->text() != search) {
        const QSignalBlocker blocker(m_searchField);
        m_searchField->setText(search);
    }
    applyFilter();
    followFilter();
}

// Uses the same matching rule as applyFilter(), on the notices instead of the rows, so the two
// must change together.
QList<OpenSourceNotice> OpenSourceLicensesView::filtered() const
{
    if (m_search.isEmpty())
        return m_notices;
    const QLocale locale;
    const QString needle = locale.toLower(m_search);
    QList<OpenSourceNotice> out;
    for (const OpenSourceNotice &notice : m_notices) {
        if (locale.toLower(notice.title).contains(needle))
            out.append(notice);
    }
    return out;
}

// Rows are hidden rather than removed, which keeps index order and lets a shorter search bring
// them back. Both sides are lowercased in the same locale, so in English "LIB" finds "libfoo".
void OpenSourceLicensesView::applyFilter()
{
    const QLocale locale;
    const QString needle = locale.toLower(m_search);
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem *item = m_list->item(row);
        item->setHidden(!m_search.isEmpty() && !locale.toLower(item->text()).contains(needle));
    }
}

// Relies on the hidden flags, so applyFilter() must run first. With Alpha, Beta and Gamma listed
// and Alpha selected, searching "et" selects Beta, "al" keeps Alpha and "zz" selects nothing.
void OpenSourceLicensesView::followFilter()
{
    if (m_notices.isEmpty())
        return;
    QListWidgetItem *firstShown = nullptr;
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem *item = m_list->item(row);
        if (item->isHidden())
            continue;
        if (m_selectedID && item->data(idRole).toString() == *m_selectedID)
            return;
        if (!firstShown)
            firstShown = item;
    }
    // The text on the right always belongs to a notice the list shows: the first one that
    // matches, or none, with the prompt, when nothing matches.
    if (firstShown) {
        setSelectedID(firstShown->data(idRole).toString());
        return;
    }
    // Set directly because setSelectedID() with no id would leave the old licence text standing:
    // showNotice() returns at once when nothing is selected.
    m_selectedID = std::nullopt;
    syncListSelection();
    m_text = placeholderText;
    m_textView->setText(m_text);
}

// Makes the list's highlight match m_selectedID. Without the blocker, clearSelection() would
// report an empty selection and reset the id being shown.
void OpenSourceLicensesView::syncListSelection()
{
    const QSignalBlocker blocker(m_list);
    QListWidgetItem *target = nullptr;
    if (m_selectedID) {
        for (int row = 0; row < m_list->count() && !target; ++row) {
            if (m_list->item(row)->data(idRole).toString() == *m_selectedID)
                target = m_list->item(row);
        }
    }
    m_list->clearSelection();
    if (target) {
        target->setSelected(true);
        // NoUpdate moves the keyboard position to the row without touching the selection just
        // made.
        m_list->setCurrentItem(target, QItemSelectionModel::NoUpdate);
    }
}
