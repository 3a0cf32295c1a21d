#pragma once

/**
 * Why an archive read or load failed. `accessDenied` marks a refusal by the service for lack
 * of rights (as opposed to a network failure or a damaged answer); a refusal drops what is
 * shown and the offline copy.
 */
struct ArchiveReadError
{
    enum class Kind
    {
        /** The service could not be reached, answered with an error or took too long. */
        Failed,
        /** An answer that is not provably complete and in order. */
        Incomplete,
        /** More rows in one source than a read may hold. */
        TooLarge,
        /** The account has no profile or sees no building. */
        NoAccess,
        /** A page size outside 1–500; a fault of the caller, not of the service. */
        InvalidQuery
    };

    Kind kind = Kind::Failed;
    bool accessDenied = false;

    bool operator==(const ArchiveReadError&) const = default;
};
