#pragma once
// The login handlers' AccountStore and CharacterListStore (handlers/AccountStore.h) on the
// world's tables.
#include "database/tables/AttachedTables.h"
#include "handlers/AccountStore.h"

namespace Database {

/// The accounts and the character lists on the attached tables; without them no account is
/// found and nothing is written. Safe for concurrent use.
class TableAccountStore final : public AccountStore, public CharacterListStore, public AttachedTables {
public:
    using AttachedTables::AttachedTables;

    PasswordDigest_t MakePasswordDigest(std::span<const uint8_t, 64> passwordHash) override;
    FlagUpdate_t LoginFlagUpdate(std::string_view name) override;
    bool AccountExists(std::string_view name) override;
    std::optional<std::string> GetAccountSalt(std::string_view name) override;
    LoginResult_t LoadAccount(std::string_view name, const PasswordDigest_t& compareDigest, std::string_view compareSalt,
                              const PasswordDigest_t& storeDigest, std::string_view storeSalt, bool createIfMissing,
                              bool checkDigest, FlagUpdate_t flagUpdate) override;
    LoginResult_t LoadConfirmedAccount(std::string_view name, const PasswordDigest_t& createDigest,
                                       std::string_view createSalt, FlagUpdate_t flagUpdate) override;

    void SendCharacterList(uint64_t accountId, AccountConnection& connection) override;
    CharacterCreationAnswer_t CreateCharacter(const AccountConnection& connection, const CharacterCreationRequest_t& request,
                                              const VECTOR3<double>& spawnPosition, const StartPlace_t& startPlace,
                                              uint64_t starterShipType, const CreationWrites_t& alsoWrite,
                                              uint32_t failedCommitCode) override;
    bool Commit(const std::function<void(DatabaseWriteTransaction& transaction)>& writes) override;
};

} // namespace Database
