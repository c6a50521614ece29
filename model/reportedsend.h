#pragma once

#include "core/coreclient.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// Sends one core request for a model collaborator: a failure goes to the owner's `failed`
// signal and answers none, as does an owner that went away while the request ran.
template <class T, class Owner>
QCoro::Task<std::optional<T>> sendReportingFailure(Owner *owner, CoreClient *core, QString method,
                                                   QJsonObject params)
{
    const QPointer<Owner> self(owner);
    CoreOutcome<T> outcome = co_await core->attempt<T>(std::move(method), std::move(params));
    if (!self)
        co_return std::nullopt;
    if (!outcome)
        emit self->failed(outcome.failure);
    co_return std::move(outcome.value);
}
