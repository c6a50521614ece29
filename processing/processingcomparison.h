#pragma once

#include "model/previewpage.h"
#include "processing/processingrecords.h"

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class BusyIndicator;
class HolletModel;
class ProcessedTextPane;
class QBoxLayout;
class QLabel;
class QScrollArea;
class QSlider;
class QSpinBox;
class QSplitter;
class QStackedWidget;
class QVBoxLayout;

// One page of a source document twice: the original page as the core renders it, and the text of
// a processing result for the same page; in a wide area, also the last loaded result of another
// processor made from the same source revision. The page and the zoom are shared by all panes.
class ProcessingComparison : public QWidget
{
    Q_OBJECT
public:
    enum class Arrangement { vertical, horizontal, three };

    static inline const QString unavailableSentence = QStringLiteral("Original unavailable");
    static inline const QString placeholderSentence =
        QStringLiteral("Choose a processor to preview its document text.");
    static constexpr int maximumPages = 300;

    ProcessingComparison(HolletModel *model, QString nodeID, QList<ProcessingResult> results,
                         QString selectedID, QWidget *parent = nullptr);
    ~ProcessingComparison() override;

    // The page and the zoom stay; a new selection lowers the page to the result's last one.
    void setResults(QList<ProcessingResult> results);
    void setSelectedID(QString selectedID);

    const QString &nodeID() const { return m_nodeID; }
    const QList<ProcessingResult> &results() const { return m_results; }
    const QString &selectedID() const { return m_selectedID; }

    // The result with selectedID, else the last one; none without results.
    std::optional<ProcessingResult> selected() const;
    // The selected result's source revision, else the node's own; empty when neither exists.
    QString revision() const;
    // The selected result alone, or with its partner, ordered by processor.
    QList<ProcessingResult> comparable() const;
    // The highest page the page control allows.
    int upperPage() const;

    int page() const;
    void setPage(int page);
    double zoom() const { return m_zoom; }
    void setZoom(double zoom);

    bool loading() const { return m_preview->loading(); }
    const std::optional<QString> &error() const { return m_preview->error(); }
    const std::optional<QImage> &image() const { return m_preview->image(); }

    static Arrangement arrangementFor(int width, bool pair);
    // The original pane's share of the width.
    static double originalShare(Arrangement arrangement);
    // The displayed image width for an image area a wide.
    static int imageWidth(int area, double zoom);

    Arrangement arrangement() const { return m_arrangement; }
    QSplitter *splitter() const { return m_splitter; }
    QList<ProcessedTextPane *> outputPanes() const;
    QSpinBox *pageControl() const { return m_pageControl; }
    QSlider *zoomSlider() const { return m_zoomSlider; }
    QLabel *zoomCaption() const { return m_zoomCaption; }
    // What the original pane shows in place of an image.
    QString originalMessage() const;
    // The original pane's busy indicator, shown while loading.
    BusyIndicator *busyIndicator() const { return m_busy; }
    QLabel *pictureLabel() const { return m_picture; }
    QLabel *placeholder() const { return m_placeholder; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:

    void selectionChanged();
    void updatePageControl();
    void refresh();
    void rebuild(bool force = false);
    void fitTopBar();
    void loadPage();
    void render();
    void scaleImage();

    QPointer<HolletModel> m_model;
    QString m_nodeID;
    QList<ProcessingResult> m_results;
    QString m_selectedID;
    double m_zoom = 1.0;
    PreviewPageLoader *m_preview;

    bool m_shown = false;
    std::optional<QString> m_loadKey;
    Arrangement m_arrangement = Arrangement::horizontal;
    QStringList m_paneKey;
    bool m_built = false;

    QBoxLayout *m_topBar;
    QWidget *m_pageBox;
    QWidget *m_zoomBox;
    QSpinBox *m_pageControl;
    QSlider *m_zoomSlider;
    QLabel *m_zoomCaption;
    QVBoxLayout *m_area;
    QSplitter *m_splitter = nullptr;
    QWidget *m_original;
    QStackedWidget *m_originalStack;
    BusyIndicator *m_busy;
    QScrollArea *m_scroll;
    QLabel *m_picture;
    QLabel *m_message;
    QLabel *m_placeholder = nullptr;
    QList<QPointer<ProcessedTextPane>> m_panes;
};
