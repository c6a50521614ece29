#pragma once

// The screenshot programs' one way to take a picture of the whole screen: once the window is on
// the screen and what it was asked to show has arrived, been laid out and been painted.

#include "modeltestsupport.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

// Waits until window is exposed (and active, when it was asked to be) and, given a model, until its core has answered what was asked
// before now and the answers are applied; lets the window's animations (a line edit's clear
// button fades in) end; then runs the posted layout and paint events and saves the screen. The X
// server handles requests in order, so the grab comes after the paint.
inline void takePicture(const QString &file, QWidget *window, HolletModel *model = nullptr)
{
    // A blinking caret would be in the picture or not by chance.
    QApplication::setCursorFlashTime(0);
    if (window) {
        QTest::qWaitForWindowExposed(window);
        // The picture shows the window as it looks once the activation asked for has arrived.
        if (!window->windowFlags().testFlag(Qt::Popup))
            QTest::qWaitForWindowActive(window, 2000);
    }
    if (model)
        settle(*model);
    drainEvents();
    if (window) {
        QTest::qWaitFor([window] {
            for (const QAbstractAnimation *a : window->findChildren<QAbstractAnimation *>()) {
                if (a->state() == QAbstractAnimation::Running)
                    return false;
            }
            // A line edit's clear button fades through its "opacity".
            for (const QWidget *w : window->findChildren<QWidget *>()) {
                const QVariant opacity = w->property("opacity");
                if (opacity.isValid() && opacity.toReal() > 0 && opacity.toReal() < 1)
                    return false;
            }
            return true;
        });
        drainEvents();
    }
    QGuiApplication::primaryScreen()->grabWindow(0).save(file);
}
