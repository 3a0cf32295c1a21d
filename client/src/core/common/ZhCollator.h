#pragma once

#include <QCollator>
#include <QString>
#include <QStringView>

/**
 * Orders texts the way a zh-CN reader expects: Han characters by their pinyin reading, runs
 * of digits by their numeric value ("2" before "10"), letter case ignored. One instance is
 * not safe to use from two threads at once; each thread makes its own.
 */
class ZhCollator final
{
public:
    ZhCollator();

    /** Negative, zero or positive as `a` sorts before, with or after `b`. */
    int compare(QStringView a, QStringView b) const;
    /** A key that compares like compare() does; cheaper when one text is compared many times. */
    QCollatorSortKey sortKey(const QString& text) const;
    bool operator()(const QString& a, const QString& b) const
    {
        return compare(a, b) < 0;
    }

private:
    QCollator m_collator;
};
