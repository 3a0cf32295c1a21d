#pragma once

#include "host/ISealer.h"

/** Windows data protection for the current user, with prompts forbidden. */
class DpapiSealer : public ISealer
{
public:
    std::optional<QByteArray> seal(const QByteArray& plain) override;
    std::optional<QByteArray> unseal(const QByteArray& sealed) override;
    qsizetype maxOverhead() const override;
};
