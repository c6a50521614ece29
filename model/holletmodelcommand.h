#pragma once

// The one way the model's outline, notes and source actions send a command: a failure of any
// kind ends up as its sentence on the error line.

#include "holletmodel.h"

template <class T>
QCoro::Task<std::optional<T>> HolletModel::sendCommand(QString method, QJsonObject params)
{
    const QPointer<HolletModel> self(this);
    QString failure;
    try {
        T reply = co_await m_core->call<T>(std::move(method), std::move(params));
        co_return std::optional<T>(std::move(reply));
    } catch (const HolletError &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (self)
        setError(failure);
    co_return std::nullopt;
}
