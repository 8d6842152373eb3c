/*
 * Forwards the account and character list calls of the login handlers to the Database functions
 * that work on the attached tables. A method that reads the tables asks Tables() once per call
 * and, on null, returns its empty result before doing anything else. The two writing methods,
 * CreateCharacter and Commit, gather their rows in a local DatabaseWriteTransaction and commit it
 * before they return, so their result already reflects whether the commit succeeded.
 */
#include "handlers/store/TableAccountStore.h"

#include "core/Log.h"
#include "database/engine/DatabaseTransaction.h"
#include "database/schema/Accounts.h"
#include "database/schema/CharacterList.h"

namespace Database {

PasswordDigest_t TableAccountStore::MakePasswordDigest(std::span<const uint8_t, 64> passwordHash) {
    // The qualifier is needed: the bare name would find this method first and call it again
    // without end.
    return Database::MakePasswordDigest(passwordHash);
}

FlagUpdate_t TableAccountStore::LoginFlagUpdate(std::string_view name) { return Database::LoginFlagUpdate(name); }

bool TableAccountStore::AccountExists(std::string_view name) {
    WorldTables_t* open = Tables();
    return open && Database::AccountExists(*open, name);
}

std::optional<std::string> TableAccountStore::GetAccountSalt(std::string_view name) {
    WorldTables_t* open = Tables();
    return open ? Database::GetAccountSalt(*open, name) : std::nullopt;
}

LoginResult_t TableAccountStore::LoadAccount(std::string_view name, const PasswordDigest_t& compareDigest,
                                             std::string_view compareSalt, const PasswordDigest_t& storeDigest,
                                             std::string_view storeSalt, bool createIfMissing, bool checkDigest,
                                             FlagUpdate_t flagUpdate) {
    WorldTables_t* open = Tables();
    if (!open)
        return {};
    return Database::LoadAccount(*open, name, compareDigest, compareSalt, storeDigest, storeSalt, createIfMissing,
                                 checkDigest, flagUpdate);
}

LoginResult_t TableAccountStore::LoadConfirmedAccount(std::string_view name, const PasswordDigest_t& createDigest,
                                                      std::string_view createSalt, FlagUpdate_t flagUpdate) {
    WorldTables_t* open = Tables();
    return open ? Database::LoadConfirmedAccount(*open, name, createDigest, createSalt, flagUpdate) : LoginResult_t{};
}

void TableAccountStore::SendCharacterList(uint64_t accountId, AccountConnection& connection) {
    if (WorldTables_t* open = Tables())
        GetCharacterList(*open, accountId, connection);
}

CharacterCreationAnswer_t TableAccountStore::CreateCharacter(const AccountConnection& connection,
                                                             const CharacterCreationRequest_t& request,
                                                             const VECTOR3<double>& spawnPosition,
                                                             const StartPlace_t& startPlace, uint64_t starterShipType,
                                                             const CreationWrites_t& alsoWrite,
                                                             uint32_t failedCommitCode) {
    CharacterCreationAnswer_t answer;
    WorldTables_t* open = Tables();
    if (!open)
        return answer;
    uint64_t characterId = 0, shipId = 0;
    DatabaseWriteTransaction transaction;
    // The && order matters: alsoWrite runs only once the creation has succeeded and filled in both
    // ids, and an empty one is skipped. It adds to the same transaction, so its writes are
    // committed together with the character's.
    if (Database::CreateCharacter(*open, transaction, connection, request, spawnPosition, startPlace, starterShipType,
                                  characterId, shipId, answer) &&
        alsoWrite)
        alsoWrite(transaction, characterId, shipId);
    // A character whose rows did not reach the disk is not shown as created, but the client
    // still hears that its creation failed.
    if (!transaction.Commit() && answer.created) {
        Log(LOGFILE_ERROR, LOG_ERROR, "The new character \"", request.name, "\" could not be stored.");
        answer = {failedCommitCode, std::nullopt};
    }
    // A refused creation keeps the answer it was given: Commit is called for it too, but its
    // result replaces only an answer that reports a created character.
    return answer;
}

bool TableAccountStore::Commit(const std::function<void(DatabaseWriteTransaction& transaction)>& writes) {
    DatabaseWriteTransaction transaction;
    // The function must not be empty: calling an empty std::function throws, and the commit below
    // is then not reached.
    writes(transaction);
    return transaction.Commit();
}

} // namespace Database
