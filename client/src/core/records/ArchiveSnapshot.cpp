/*
 * Builds an immutable per-building archive snapshot from raw rows. It wraps each row in its record
 * type, drops trashed items, inactive categories and closed placements, sorts spaces and
 * categories in zh-CN order, and indexes four lists by id for pointer lookups. It also hashes a
 * canonical compact JSON text of all lists, streamed row by row, to give a digest and size for
 * comparing loads. fromJson checks a cached object and passes it back through assemble, so cached
 * and fresh snapshots share the same filtering and sorting. toJson writes the kept rows back out.
 */
#include "core/records/ArchiveSnapshot.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

#include "core/common/ZhCollator.h"

namespace {

// Wraps each row in Record and keeps it when no predicate is given or the predicate accepts it;
// kept rows stay in read order.
template <typename Record>
QList<Record> recordsOf(const QList<QJsonObject>& rows, bool (*keep)(const Record&) = nullptr)
{
    QList<Record> out;
    out.reserve(rows.size());
    for (const QJsonObject& row : rows) {
        Record record(row);
        if (!keep || keep(record)) {
            out.append(std::move(record));
        }
    }
    return out;
}

// Maps id to list position; with duplicate ids the later insert replaces the earlier one, so a
// lookup returns the last record with that id.
template <typename Record> QHash<QString, qsizetype> indexOf(const QList<Record>& records)
{
    QHash<QString, qsizetype> index;
    index.reserve(records.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        index.insert(records.at(i).id(), i);
    }
    return index;
}

// Rows are written whole, unread columns included.
template <typename Record> QJsonArray arrayOf(const QList<Record>& records)
{
    QJsonArray array;
    for (const Record& record : records) {
        array.append(record.row());
    }
    return array;
}

// One collation key per record: comparing texts through the collator would redo the same
// work at every step of the sort.
template <typename Record> void sortByText(QList<Record>& records, QString (Record::*textOf)() const)
{
    // A local collator gives each call, even on another thread, its own instance, as ZhCollator
    // requires.
    const ZhCollator collator;
    std::vector<std::pair<QCollatorSortKey, qsizetype>> keys;
    keys.reserve(records.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        keys.emplace_back(collator.sortKey((records.at(i).*textOf)()), i);
    }
    // stable_sort keeps read order for texts that compare equal; for example, two spaces with the
    // same path stay in the order they arrived.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return a.first.compare(b.first) < 0;
    });
    QList<Record> sorted;
    sorted.reserve(records.size());
    for (const auto& key : keys) {
        // key.second indexes the unsorted list, which stays intact until it is replaced below.
        sorted.append(records.at(key.second));
    }
    records = std::move(sorted);
}

// Array order matches the lists[] indices that fromJson places into Rows; the profile is read
// separately because it is a single object.
const char* const ListKeys[] = { "buildings", "memberships", "spaces", "items", "categories", "placements" };

} // namespace

std::shared_ptr<const ArchiveSnapshot> ArchiveSnapshot::assemble(const QString& buildingId, Rows rows)
{
    // Built with new because the constructor is private and std::make_shared could not reach it.
    std::shared_ptr<ArchiveSnapshot> s(new ArchiveSnapshot);
    s->m_buildingId = buildingId;
    // Filtering happens while wrapping, before sorting and indexing, so dropped rows never get an
    // index entry or enter the digest.
    s->m_buildings = recordsOf<Building>(rows.buildings);
    s->m_profile = Profile(rows.profile);
    s->m_memberships = recordsOf<Membership>(rows.memberships);
    s->m_spaces = recordsOf<Space>(rows.spaces);
    s->m_items = recordsOf<Item>(rows.items, [](const Item& item) {
        return !item.deletedAt().has_value();
    });
    s->m_categories = recordsOf<ItemCategory>(rows.categories, [](const ItemCategory& c) {
        return c.isActive();
    });
    s->m_placements = recordsOf<Placement>(rows.placements, [](const Placement& p) {
        return !p.closedAt().has_value();
    });
    // Clears the raw row lists, which are not read after this point.
    rows = Rows();

    sortByText(s->m_spaces, &Space::path);
    sortByText(s->m_categories, &ItemCategory::name);

    // The indexes store positions, so they must be built after sorting; sorting later would leave
    // every position stale.
    s->m_itemIndex = indexOf(s->m_items);
    s->m_spaceIndex = indexOf(s->m_spaces);
    s->m_categoryIndex = indexOf(s->m_categories);
    s->m_placementIndex = indexOf(s->m_placements);

    // The canonical text is the compact JSON of toJson(), whose keys QJsonObject sorts. It is
    // fed to the hash row by row, in exactly that form, so the whole text never exists at once
    // (for a large archive it would be a hundred megabytes on top of the rows).
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The building id and a newline come first, so equal lists under different buildings still
    // give different digests.
    hash.addData(buildingId.toUtf8());
    hash.addData(QByteArrayView("\n"));
    qsizetype size = 0;
    // Only bytes passed through feed are counted, so the building-id prefix is hashed but is not
    // part of jsonSize.
    const auto feed = [&hash, &size](QByteArrayView bytes) {
        hash.addData(bytes);
        size += bytes.size();
    };
    const auto feedRows = [&feed](const auto& records) {
        feed("[");
        bool first = true;
        for (const auto& record : records) {
            if (!first) {
                feed(",");
            }
            first = false;
            // Each row is serialised alone in compact form, with keys sorted by QJsonObject, which
            // is what it looks like inside the full compact document.
            feed(QJsonDocument(record.row()).toJson(QJsonDocument::Compact));
        }
        feed("]");
    };
    // Keys are fed in alphabetical order (buildings, categories, items, memberships, placements,
    // profile, spaces), the order QJsonObject gives toJson() output, so the hashed text equals
    // that document.
    feed("{\"buildings\":");
    feedRows(s->m_buildings);
    feed(",\"categories\":");
    feedRows(s->m_categories);
    feed(",\"items\":");
    feedRows(s->m_items);
    feed(",\"memberships\":");
    feedRows(s->m_memberships);
    feed(",\"placements\":");
    feedRows(s->m_placements);
    feed(",\"profile\":");
    // The profile is a single object, so it is not wrapped in brackets.
    feed(QJsonDocument(s->m_profile.row()).toJson(QJsonDocument::Compact));
    feed(",\"spaces\":");
    feedRows(s->m_spaces);
    feed("}");
    s->m_jsonSize = size;
    s->m_digest = hash.result();
    return s;
}

std::shared_ptr<const ArchiveSnapshot> ArchiveSnapshot::fromJson(const QString& buildingId, const QJsonObject& value)
{
    // A non-object profile, a missing or non-array list, or any non-object element rejects the
    // whole cached value with a null pointer.
    const QJsonValue profile = value.value(QLatin1StringView("profile"));
    if (!profile.isObject()) {
        return nullptr;
    }
    QList<QJsonObject> lists[std::size(ListKeys)];
    for (std::size_t i = 0; i < std::size(ListKeys); ++i) {
        const QJsonValue list = value.value(QLatin1StringView(ListKeys[i]));
        if (!list.isArray()) {
            return nullptr;
        }
        const QJsonArray array = list.toArray();
        lists[i].reserve(array.size());
        for (const QJsonValue& row : array) {
            if (!row.isObject()) {
                return nullptr;
            }
            lists[i].append(row.toObject());
        }
    }
    // The Rows fields run buildings, profile, memberships, spaces, items, categories, placements,
    // so the profile goes between lists[0] and lists[1].
    return assemble(buildingId,
        Rows { std::move(lists[0]),
            profile.toObject(),
            std::move(lists[1]),
            std::move(lists[2]),
            std::move(lists[3]),
            std::move(lists[4]),
            std::move(lists[5]) });
}

// Listing order here does not affect the result, because QJsonObject keeps its keys sorted.
QJsonObject ArchiveSnapshot::toJson() const
{
    return QJsonObject {
        { QStringLiteral("buildings"), arrayOf(m_buildings) },
        { QStringLiteral("profile"), m_profile.row() },
        { QStringLiteral("memberships"), arrayOf(m_memberships) },
        { QStringLiteral("spaces"), arrayOf(m_spaces) },
        { QStringLiteral("items"), arrayOf(m_items) },
        { QStringLiteral("categories"), arrayOf(m_categories) },
        { QStringLiteral("placements"), arrayOf(m_placements) },
    };
}

bool ArchiveSnapshot::hasBuilding(const QString& id) const
{
    // Linear scan: buildings have no index.
    return std::any_of(m_buildings.cbegin(), m_buildings.cend(), [&id](const Building& b) {
        return b.id() == id;
    });
}

const Item* ArchiveSnapshot::item(const QString& id) const
{
    const auto it = m_itemIndex.constFind(id);
    // The pointer refers into m_items and stays valid as long as the snapshot lives, because the
    // lists never change after assemble.
    return it == m_itemIndex.cend() ? nullptr : &m_items.at(*it);
}

const Space* ArchiveSnapshot::space(const QString& id) const
{
    const auto it = m_spaceIndex.constFind(id);
    return it == m_spaceIndex.cend() ? nullptr : &m_spaces.at(*it);
}

const ItemCategory* ArchiveSnapshot::category(const QString& id) const
{
    const auto it = m_categoryIndex.constFind(id);
    return it == m_categoryIndex.cend() ? nullptr : &m_categories.at(*it);
}

const Placement* ArchiveSnapshot::placement(const QString& id) const
{
    const auto it = m_placementIndex.constFind(id);
    return it == m_placementIndex.cend() ? nullptr : &m_placements.at(*it);
}

ArchiveSnapshot::CategoryState ArchiveSnapshot::categoryState(const Item& item) const
{
    const QString id = item.categoryId();
    // A null id counts as unclassified; an empty non-null id is looked up like any other id.
    if (id.isNull()) {
        return CategoryState::Unclassified;
    }
    // Unavailable covers ids of categories dropped as inactive during assemble as well as ids this
    // snapshot never held.
    return category(id) ? CategoryState::Known : CategoryState::Unavailable;
}

std::optional<Membership::Role> ArchiveSnapshot::ownRole() const
{
    const QString own = m_profile.id();
    // Without an own profile id no membership could match, so there is no role.
    if (own.isEmpty()) {
        return std::nullopt;
    }
    std::optional<Membership::Role> role;
    for (const Membership& m : m_memberships) {
        // Only memberships for this snapshot's building and the own profile count; the list may
        // hold other buildings.
        if (m.buildingId() == m_buildingId && m.profileId() == own) {
            // Several rows for one key cannot come from the service; the strongest one wins.
            if (m.role() == Membership::Role::Admin) {
                return Membership::Role::Admin;
            }
            // Among matching non-admin rows, the last one in list order wins.
            role = m.role();
        }
    }
    return role;
}

bool ArchiveSnapshot::isAdmin() const
{
    // An empty optional compares unequal to Admin, so having no membership means not admin.
    return ownRole() == Membership::Role::Admin;
}
