#pragma once

#include <QString>

#include "service/OperationGate.h"

/** The message for a service error code, through the text lookup; unknown codes get the general one. */
QString errorMessage(const QString& code);

/** The words of a line the operation gate asks to show; empty for none. */
QString gateLineText(const GateLine& line);
