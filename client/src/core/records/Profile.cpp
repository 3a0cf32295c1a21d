/*
 * Reads the profile's sign-in user id and display name from its row.
 */
#include "core/records/Profile.h"

QString Profile::authUserId() const
{
    return text(QLatin1StringView("auth_user_id"));
}

QString Profile::displayName() const
{
    return text(QLatin1StringView("display_name"));
}
