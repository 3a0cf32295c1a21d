/*
 * Builds one zh-CN QCollator per instance and forwards both comparisons and sort keys to it, so
 * both paths order texts with the same settings.
 */
#include "core/common/ZhCollator.h"

#include <QLocale>

ZhCollator::ZhCollator()
    : m_collator(QLocale(QLocale::Chinese, QLocale::China))
{
    m_collator.setNumericMode(true);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    m_collator.setIgnorePunctuation(false);
}

int ZhCollator::compare(QStringView a, QStringView b) const
{
    return m_collator.compare(a, b);
}

QCollatorSortKey ZhCollator::sortKey(const QString& text) const
{
    return m_collator.sortKey(text);
}
