#pragma once

#include <QHash>
#include <QString>

#include <optional>

/**
 * Text values that live as long as the program runs, shared by everything in the window
 * (held requests, remembered management state). Nothing is written to disk.
 */
class WindowSessionStore
{
public:
    /** Stores `value`; false when the store refuses (tests switch that on). */
    bool write(const QString& key, const QString& value);
    /** The value, or nothing when absent. `readable` is false when the store cannot be read. */
    std::optional<QString> read(const QString& key, bool* readable = nullptr) const;
    void remove(const QString& key);

    void setRefusing(bool refusing)
    {
        m_refusing = refusing;
    }
    void setUnreadable(bool unreadable)
    {
        m_unreadable = unreadable;
    }

private:
    QHash<QString, QString> m_values;
    bool m_refusing = false;
    bool m_unreadable = false;
};
