#pragma once
// What the login handlers need of the store (handlers/store), which sits above them and
// implements these interfaces: the accounts a login reads and writes, and the character list and
// creation of an account. server/Wiring.cpp installs the store (core/Host.h); tests install the
// real store on their own tables with ScopedHost.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/Vector.h"
#include "records/Accounts.h"
#include "records/Characters.h"

class DatabaseWriteTransaction;

/// The accounts table as the logins reach it. Each call runs in a transaction of its own and
/// takes the database lock and no other, so a caller may hold its player's lock around it. While
/// no tables are open no account is found and nothing is written. Safe for concurrent use.
class AccountStore {
public:
    virtual ~AccountStore() = default;
    /// The digest the store keeps of a 64-byte password hash a client sent.
    virtual Database::PasswordDigest_t MakePasswordDigest(std::span<const uint8_t, 64> passwordHash) = 0;
    /// How a login of `name` changes the stored flags: rank 4 for an "--admin" name, else nothing.
    virtual Database::FlagUpdate_t LoginFlagUpdate(std::string_view name) = 0;
    /// True when the account `name` exists.
    virtual bool AccountExists(std::string_view name) = 0;
    /// The salt stored with the account `name`; empty when there is no such account.
    virtual std::optional<std::string> GetAccountSalt(std::string_view name) = 0;
    /// A password login: finds, creates or updates the account as Database::LoadAccount
    /// (database/schema/Accounts.h) describes.
    virtual Database::LoginResult_t LoadAccount(std::string_view name, const Database::PasswordDigest_t& compareDigest,
                                                std::string_view compareSalt, const Database::PasswordDigest_t& storeDigest,
                                                std::string_view storeSalt, bool createIfMissing, bool checkDigest,
                                                Database::FlagUpdate_t flagUpdate) = 0;
    /// A login the login server confirmed, as Database::LoadConfirmedAccount describes.
    virtual Database::LoginResult_t LoadConfirmedAccount(std::string_view name, const Database::PasswordDigest_t& createDigest,
                                                         std::string_view createSalt, Database::FlagUpdate_t flagUpdate) = 0;
};

/// What a new character's creation adds to its commit: called inside the creation's write
/// transaction with the new character's id and its starter ship's (0 without one).
using CreationWrites_t = std::function<void(DatabaseWriteTransaction& transaction, uint64_t characterId, uint64_t shipId)>;

/// The characters of an account as the character selection reaches them. Safe for concurrent
/// use; a caller may hold its player's lock around each call (the database lock comes last).
class CharacterListStore {
public:
    virtual ~CharacterListStore() = default;
    /// Sends the characters of account `accountId` to `connection` as one selection packet, then
    /// code 2 (Database::GetCharacterList). Nothing while no tables are open.
    virtual void SendCharacterList(uint64_t accountId, Database::AccountConnection& connection) = 0;
    /// Creates a character of the connection's account in one commit, with what `alsoWrite` adds
    /// to it, and returns what the client is to be told: the refusals of Database::CreateCharacter;
    /// code 5 with the new element once the commit succeeded; `failedCommitCode` when the commit
    /// failed (no row of the character then stands). Error code 0 (nothing to send) for a refusal
    /// without a code, and while no tables are open.
    virtual Database::CharacterCreationAnswer_t CreateCharacter(const Database::AccountConnection& connection,
                                                                const Database::CharacterCreationRequest_t& request,
                                                                const VECTOR3<double>& spawnPosition,
                                                                const Database::StartPlace_t& startPlace,
                                                                uint64_t starterShipType, const CreationWrites_t& alsoWrite,
                                                                uint32_t failedCommitCode) = 0;
    /// Runs `writes` inside one write transaction and commits it; false when the commit failed.
    virtual bool Commit(const std::function<void(DatabaseWriteTransaction& transaction)>& writes) = 0;
};
