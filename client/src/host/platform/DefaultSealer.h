#pragma once

#include <QString>

#include <memory>

#include "host/ISealer.h"

/** The sealer of this platform; `dataFolder` is the "KorvaneData" folder. */
std::unique_ptr<ISealer> makeDefaultSealer(const QString& dataFolder);
