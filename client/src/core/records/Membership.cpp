/*
 * Reads a membership's profile id and maps its role text onto the enum, with unmatched text giving
 * Other.
 */
#include "core/records/Membership.h"

QString Membership::profileId() const
{
    return text(QLatin1StringView("profile_id"));
}

Membership::Role Membership::role() const
{
    const QString role = text(QLatin1StringView("role"));
    if (role == u"admin") {
        return Role::Admin;
    }
    if (role == u"member") {
        return Role::Member;
    }
    return Role::Other;
}
