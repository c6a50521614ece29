#pragma once

#include "model/previewpage.h"

#include <QDialog>
#include <QImage>
#include <QJsonObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <optional>

class HolletModel;
class QLabel;
class QProgressBar;
class QScrollArea;
class QSpinBox;
class QStackedWidget;

// One page of the selected source's original PDF as an image, with a stepper between pages.
class OriginalView : public QDialog
{
    Q_OBJECT
public:
    static constexpr int imageWidth = 680;
    static inline const QString unavailableText = QStringLiteral("Original unavailable.");

    OriginalView(HolletModel *model, QWidget *parent = nullptr);

    int page() const;
    void setPage(int page);
    const std::optional<QImage> &image() const { return m_preview->image(); }
    const std::optional<QString> &error() const { return m_preview->error(); }
    bool loading() const { return m_preview->loading(); }
    // What the sheet shows in place of the image: the error or "Original unavailable.".
    QString message() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    using Key = std::array<std::optional<QString>, 4>;
    Key key() const;
    // Starts a run when the workspace, selection, original's revision or page changed.
    void follow();
    void render();
    void scaleImage();

    QPointer<HolletModel> m_model;
    std::optional<Key> m_key;
    PreviewPageLoader *m_preview;

    QSpinBox *m_page;
    QStackedWidget *m_stack;
    QProgressBar *m_progress;
    QScrollArea *m_scroll;
    QLabel *m_picture;
    QLabel *m_message;
};
