#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include "core/records/Building.h"
#include "core/records/Item.h"
#include "core/records/ItemCategory.h"
#include "core/records/Membership.h"
#include "core/records/Placement.h"
#include "core/records/Profile.h"
#include "core/records/Space.h"

/**
 * The archive of one building as one load delivered it. Immutable once built and shared
 * read-only; the next load replaces it whole. Lists:
 * - buildings: every building the user may see, ascending id;
 * - profile: the user's own profile;
 * - memberships: the user's memberships, ascending (building id, profile id);
 * - spaces: the building's locations, by path in zh-CN order;
 * - items: the building's items not in the recycle bin, ascending id;
 * - categories: the building's active categories, by name in zh-CN order;
 * - placements: the building's open placements, ascending id.
 */
class ArchiveSnapshot final
{
public:
    /** Rows as read, in read order. */
    struct Rows
    {
        QList<QJsonObject> buildings;
        QJsonObject profile;
        QList<QJsonObject> memberships;
        QList<QJsonObject> spaces;
        QList<QJsonObject> items;
        QList<QJsonObject> categories;
        QList<QJsonObject> placements;
    };

    enum class CategoryState
    {
        /** No category id. */
        Unclassified,
        /** The id names a category of this snapshot. */
        Known,
        /** The id names no active category of this snapshot. */
        Unavailable
    };

    /**
     * Builds the snapshot of `buildingId`: drops trashed items, inactive categories and closed
     * placements, sorts spaces by path and categories by name (zh-CN, digit runs by value; equal
     * texts keep their read order) and indexes everything by id. Costly for large archives: run
     * it off the interface thread.
     */
    static std::shared_ptr<const ArchiveSnapshot> assemble(const QString& buildingId, Rows rows);
    /**
     * The snapshot kept as `value` of a cache record, assembled again; nothing unless `profile`
     * is an object and every list is a list of objects.
     */
    static std::shared_ptr<const ArchiveSnapshot> fromJson(const QString& buildingId, const QJsonObject& value);

    /** The lists as one object (rows whole, unread columns included). */
    QJsonObject toJson() const;

    QString buildingId() const
    {
        return m_buildingId;
    }
    const QList<Building>& buildings() const
    {
        return m_buildings;
    }
    const Profile& profile() const
    {
        return m_profile;
    }
    const QList<Membership>& memberships() const
    {
        return m_memberships;
    }
    const QList<Space>& spaces() const
    {
        return m_spaces;
    }
    const QList<Item>& items() const
    {
        return m_items;
    }
    const QList<ItemCategory>& categories() const
    {
        return m_categories;
    }
    const QList<Placement>& placements() const
    {
        return m_placements;
    }

    bool hasBuilding(const QString& id) const;
    /** Lookups by id; null when the snapshot holds no such record. */
    const Item* item(const QString& id) const;
    const Space* space(const QString& id) const;
    const ItemCategory* category(const QString& id) const;
    const Placement* placement(const QString& id) const;

    CategoryState categoryState(const Item& item) const;
    /**
     * The role of the own profile (not of any other profile the service might return) in this
     * snapshot's building; nothing without such a membership.
     */
    std::optional<Membership::Role> ownRole() const;
    bool isAdmin() const;

    /** SHA-256 over the building id and the canonical JSON text: equal digests, equal content. */
    QByteArray digest() const
    {
        return m_digest;
    }
    /** UTF-8 bytes of toJson() as compact text. */
    qsizetype jsonSize() const
    {
        return m_jsonSize;
    }

private:
    ArchiveSnapshot() = default;

    QString m_buildingId;
    QList<Building> m_buildings;
    Profile m_profile;
    QList<Membership> m_memberships;
    QList<Space> m_spaces;
    QList<Item> m_items;
    QList<ItemCategory> m_categories;
    QList<Placement> m_placements;
    QHash<QString, qsizetype> m_itemIndex;
    QHash<QString, qsizetype> m_spaceIndex;
    QHash<QString, qsizetype> m_categoryIndex;
    QHash<QString, qsizetype> m_placementIndex;
    QByteArray m_digest;
    qsizetype m_jsonSize = 0;
};

using ArchiveSnapshotPtr = std::shared_ptr<const ArchiveSnapshot>;
