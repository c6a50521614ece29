#pragma once

// The one way the model's operations send a command: a failure of any kind ends up as its
// sentence on the error line.

#include "model/holletmodel.h"

template <class T>
QCoro::Task<std::optional<T>> HolletModel::sendCommand(QString method, QJsonObject params)
{
    const QPointer<HolletModel> self(this);
    CoreOutcome<T> outcome = co_await m_core->attempt<T>(std::move(method), std::move(params));
    if (!self)
        co_return std::nullopt;
    if (!outcome)
        setError(outcome.failure);
    co_return std::move(outcome.value);
}
