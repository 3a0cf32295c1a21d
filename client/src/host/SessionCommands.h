#pragma once

class HostBridge;
class SealedSessionStore;

/**
 * Registers read_auth_storage (key), write_auth_storage (key, value) and
 * remove_auth_storage (key) on `bridge`, answered synchronously from `store`.
 * `store` must outlive the bridge's use of these commands.
 */
void registerSessionCommands(HostBridge& bridge, const SealedSessionStore& store);
