#pragma once

#include <QStringView>

/**
 * Whether `text` is a record identifier: a UUID in lower-case hexadecimal, 8-4-4-4-12
 * (36 characters). Upper-case digits, braces and other lengths are not identifiers.
 */
bool isRecordId(QStringView text);
